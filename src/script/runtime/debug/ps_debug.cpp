/*
 * Turns the compiler's debug stream into lists of position records per procedure and uses them to
 * tell which source line a running script has reached. Loading needs a program already in the
 * executer, because each record is attached to one of its procedures. The records stay in the kept
 * stream and are read there by offset. During a run the line hook looks up the current bytecode
 * position, updates the source line, lets the debug mode decide on a pause and tells the
 * listeners. The paused wait gives up the variable lock and takes it back before the script goes
 * on.
 */
#include "script/runtime/debug/ps_debug.h"

#include "base/pages_ahead.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

namespace vesk::ps {

// ---- TPSCustomDebugExec ---------------------------------------------------------------

TPSCustomDebugExec::TPSCustomDebugExec()
{
    // The base constructor cannot reach our RegisterStandardProcs: register again.
    ClearFunctionList();
}

// The derived part is already gone here, so the virtual calls made by Clear end in this class's
// own ClearDebug. The base destructor could no longer reach it.
TPSCustomDebugExec::~TPSCustomDebugExec() { Clear(); }

void TPSCustomDebugExec::Clear()
{
    TPSExec::Clear();
    ClearDebug();
}

void TPSCustomDebugExec::ClearDebug()
{
    // Translations know where statements start: they go with the data they came from.
    DropTranslations();
    // Both go together: RunLineAt looks the debug info up again only when the procedure differs
    // from FLastProc. With FLastProc left standing, a reload would keep the null pointer for the
    // procedure that is running.
    FCurrentDebugProc = nullptr;
    FLastProc = nullptr;
    FProcNames.Clear();
    FGlobalVarNames.Clear();
    FCurrentSourcePos = FCurrentRow = FCurrentCol = 0;
    FCurrentFile.clear();
    FDebugDataForProcs.clear();
    FDebugStream = tbtString();
    // Entry 0 must exist even with no data loaded: records without a file name carry number 0, and
    // loading compares its first name with this entry.
    FDebugFileNames.assign(1, tbtString());
}

// A plain scan by pointer identity, null when the procedure has no debug info. RunLineAt keeps the
// result for as long as the procedure stays the same, so the scan is not paid per instruction.
TProcDebugInfo* TPSCustomDebugExec::FindDebugInfo(const TPSProcRec* p) const
{
    for (const auto& r : FDebugDataForProcs)
        if (r->Proc == p)
            return r.get();
    return nullptr;
}

std::uint32_t TProcDebugInfo::RecordAt(std::uint32_t Position) const
{
    if (Ordered) {
        std::uint32_t lo = 0, hi = static_cast<std::uint32_t>(Records.size());
        // Narrows to the first position not below the wanted one, so of several records at one
        // position the first wins. With positions 0, 8, 8, 20 and 8 wanted, the range shrinks to
        // hi 2, hi 1, then lo 1, and the result is 2, which is index 1 plus 1.
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (PositionOf(mid) < Position)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < Records.size() && PositionOf(lo) == Position ? lo + 1 : 0;
    }
    // The translation may ask from another thread than the run: built once.
    std::call_once(IndexOnce, [this] {
        Index.reserve(Records.size());
        // try_emplace keeps the entry already there, so a repeated position leads to its first
        // record, just as in the binary search.
        for (std::uint32_t i = 0; i < Records.size(); ++i)
            Index.try_emplace(PositionOf(i), i);
    });
    const auto it = Index.find(Position);
    return it == Index.end() ? 0 : it->second + 1;
}

// The answer is a record index plus 1 rather than a plain yes: RunLineAt takes the same number as
// Rec and can then skip its own lookup.
std::uint32_t TPSDebugExec::IsStatementStart(const TPSInternalProcRec* Proc, std::uint32_t Position) const
{
    const TProcDebugInfo* d = FindDebugInfo(Proc);
    if (!d)
        return 0;
    return d->Find(Position);
}

// Works on a copy, because loading writes file numbers into the stream.
bool TPSCustomDebugExec::LoadDebugData(const tbtString& Data) { return LoadDebugData(tbtString(Data)); }

// The old debug data goes first, even when the new stream is then refused. A stream that breaks
// off or names an unknown procedure returns false and leaves what was read so far, while an
// unknown tag clears everything.
bool TPSCustomDebugExec::LoadDebugData(tbtString&& Data)
{
    ClearDebug();
    // The compiler always writes the name lists: an empty stream is a damaged cache.
    // Records are found by 4-byte offsets into it.
    if (Status() == isNotLoaded || Data.empty() || static_cast<std::uint64_t>(Data.size()) > InvalidVal)
        return false;
    FDebugStream = std::move(Data);
    // Taken only after the move, since a short string may keep its bytes inside the object. The
    // records hold this pointer, so FDebugStream must not be changed or reassigned while they
    // exist.
    auto* d = reinterpret_cast<std::uint8_t*>(FDebugStream.data());
    const std::size_t n = FDebugStream.size();
    std::size_t i = 0;
    std::uint32_t lastNo = InvalidVal;
    TProcDebugInfo* rec = nullptr;
    std::uint32_t lastFile = 0;
    std::map<tbtString, std::uint32_t, std::less<>> fileNos;

    // Every step checks its bounds before it moves i, so i stays at or below n and the unsigned n
    // - i cannot wrap.
    auto readU32 = [&](std::uint32_t& v) {
        if (n - i < 4)
            return false;
        std::memcpy(&v, d + i, 4);
        i += 4;
        return true;
    };
    // The bytes "a", 1, "b", 1, 0 give two names. A 0 counts as the end only where a name would
    // start, and a 1 in that place adds an empty name, which keeps later names at their index.
    auto readNames = [&](TPSStringList& list) {
        for (;;) {
            if (i >= n)
                return false;
            if (d[i] == 0) {
                ++i;
                return true;
            }
            const void* e = std::memchr(d + i, 1, n - i);
            if (!e)
                return false;
            const std::size_t end = static_cast<const std::uint8_t*>(e) - d;
            list.Add(tbtString(reinterpret_cast<const char*>(d + i), end - i));
            i = end + 1;
        }
    };
    // Position records per procedure, counted first: a translated scenario puts
    // tens of thousands of them in its main procedure, and growing the lists
    // record by record moved them over and over. Damage stops the count; the
    // reading below then reports it.
    std::vector<std::uint32_t> counts(GetProcCount());
    // This walk has to step over each entry just as the reading loop does, so a new tag must be
    // added to both. A count only sizes a reservation: a wrong one costs regrowth, not a wrong
    // record.
    for (std::size_t j = 0; j < n;) {
        const std::uint8_t tag = d[j++];
        if (tag == 4) {
            if (j < n && d[j] == 1) { // no file name: most records
                ++j;
            } else {
                const void* e = j < n ? std::memchr(d + j, 1, n - j) : nullptr;
                if (!e)
                    break;
                j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(e) - d) + 1;
            }
            if (n - j < 20)
                break;
            std::uint32_t no;
            std::memcpy(&no, d + j, 4);
            if (no < counts.size())
                ++counts[no];
            j += 20;
        } else if (tag <= 3) {
            // Tags 2 and 3 carry a procedure number before their names, tags 0 and 1 do not. A
            // jump past the end is harmless, as both loops test j against n.
            if (tag >= 2)
                j += 4;
            // Names, each ended by 1, the list ended by 0.
            while (j < n && d[j] != 0) {
                const void* e = std::memchr(d + j, 1, n - j);
                if (!e) {
                    j = n;
                    break;
                }
                j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(e) - d) + 1;
            }
            ++j;
        } else {
            break;
        }
    }

    auto recordFor = [&](std::uint32_t no) -> TProcDebugInfo* {
        // Entries for one procedure mostly follow each other, so the last answer is kept, a null
        // one included.
        if (no == lastNo)
            return rec;
        lastNo = no;
        rec = nullptr;
        TPSProcRec* p = GetProcNo(no);
        if (!p)
            return nullptr;
        for (auto it = FDebugDataForProcs.rbegin(); it != FDebugDataForProcs.rend(); ++it)
            if ((*it)->Proc == p)
                return rec = it->get();
        auto r = std::make_unique<TProcDebugInfo>();
        r->Proc = p;
        r->Stream = d;
        // A long story's main procedure has hundreds of kilobytes of both: their pages
        // come in by one call each.
        if (!p->IsExternal()) {
            // One bit per body byte, rounded up to whole words: a body of 130 bytes gives (130 +
            // 63) / 64 = 3 words. External procedures get no words, so Find goes straight to the
            // record search for them.
            const std::size_t words = (static_cast<std::size_t>(static_cast<TPSInternalProcRec*>(p)->Length()) + 63) / 64;
            r->Starts.reserve(words);
            PagesIn(r->Starts.data(), words * sizeof(r->Starts[0]));
            // Stays within the reserved capacity, so the words land in the pages just brought in.
            r->Starts.assign(words, 0);
        }
        if (no < counts.size()) {
            r->Records.reserve(counts[no]);
            PagesIn(r->Records.data(), counts[no] * sizeof(r->Records[0]));
        }
        // The list owns each entry through a pointer, so rec and FCurrentDebugProc stay valid when
        // the list grows.
        FDebugDataForProcs.push_back(std::move(r));
        return rec = FDebugDataForProcs.back().get();
    };

    while (i < n) {
        const std::uint8_t tag = d[i++];
        switch (tag) {
        case 0:
        case 1:
            if (!readNames(tag == 0 ? FProcNames : FGlobalVarNames))
                return false;
            break;
        case 2:
        case 3: {
            std::uint32_t no;
            if (!readU32(no) || i >= n || no == InvalidVal)
                return false;
            TProcDebugInfo* r = recordFor(no);
            if (!r)
                return false;
            if (!readNames(tag == 2 ? r->ParamNames : r->VariableNames))
                return false;
            break;
        }
        case 4: {
            std::uint32_t fileNo = 0;
            if (i < n && d[i] == 1) { // no file name: most records
                ++i;
            } else {
                const void* e = i < n ? std::memchr(d + i, 1, n - i) : nullptr;
                if (!e)
                    return false;
                const std::size_t end = static_cast<const std::uint8_t*>(e) - d;
                const std::string_view name(reinterpret_cast<const char*>(d + i), end - i);
                i = end + 1;
                // Records of one file come in runs: the last name is checked first.
                if (name != FDebugFileNames[lastFile]) {
                    const auto it = fileNos.find(name);
                    if (it != fileNos.end()) {
                        lastFile = it->second;
                    } else {
                        lastFile = static_cast<std::uint32_t>(FDebugFileNames.size());
                        FDebugFileNames.emplace_back(name);
                        fileNos.emplace(tbtString(name), lastFile);
                    }
                }
                fileNo = lastFile;
            }
            // Five 4-byte fields follow the name: procedure number, position, source position, row
            // and column.
            if (n - i < 20)
                return false;
            const auto at = static_cast<std::uint32_t>(i);
            std::uint32_t no, position;
            std::memcpy(&no, d + i, 4);
            std::memcpy(&position, d + i + 4, 4);
            i += 20;
            if (no == InvalidVal)
                return false;
            TProcDebugInfo* r = recordFor(no);
            if (!r)
                return false;
            // The procedure number is known from the list the record goes to: its place
            // holds the file's number instead.
            std::memcpy(d + at, &fileNo, 4);
            // Equal positions still count as ordered, since the binary search copes with them. One
            // step back, such as 20 followed by 8, moves the whole procedure to the index.
            if (!r->Records.empty() && position < r->PositionOf(static_cast<std::uint32_t>(r->Records.size() - 1)))
                r->Ordered = false;
            // Position 70 sets bit 6 of word 1. Positions beyond the last word get no bit, and
            // Find looks those up without asking the bits.
            if (const std::size_t w = position >> 6; w < r->Starts.size())
                r->Starts[w] |= std::uint64_t{1} << (position & 63);
            r->Records.push_back(at);
            break;
        }
        default:
            ClearDebug();
            return false;
        }
    }
    return true;
}

