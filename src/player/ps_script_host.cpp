/*
 * Compiles and runs a script program for the player and carries values between the script's typed
 * cells and QVariant. A program comes in as text, through SetScript or SetScriptText and then
 * Compile, or as compiled data through SetCompiled or AdoptCompiled; Execute then runs it. Bind
 * wraps a game function for both the compiler (AddMethodEx) and the bare runtime
 * (RegisterHostMethod), so arguments and results are converted alike on either path.
 * FScriptThread, set while Execute runs, and FHostDepth, raised while a handler runs, decide
 * whether the global variable accessors take the lock and whether CallingPlace has an answer.
 */
#include "player/ps_script_host.h"

#include <QStringList>
#include <QtGlobal>

#include <mutex>
#include <stdexcept>

#include "script/compiler/ps_component.h"
#include "script/runtime/values/ps_errors.h"
#include "script/runtime/values/ps_values.h"

namespace vesk::player {

using namespace vesk::ps;
using vesk::script::EPSScriptError;
using vesk::script::TPSScript;

namespace {

// A type name cut out of a declaration keeps the blanks around it, so it is trimmed as well as
// raised: " Boolean" compares equal to "BOOLEAN".
QString Upper(QString s)
{
    return s.trimmed().toUpper();
}

// Which parameters are declared Boolean: the base type alone (a byte) does not tell,
// and the game functions expect a bool for them. A Boolean result is written as 0/1.
struct TDeclBools {
    // One flag per declared parameter in declaration order, so that index i belongs to
    // call.Cells[i] in Bind.
    std::vector<bool> Params;
};

// Cuts the text between the parentheses at semicolons and gives each name of a group the group's
// type. "procedure P(a, b: Boolean; c: Integer)" yields true, true, false; a declaration without
// parentheses yields no flags.
TDeclBools DeclBools(const std::string& decl)
{
    TDeclBools r;
    const QString d = QString::fromUtf8(decl);
    const qsizetype open = d.indexOf(QLatin1Char('('));
    const qsizetype close = open >= 0 ? d.indexOf(QLatin1Char(')'), open) : -1;
    if (open >= 0 && close > open) {
        const QStringList groups = d.mid(open + 1, close - open - 1).split(QLatin1Char(';'));
        for (const QString& g : groups) {
            const qsizetype colon = g.indexOf(QLatin1Char(':'));
            // "P()" still splits into one empty group; it has no colon and so adds no flag.
            if (colon < 0)
                continue;
            const qsizetype names = g.left(colon).count(QLatin1Char(',')) + 1;
            const bool isBool = Upper(g.mid(colon + 1)) == QLatin1String("BOOLEAN");
            for (qsizetype k = 0; k < names; ++k)
                r.Params.push_back(isBool);
        }
    }
    return r;
}

// Declared ahead because the two conversions call each other: an array converts its elements, and
// an element may be an array itself.
QVariant ValueToVariant(const void* d, const TPSTypeRec* t, bool asBool);

// A static array's elements lie in the cell itself and their number is part of the type; for a
// dynamic array both are asked of the runtime. String elements give a QStringList, all others a
// QVariantList.
QVariant ArrayToVariant(const void* d, const TPSTypeRec* t)
{
    const TPSTypeRec* el = static_cast<const TPSTypeRec_Array*>(t)->ArrayType();
    const std::uint8_t* data;
    std::int64_t n;
    if (t->BaseType() == btStaticArray) {
        data = static_cast<const std::uint8_t*>(d);
        n = static_cast<const TPSTypeRec_StaticArray*>(t)->Size();
    } else {
        data = static_cast<const std::uint8_t*>(PSDynArrayData(d));
        n = PSDynArrayGetLength(d, t);
    }
    const TPSBaseType eb = el->BaseType();
    if (eb == btString || eb == btPChar || eb == btUnicodeString || eb == btWideString) {
        QStringList l;
        for (std::int64_t i = 0; i < n; ++i)
            l << ValueToVariant(data + i * el->RealSize(), el, false).toString();
        return l;
    }
    QVariantList l;
    // Elements stand RealSize bytes apart, so with 4-byte elements the one at index 3 starts at
    // byte 12. They are converted with asBool false: a btU8 element arrives as a number.
    for (std::int64_t i = 0; i < n; ++i)
        l << ValueToVariant(data + i * el->RealSize(), el, false);
    return l;
}

// A missing cell or type gives an invalid QVariant. asBool matters for btU8 alone, where any value
// but zero then becomes true.
QVariant ValueToVariant(const void* d, const TPSTypeRec* t, bool asBool)
{
    if (!d || !t)
        return {};
    switch (t->BaseType()) {
    case btU8:
        if (asBool)
            return PSGetUInt(d, t) != 0;
        return QVariant::fromValue<uint32_t>(PSGetUInt(d, t));
    case btU16:
    case btU32:
        return QVariant::fromValue<uint32_t>(PSGetUInt(d, t));
    case btS8:
    case btS16:
    case btS32:
        return QVariant::fromValue<int32_t>(PSGetInt(d, t));
    case btS64:
        // The type is named because a 64-bit integer is long on some platforms and long long on
        // others; the QVariant holds the same type on both.
        return QVariant::fromValue<qlonglong>(PSGetInt64(d, t));
    case btSingle:
    case btDouble:
    case btExtended:
        return PSGetReal(d, t);
    case btString:
    case btPChar:
        return QString::fromStdString(PSGetAnsiString(d, t));
    case btUnicodeString:
    case btWideString:
        return QString::fromStdU16String(PSGetUnicodeString(d, t));
    case btChar:
        // Read as unsigned, the byte 0xE9 widens to U+00E9; through a signed char it would become
        // U+FFE9.
        return QString(QChar(static_cast<char16_t>(*static_cast<const unsigned char*>(d))));
    case btWideChar:
        return QString(QChar(PSRead<char16_t>(d)));
    case btArray:
    case btStaticArray:
        return ArrayToVariant(d, t);
    default:
        return {}; // records, sets, variants...: no game function takes them
    }
}

// Writes a handler's result into the result cell by the cell's type.
bool VariantToValue(void* d, const TPSTypeRec* t, const QVariant& v)
{
    bool ok = true;
    switch (t->BaseType()) {
    case btU8:
    case btU16:
    case btU32:
        // QVariant gives 0 for what it cannot convert, including the invalid value of a handler
        // that returned nothing. ok reports the setter's outcome, not that conversion.
        PSSetUInt(d, t, ok, v.toUInt());
        break;
    case btS8:
    case btS16:
    case btS32:
        PSSetInt(d, t, ok, v.toInt());
        break;
    case btS64:
        PSSetInt64(d, t, ok, v.toLongLong());
        break;
    case btSingle:
    case btDouble:
    case btExtended:
        PSSetReal(d, t, ok, v.toDouble());
        break;
    case btString:
    case btPChar:
        PSSetAnsiString(d, t, ok, v.toString().toStdString());
        break;
    case btUnicodeString:
    case btWideString:
        PSSetUnicodeString(d, t, ok, v.toString().toStdU16String());
        break;
    case btChar: {
        const QString s = v.toString();
        // Only the first character counts, cut to its low byte: U+0141 is written as 0x41. An
        // empty string writes a zero character.
        PSWrite(d, static_cast<char>(s.isEmpty() ? 0 : s.at(0).unicode() & 0xFF));
        break;
    }
    case btWideChar: {
        const QString s = v.toString();
        PSWrite(d, static_cast<char16_t>(s.isEmpty() ? 0 : s.at(0).unicode()));
        break;
    }
    default:
        // The cell is left as it was, and Bind turns the false into the call's error.
        ok = false;
    }
    return ok;
}

// Both registration paths take the convention from here, so a function is called the same way
// whether the program was compiled or loaded.
TPSCallingConvention CCOf(const TGameFunction& fn)
{
    return fn.RegisterCC ? cdRegister : cdStdCall;
}

} // namespace

// The hooks are set once and test the host's callbacks at each call, so those may be assigned or
// cleared later. They capture this, so the host must stay at its address while the script can call
// them.
TPSScriptHost::TPSScriptHost() : FScript(std::make_unique<TPSScript>())
{
    TPSScript& s = *FScript;
    // The memory one run of the scenario may take: VESK_SCRIPT_MEMORY_MB, else
    // the runtime's default (a few hundred MB).
    bool ok = false;
    const qlonglong mb = qEnvironmentVariable("VESK_SCRIPT_MEMORY_MB").toLongLong(&ok);
    // Accepts 16 MB up to 2^20 MB; a value outside that range or not a number leaves the default.
    // The shift turns megabytes into bytes: 64 becomes 67108864.
    if (ok && mb >= 16 && mb <= (qlonglong{1} << 20))
        s.Exec().SetMemoryBudget(static_cast<std::uint64_t>(mb) << 20);
    s.OnCompile = [this](TPSScript*) {
        if (OnCompile)
            OnCompile();
    };
    s.OnExecImport = [this](TPSScript*, TPSExec*) {
        if (OnExecImport)
            OnExecImport();
    };
    s.OnAfterExecute = [this](TPSScript*) {
        if (OnAfterExecute)
            OnAfterExecute();
    };
    s.Exec().OnSourceLine = [this](TPSDebugExec*, const tbtString& Name, std::uint32_t Position, std::uint32_t Row,
                                   std::uint32_t Col) {
        if (OnSourceLine)
            OnSourceLine(Name, Position, Row, Col);
    };
    s.Exec().OnException = [this](TPSExec*, TPSError ExError, const tbtString& ExParam, std::exception_ptr,
                                  std::uint32_t ProcNo, std::uint32_t Position) {
        // The runtime's own errors (a division by zero, an index out of range)
        // come without a parameter: their line then carries the error's text.
        if (OnException)
            OnException(static_cast<int>(ExError), ExParam.empty() ? vesk::ps::PSErrorToString(ExError, ExParam) : ExParam,
                        ProcNo, Position);
    };
    // The arguments are passed on by reference, so what the callback writes into them goes back to
    // the compiler.
    s.Comp().OnTranslateLineInfo = [this](vesk::script::TPSPascalCompiler&, uint32_t& Pos, uint32_t& Row, uint32_t& Col,
                                          std::string& Name) {
        if (OnTranslateLineInfo)
            OnTranslateLineInfo(Pos, Row, Col, Name);
    };
}

// Defined here, where TPSScript is a complete type, as std::unique_ptr needs in order to delete
// it.
TPSScriptHost::~TPSScriptHost() = default;

// The callable keeps its own copy of the handler and the flags, so fn may go away after
// registration; the host itself may not.
std::function<void(TPSHostCall&)> TPSScriptHost::Bind(const TGameFunction& fn)
{
    return [this, handler = fn.Handler, bools = DeclBools(fn.Decl)](TPSHostCall& call) {
        QVariantList args;
        args.reserve(static_cast<qsizetype>(call.Cells.size()));
        // The flags come from the declaration's text and the cells from the call, so the index is
        // checked first; a cell without a flag is converted by its base type alone.
        for (std::size_t i = 0; i < call.Cells.size(); ++i)
            args << ValueToVariant(call.Cells[i].Dta, call.Cells[i].aType, i < bools.Params.size() && bools.Params[i]);
        // A count, not a flag, stays right when a handler leads to another handler before it
        // returns.
        ++FHostDepth;
        QVariant r;
        try {
            if (handler)
                r = handler(args);
        } catch (...) {
            // Without this a throwing handler would leave the depth above zero, and HoldsVarLock
            // would answer false from then on.
            --FHostDepth;
            throw;
        }
        --FHostDepth;
        // A procedure has no result cell, so whatever its handler returned is dropped.
        if (call.Result.Dta && call.Result.aType && !VariantToValue(call.Result.Dta, call.Result.aType, r))
            call.Error = "Result not convertible";
    };
}

bool TPSScriptHost::AddMethodEx(const TGameFunction& fn)
{
    return FScript->AddDeclaredMethodEx(fn.Decl, Bind(fn), CCOf(fn));
}

// Hands the handler straight to the runtime without declaring anything to the compiler.
void TPSScriptHost::RegisterHostMethod(const TGameFunction& fn)
{
    std::string err;
    auto h = MakeDeclaredHostHandler(fn.Decl, Bind(fn), err);
    // A function that cannot be bound fails the load, so the player compiles instead.
    if (!h)
        throw std::runtime_error("Unable to register function " + fn.Decl + ": " + err);
    RegisterHostHandler(FScript->Exec(), std::move(h), CCOf(fn));
}

void TPSScriptHost::SetScript(const QStringList& program)
{
    // One text, compiled where it lies: a long story is tens of thousands of lines,
    // each a string of its own otherwise, and then joined again. The room asked for is
    // the UTF-8 worst case; what is never written is never touched.
    std::size_t units = 0;
    // Each row counts one unit more for its line feed. A UTF-16 unit takes at most 3 bytes, and a
    // surrogate pair 4 for its two units, so units * 3 always suffices: a row of two kana counts 3
    // units, reserves 9 bytes and fills 7.
    for (const QString& l : program)
        units += static_cast<std::size_t>(l.size()) + 1;
    std::string text;
    text.reserve(units * 3);
    for (const QString& l : program) {
        const QByteArray utf8 = l.toUtf8();
        text.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        text += '\n';
    }
    FScript->SetScriptText(std::move(text));
}

// Takes rows that already end in line feeds, the form PreCompilerText returns, and spares the
// joining that SetScript does.
void TPSScriptHost::SetScriptText(std::string&& text)
{
    FScript->SetScriptText(std::move(text));
}

// With a keep callback set, compiling and loading are two steps, so that the callback sees the
// output between them.
bool TPSScriptHost::Compile()
{
    if (!FKeep)
        return FScript->Compile();
    if (!FScript->CompileUnloaded())
        return false;
    std::string code, data;
    FScript->Comp().TakeOutput(code, data);
    (*FKeep)(code, data);
    // This must come after the callback: the strings are given away here and hold nothing
    // dependable afterwards.
    return FScript->AdoptOutput(std::move(code), std::move(data));
}

bool TPSScriptHost::CompileAndKeep(const TKeepCompiled& keep)
{
    // Through Compile, which a host built on this one may wrap.
    FKeep = &keep;
    // Clears the pointer on an exception too; otherwise a later Compile would call a callback
    // whose lifetime ended with this call.
    struct Reset {
        const TKeepCompiled*& k;
        ~Reset() { k = nullptr; }
    } reset{FKeep};
    return Compile();
}

int TPSScriptHost::CompilerMessageCount() const
{
    return static_cast<int>(FScript->CompilerMessageCount());
}

QString TPSScriptHost::CompilerErrorToStr(int i) const
{
    if (i < 0 || i >= CompilerMessageCount())
        return {};
    return QString::fromStdString(FScript->CompilerErrorToStr(static_cast<std::size_t>(i)));
}

bool TPSScriptHost::CompilerMessageParts(int i, QString& Kind, QString& Text, uint32_t& Row, uint32_t& Col) const
{
    // Tested while still signed, since -1 cast to std::size_t would be a huge index. The output
    // arguments are written only when the result is true.
    if (i < 0 || i >= CompilerMessageCount())
        return false;
    const auto* m = FScript->CompilerMessages(static_cast<std::size_t>(i));
    if (!m || !m->FModuleName.empty())
        return false; // from elsewhere than the program text
    Kind = QString::fromStdString("[" + m->ErrorType() + "]");
    Text = QString::fromStdString(m->ShortMessageToString());
    Row = m->FRow;
    Col = m->FCol;
    return true;
}

std::string TPSScriptHost::GetCompiled() const
{
    std::string data;
    try {
        FScript->GetCompiled(data);
    } catch (const EPSScriptError&) {
        // The empty string stands for "nothing compiled", and SetCompiled and AdoptCompiled refuse
        // it.
        data.clear(); // nothing compiled
    }
    return data;
}

void TPSScriptHost::TakeCompiled(std::string& code, std::string& data)
{
    FScript->Comp().TakeOutput(code, data);
}

std::string TPSScriptHost::GetDebugOutput() const
{
    std::string data;
    if (!FScript->Comp().GetDebugOutput(data))
        data.clear();
    return data;
}

void TPSScriptHost::SetCompiled(const std::string& data)
{
    if (data.empty())
        throw EPSScriptError("No compiled script");
    FScript->SetCompiled(data);
}

void TPSScriptHost::AdoptCompiled(std::string&& data)
{
    if (data.empty())
        throw EPSScriptError("No compiled script");
    FScript->AdoptCompiled(std::move(data));
}

// Works on a copy because AdoptDebugData consumes its argument; the caller's data stays intact.
void TPSScriptHost::LoadDebugData(const std::string& data) { AdoptDebugData(std::string(data)); }

void TPSScriptHost::AdoptDebugData(std::string&& data)
{
    if (data.empty() || !FScript->Exec().LoadDebugData(std::move(data)))
        throw EPSScriptError("Damaged debug data");
}

// The line hooks are read once, at the start, so an OnLine assigned during a run counts from the
// next one. The hook calls OnLine without testing it again, so it must stay set until the run
// ends.
bool TPSScriptHost::Execute()
{
    // Set before the run starts, because handlers and hooks called during it compare their thread
    // with this one.
    FScriptThread = std::this_thread::get_id();
    TPSScript& s = *FScript;
    // The per-instruction hook costs a call per instruction: only while the player wants it.
    if (OnLine)
        s.OnLine = [this](TPSScript*) { OnLine(); };
    else
        s.OnLine = nullptr;
    s.OnLineAtStatements = OnLineAtStatements;
    s.OnLineOnRequest = OnLineOnRequest;
    bool ok = false;
    try {
        ok = s.Execute();
    } catch (...) {
        // A default id matches no running thread, so after the run every caller counts as foreign
        // and takes the variable lock.
        FScriptThread = std::thread::id();
        throw;
    }
    FScriptThread = std::thread::id();
    return ok;
}

bool TPSScriptHost::Running() const
{
    return FScript->Running();
}

void TPSScriptHost::Pause()
{
    FScript->Exec().Pause();
}

void TPSScriptHost::RequestLine()
{
    FScript->RequestLine();
}

void TPSScriptHost::Stop()
{
    try {
        FScript->Stop();
    } catch (const EPSScriptError&) {
        // not running: nothing to stop
    }
}

QString TPSScriptHost::ExecErrorToString() const
{
    return QString::fromStdString(FScript->ExecErrorToString());
}

int TPSScriptHost::ExecErrorCode() const
{
    return static_cast<int>(FScript->ExecErrorCode());
}

uint32_t TPSScriptHost::ExecErrorProcNo() const
{
    return FScript->ExecErrorProcNo();
}

uint32_t TPSScriptHost::ExecErrorByteCodePosition() const
{
    return FScript->ExecErrorByteCodePosition();
}

bool TPSScriptHost::ExecErrorPlace(uint32_t& Row, uint32_t& Col) const
{
    const TPSExec& e = FScript->Exec();
    std::string fn;
    // Rows count from 1, so a translated row of 0 means there is no place to show. The module name
    // is not passed on.
    return FScript->TranslatePositionRC(e.ExceptionProcNo(), e.ExceptionInstructionPos(), Row, Col, fn) && Row > 0;
}

// Uses the instruction the runtime stands at now, whereas ExecErrorPlace uses the position stored
// with the error; it is meaningful while the error is being raised.
bool TPSScriptHost::RaisingPlace(uint32_t ProcNo, uint32_t& Row, uint32_t& Col) const
{
    return PlaceOf(ProcNo, FScript->Exec().CurrentInstructionPos(), Row, Col);
}

bool TPSScriptHost::CallingPlace(uint32_t& ProcNo, uint32_t& Position) const
{
    // The thread is compared first, so another thread returns before it reads FHostDepth, which
    // handlers change on the script's thread.
    if (FScriptThread.load() != std::this_thread::get_id() || FHostDepth == 0)
        return false;
    const auto& e = FScript->Exec();
    ProcNo = e.GetCurrentProcNo();
    Position = e.CurrentInstructionPos();
    return ProcNo != vesk::ps::InvalidVal;
}

bool TPSScriptHost::PlaceOf(uint32_t ProcNo, uint32_t Position, uint32_t& Row, uint32_t& Col) const
{
    std::string fn;
    return FScript->TranslatePositionRC(ProcNo, Position, Row, Col, fn) && Row > 0;
}

// True on the script's thread outside a handler, for instance in a line hook. The accessors then
// skip the lock, since locking a std::mutex twice from one thread is undefined; inside a handler
// the depth is at least 1 and they take it.
bool TPSScriptHost::HoldsVarLock() const
{
    return FScriptThread.load() == std::this_thread::get_id() && FHostDepth == 0;
}

int TPSScriptHost::GlobalVarCount() const
{
    return static_cast<int>(FScript->Exec().GetVarCount());
}

std::string TPSScriptHost::GlobalVarName(int i) const
{
    if (i < 0)
        return {};
    return FScript->Exec().GlobalVarNames().GetItem(static_cast<std::uint32_t>(i));
}

uint8_t TPSScriptHost::GlobalVarType(int i) const
{
    if (i < 0 || i >= GlobalVarCount())
        return 0;
    const PPSVariant v = FScript->Exec().GetGlobalVar(static_cast<std::uint32_t>(i));
    return v && v->FType ? v->FType->BaseType() : 0;
}

QVariant TPSScriptHost::GetGlobalVar(int i) const
{
    if (i < 0 || i >= GlobalVarCount())
        return {};
    // Starts out owning nothing and is filled only when the lock is needed. It is released after
    // the return value is built, so the conversion reads the variable under the lock.
    std::unique_lock<std::mutex> lock;
    if (!HoldsVarLock())
        lock = FScript->Exec().LockVars();
    const PPSVariant v = FScript->Exec().GetGlobalVar(static_cast<std::uint32_t>(i));
    if (!v || !v->FType)
        return {};
    return ValueToVariant(v->Data(), v->FType, false);
}

// An index out of range or a variable without a type is ignored silently. QVariant does the
// conversion: for an integer variable the string "12" is stored as 12 and "abc" as 0.
void TPSScriptHost::SetGlobalVar(int i, const QVariant& value)
{
    if (i < 0 || i >= GlobalVarCount())
        return;
    std::unique_lock<std::mutex> lock;
    if (!HoldsVarLock())
        lock = FScript->Exec().LockVars();
    const PPSVariant v = FScript->Exec().GetGlobalVar(static_cast<std::uint32_t>(i));
    if (!v || !v->FType)
        return;
    switch (v->FType->BaseType()) {
    case btU8:
    case btU16:
    case btU32:
        VSetUInt(v, value.toUInt());
        break;
    case btS8:
    case btS16:
    case btS32:
        VSetInt(v, value.toInt());
        break;
    case btSingle:
    case btDouble:
    case btExtended:
        VSetReal(v, value.toDouble());
        break;
    case btString:
    case btUnicodeString:
    case btWideString:
        VSetString(v, value.toString().toStdU16String());
        break;
    default:
        break; // other types are not restored
    }
}

} // namespace vesk::player