std::uint32_t TPSCustomDebugExec::GetCurrentProcNo() const
{
    for (std::uint32_t i = 0; i < GetProcCount(); ++i)
        if (GetProcNo(i) == FCurrProc)
            return i;
    return InvalidVal;
}

std::uint32_t TPSCustomDebugExec::GetCurrentPosition() const { return TranslatePosition(GetCurrentProcNo(), 0); }

// Returns 0 both when the procedure has no debug info and when the source position itself is 0;
// TranslatePositionEx tells the two apart.
std::uint32_t TPSCustomDebugExec::TranslatePosition(std::uint32_t Proc, std::uint32_t Position) const
{
    std::uint32_t pos, row, col;
    tbtString fn;
    return TranslatePositionEx(Proc, Position, pos, row, col, fn) ? pos : 0;
}

bool TPSCustomDebugExec::TranslatePositionEx(std::uint32_t Proc, std::uint32_t Position, std::uint32_t& Pos,
                                             std::uint32_t& Row, std::uint32_t& Col, tbtString& FileName) const
{
    const TPSProcRec* p = GetProcNo(Proc);
    const TProcDebugInfo* r = p ? FindDebugInfo(p) : nullptr;
    if (!r)
        return false;
    std::uint32_t last = 0; // index + 1
    // Picks the record at Position or else the nearest one before it, relying on ascending order.
    // With records at 0, 8 and 20, position 12 passes 0 and 8, stops at 20 and yields the record
    // at 8. If even the first lies beyond Position, the outputs are zero and the call still
    // returns true.
    for (std::uint32_t k = 0; k < r->Records.size(); ++k) {
        const std::uint32_t at = r->PositionOf(k);
        if (at == Position) {
            last = k + 1;
            break;
        }
        if (at > Position)
            break;
        last = k + 1;
    }
    const TPositionData pd = last ? r->Record(last - 1) : TPositionData();
    Pos = pd.SourcePosition;
    Row = pd.Row;
    Col = pd.Col;
    FileName = last ? DebugFileName(pd) : tbtString();
    return true;
}

PPSVariant TPSCustomDebugExec::GetProcParam(std::uint32_t I) const
{
    // Parameters lie below the stack base, counted downwards: with base 5, parameter 0 is cell 4
    // and parameter 4 is cell 0. The check keeps the index from going negative.
    if (FCurrStackBase == InvalidVal || I >= FCurrStackBase)
        return nullptr;
    return FStack.GetItem(static_cast<std::int64_t>(FCurrStackBase) - 1 - I);
}

PPSVariant TPSCustomDebugExec::GetProcVar(std::uint32_t I) const
{
    if (FCurrStackBase == InvalidVal)
        return nullptr;
    // The cell at the base holds the return address, so variables start one above it. The sum is
    // made in 64 bits so that it cannot wrap.
    return FStack.GetItem(static_cast<std::int64_t>(FCurrStackBase) + 1 + I);
}

const TPSStringList* TPSCustomDebugExec::GetCurrentProcParams() const
{
    return FCurrentDebugProc ? &FCurrentDebugProc->ParamNames : nullptr;
}
const TPSStringList* TPSCustomDebugExec::GetCurrentProcVars() const
{
    return FCurrentDebugProc ? &FCurrentDebugProc->VariableNames : nullptr;
}

bool TPSCustomDebugExec::RunScriptLocked()
{
    std::unique_lock<std::mutex> lock(FVarLock);
    FLockOwner = std::this_thread::get_id();
    struct Reset {
        std::atomic<std::thread::id>& o;
        // Declared after the lock and so destroyed before it: the owner is cleared while the mutex
        // is still held, also when RunScript throws. The lock object knows nothing of LeaveScript,
        // so each release must be matched by EnterScript before RunScript returns.
        ~Reset() { o = std::thread::id(); }
    } reset{FLockOwner};
    return RunScript();
}

void TPSCustomDebugExec::LeaveScript()
{
    const bool mine = FLockOwner.load() == std::this_thread::get_id();
    // Calls may nest, so each one notes whether it unlocked. The first pushes true and clears the
    // owner, an inner one then pushes false, and EnterScript takes them back in reverse, relocking
    // only for the true one.
    FReleased.push_back(mine);
    if (mine) {
        // Cleared before the unlock, because afterwards another thread could take the lock and
        // have its own id wiped.
        FLockOwner = std::thread::id();
        FVarLock.unlock();
    }
}

void TPSCustomDebugExec::EnterScript()
{
    if (FReleased.empty())
        return;
    const bool relock = FReleased.back();
    FReleased.pop_back();
    if (relock) {
        FVarLock.lock();
        FLockOwner = std::this_thread::get_id();
    }
}

bool TPSCustomDebugExec::GetNotificationVariant(const tbtString& Name, TVariant& V)
{
    if (!OnGetNVariant)
        return false;
    V = OnGetNVariant(this, Name);
    return true;
}

bool TPSCustomDebugExec::SetNotificationVariant(const tbtString& Name, const TVariant& V)
{
    if (!OnSetNVariant)
        return false;
    OnSetNVariant(this, Name, V);
    return true;
}

bool TPSCustomDebugExec::ImportProc(const tbtString& Name, TPSExternalProcRec& proc)
{
    return TPSExec::ImportProc(Name, proc) && HostImportMatches(proc);
}

// ---- TPSDebugExec ----------------------------------------------------------------------

TPSDebugExec::TPSDebugExec() = default;

bool TPSDebugExec::LoadData(const tbtString& s)
{
    const bool r = TPSCustomDebugExec::LoadData(s);
    // Done whether or not the load worked, so a pause or step from the previous program does not
    // carry over.
    SetMode(dmRun);
    return r;
}

bool TPSDebugExec::AdoptData(tbtString&& s)
{
    const bool r = TPSCustomDebugExec::AdoptData(std::move(s));
    SetMode(dmRun);
    return r;
}

void TPSDebugExec::ClearDebug()
{
    TPSCustomDebugExec::ClearDebug();
    SetMode(dmRun);
}

void TPSDebugExec::Stop()
{
    // The mode changes first because the paused wait in RunLineAt ends only when the mode is no
    // longer dmPaused.
    SetMode(dmRun);
    TPSExec::Stop();
}

void TPSDebugExec::StepOver()
{
    // Procedure and stack base together name the frame being stepped, so a recursive call of the
    // same procedure is told apart by its base.
    FStepOverProc = FCurrProc;
    FStepOverStackBase = FCurrStackBase;
    SetMode(dmStepOver);
}

void TPSDebugExec::RunLine() { RunLineAt(0); }

// Rec: the index + 1 of the position record at FCurrentPosition when the caller knows it
// (a translation made with this debug data), 0 to look it up.
void TPSDebugExec::RunLineAt(std::uint32_t Rec)
{
    TPSExec::RunLine();
    if (!FDebugEnabled)
        return;
    // Nothing looks at the source position when no one listens and no step is under way:
    // a statement start found by the translation then only runs the statement hook.
    bool hooked = false;
    // On this path the current source position and file are not updated, so they keep their last
    // values until something watches again.
    if (Rec && Unwatched()) {
        LineHook();
        if (FDebugMode.load(std::memory_order_relaxed) == dmRun)
            return;
        hooked = true; // the hook paused the run: on to the wait below
    }
    if (FCurrProc != FLastProc) {
        FLastProc = FCurrProc;
        FCurrentDebugProc = FindDebugInfo(FCurrProc);
    }
    if (FCurrentDebugProc) {
        if (!Rec)
            Rec = FCurrentDebugProc->Find(FCurrentPosition);
        // A position without a record leaves the line as it was, so the instructions inside a
        // statement still belong to its line.
        if (Rec && Rec <= FCurrentDebugProc->Records.size()) {
            if (!hooked)
                LineHook();
            const TPositionData pd = FCurrentDebugProc->Record(Rec - 1);
            FCurrentSourcePos = pd.SourcePosition;
            FCurrentRow = pd.Row;
            FCurrentCol = pd.Col;
            if (const tbtString& f = DebugFileName(pd); FCurrentFile != f) // mostly the same file: no copy per statement
                FCurrentFile = f;
            SourceChanged();
        }
    } else {
        FCurrentSourcePos = FCurrentRow = FCurrentCol = 0;
        FCurrentFile.clear();
    }
    // Waiting paused: the variable lock is released so a host can look at the globals.
    if (FDebugMode == dmPaused && OnIdleCall) {
        LeaveScript();
        struct Relock {
            TPSDebugExec* e;
            ~Relock() { e->EnterScript(); }
        } relock{this};
        // The idle call or another thread ends the wait by changing the mode. The guard takes the
        // lock back even if the callback throws.
        while (FDebugMode == dmPaused && OnIdleCall)
            OnIdleCall(this);
    }
}

void TPSDebugExec::SourceChanged()
{
    const TDebugMode m = FDebugMode;
    // The pause is set before the listeners run, so one that calls Run or StepInto has the last
    // word and the wait is skipped.
    if (m == dmStepInto || (m == dmStepOver && StepOverShouldPause()))
        SetMode(dmPaused);
    if (OnSourceLine)
        OnSourceLine(this, FCurrentFile, FCurrentSourcePos, FCurrentRow, FCurrentCol);
    if (OnSourceLineEvent)
        OnSourceLineEvent(this, FCurrentFile, FCurrentSourcePos, FCurrentRow, FCurrentCol);
}

bool TPSDebugExec::StepOverShouldPause()
{
    if (FCurrProc == FStepOverProc && FCurrStackBase == FStepOverStackBase)
        return true;
    // Read as signed, a base with its top bit set turns negative and sorts below the real stack
    // cells.
    auto a = static_cast<std::int64_t>(static_cast<std::int32_t>(FCurrStackBase));
    const auto base = static_cast<std::int64_t>(static_cast<std::int32_t>(FStepOverStackBase));
    // Follows the return addresses outwards. After a step at base 10, with calls at bases 14 and
    // 20, cell 20 leads to 14 and cell 14 names the stepped frame, so the run goes on. If the
    // stepped frame has already returned, the walk does not meet it and the run pauses.
    while (a > base) {
        PPSVariant cell = FStack.GetItem(a);
        if (!cell || !cell->FType || cell->FType->BaseType() != btReturnAddress)
            throw std::runtime_error("Expected return address at stack base");
        const auto r = PSRead<TPSReturnAddress>(cell->Data());
        if (r.ProcNo == FStepOverProc && r.StackBase == FStepOverStackBase)
            return false;
        a = static_cast<std::int32_t>(r.StackBase);
    }
    return true;
}

} // namespace vesk::ps
