/*
 * Decodes bytes with an adaptive PPM model driven by a range decoder. Contexts, symbol tables and
 * recent text all live in one arena and refer to each other by 32-bit offsets from Mem, with 0
 * meaning none. Start must come first to allocate and reset the model, then StartDecoder to load
 * the first code bytes, then DecodeSymbol once per byte, which returns -1 when it cannot go on.
 * Each decoded symbol raises its frequency and moves MinContext and MaxContext on through
 * NextContext or UpdateModel. When the arena runs full the model is simply reset and learning
 * starts again.
 */
#include "ppmd.h"

#include <cstring>

namespace vesk::unrar {

namespace {

// One unit holds one context or two 6-byte symbol states, so n states need (n + 1) / 2 units.
constexpr uint32_t kUnit = 12;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7, kPeriodBits = 7;
constexpr uint32_t kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr uint32_t kTop = 1u << 24, kBot = 1u << 15;
constexpr unsigned kMaxOrder = 64;

const uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
const uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// The rounding term is 32, a quarter of the divisor 128, so 8192 gives 64 and 100 gives 1.
inline unsigned getMean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

} // namespace

// Fills the lookup tables that stay constant for the object's life: block size classes and the
// quantised context sizes used to pick probability slots.
TPpmdModel::TPpmdModel()
{
    unsigned k = 0;
    for (unsigned i = 0; i < 38; ++i) {
        const unsigned step = 1 + (i >= 4) + (i >= 8) + (i >= 12);
        k += step;
        Indx2Units[i] = static_cast<uint8_t>(k);
    }
    // 1,2,3,4 then +2 (6,8,10,12) then +3 (15,18,21,24) then +4 up to 128.
    for (unsigned i = 0, j = 0; j < 128; ++j) {
        // Gives the smallest class that holds j + 1 units: for 5 units class 3 (4 units) is too
        // small, so i moves to class 4 (6 units).
        i += Indx2Units[i] < j + 1;
        Units2Indx[j] = static_cast<uint8_t>(i);
    }
    // Indexed by symbol count minus one: 1 symbol gives 0, 2 give 2, 3 to 11 give 4, 12 and more
    // give 6. The even values leave bit 0 free for PrevSuccess.
    NS2BSIndx[0] = 0;
    NS2BSIndx[1] = 2;
    std::memset(NS2BSIndx + 2, 4, 9);
    std::memset(NS2BSIndx + 11, 6, 256 - 11);
    for (unsigned i = 0; i < 3; ++i)
        NS2Indx[i] = static_cast<uint8_t>(i);
    // Each value covers one more entry than the last: index 3 gives 3, 4 and 5 give 4, 6 to 8 give
    // 5. The run ends at 24, the last row of See.
    for (unsigned m = 3, i = 3, kk = 1; i < 256; ++i) {
        NS2Indx[i] = static_cast<uint8_t>(m);
        if (--kk == 0)
            kk = ++m - 2;
    }
    for (unsigned i = 0; i < 256; ++i)
        HB2Flag[i] = i < 0x40 ? 0 : 8;
}

TPpmdModel::~TPpmdModel() { Free(); }

void TPpmdModel::Free()
{
    std::free(Mem);
    Mem = nullptr;
    Size = 0;
}

// Copying through memcpy allows offsets of any alignment.
uint16_t TPpmdModel::U16(uint32_t ref) const
{
    uint16_t v;
    std::memcpy(&v, Mem + ref, 2);
    return v;
}
void TPpmdModel::SetU16(uint32_t ref, uint16_t v) { std::memcpy(Mem + ref, &v, 2); }
uint32_t TPpmdModel::U32(uint32_t ref) const
{
    uint32_t v;
    std::memcpy(&v, Mem + ref, 4);
    return v;
}
void TPpmdModel::SetU32(uint32_t ref, uint32_t v) { std::memcpy(Mem + ref, &v, 4); }

void TPpmdModel::SwapStates(uint32_t a, uint32_t b)
{
    uint8_t t[6];
    std::memcpy(t, Mem + a, 6);
    std::memcpy(Mem + a, Mem + b, 6);
    std::memcpy(Mem + b, t, 6);
}

// An arena of the same size is reused, but the model is reset on each call. False means the
// allocation failed; Mem is then null and Size 0, so a later call tries again. The range decoder
// is not touched here.
bool TPpmdModel::Start(uint32_t memSize, unsigned maxOrder)
{
    if (!Mem || Size != memSize) {
        Free();
        // The gap is 1 to 4 bytes, never 0, so no offset inside the arena equals 0, the null
        // value. It also makes AlignOffset + memSize a multiple of 4.
        const uint32_t align = 4 - (memSize & 3);
        // The arena, one sentinel unit behind it for gluing, and the alignment gap
        // before it. Not cleared: the model reads only what it wrote, and clearing
        // up to 256 MiB per model would cost more than many a member's decoding.
        Mem = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(align) + memSize + kUnit));
        if (!Mem)
            return false;
        Size = memSize;
        AlignOffset = align;
    }
    MaxOrder = maxOrder;
    RestartModel();
    // Shift already equals kPeriodBits, so the adaptation step in DecodeSymbol leaves this entry's
    // shift and count alone.
    DummySee = {0, kPeriodBits, 64};
    return true;
}

// ---- allocator ----

void TPpmdModel::InsertNode(uint32_t node, unsigned indx)
{
    // The link to the next free block is kept in the block's own first four bytes, which
    // overwrites what was there; callers copy data out first.
    SetU32(node, FreeList[indx]);
    FreeList[indx] = node;
}

uint32_t TPpmdModel::RemoveNode(unsigned indx)
{
    // The list must not be empty: an offset of 0 would be followed like a real block.
    const uint32_t node = FreeList[indx];
    FreeList[indx] = U32(node);
    return node;
}

// Keeps the front of a block for the caller and returns the tail to the free lists. A tail that is
// no class size is cut in two: 128 units cut to 1 leave 127, stored as 124 and 3. The rest is at
// most 3 units, and for those the class index is units minus one.
void TPpmdModel::SplitBlock(uint32_t ptr, unsigned oldIndx, unsigned newIndx)
{
    const unsigned nu = Indx2Units[oldIndx] - Indx2Units[newIndx];
    ptr += Indx2Units[newIndx] * kUnit;
    unsigned i = Units2Indx[nu - 1];
    if (Indx2Units[i] != nu) {
        const unsigned k = Indx2Units[--i];
        InsertNode(ptr + k * kUnit, nu - k - 1);
    }
    InsertNode(ptr, i);
}

// Fights fragmentation: collects the free blocks of all classes in one doubly linked list, merges
// neighbours in memory, then deals the results back to the class lists.
void TPpmdModel::GlueFreeBlocks()
{
    // The free-block view of a unit: Stamp u16 +0, NU u16 +2, Next u32 +4, Prev u32 +8.
    auto stamp = [this](uint32_t r) { return U16(r); };
    auto nu = [this](uint32_t r) { return U16(r + 2); };
    auto next = [this](uint32_t r) { return U32(r + 4); };
    auto prev = [this](uint32_t r) { return U32(r + 8); };
    // The sentinel unit behind the arena serves as list head, and its stamp of 1 stops a merge at
    // the arena's end.
    const uint32_t head = AlignOffset + Size;
    uint32_t n = head;
    GlueCount = 255;
    for (unsigned i = 0; i < 38; ++i) {
        uint32_t b = FreeList[i];
        while (b) {
            // Read first, because the stamp and unit count written below overwrite the old link.
            const uint32_t following = U32(b);
            SetU32(b + 4, n);
            SetU32(n + 8, b);
            n = b;
            SetU16(b, 0);
            SetU16(b + 2, Indx2Units[i]);
            b = following;
        }
        FreeList[i] = 0;
    }
    SetU16(head, 1);
    SetU32(head + 4, n);
    SetU32(n + 8, head);
    // The unused gap between LoUnit and HiUnit holds stale bytes, so its first unit is marked as
    // not free. With no gap that unit may be in live use and must not be written.
    if (LoUnit != HiUnit)
        SetU16(LoUnit, 1);
    for (n = next(head); n != head; n = next(n)) {
        uint32_t units = nu(n);
        for (;;) {
            const uint32_t m = n + units * kUnit;
            // m is the unit just behind block n. A stamp of 0 means it is free too and is unlinked
            // and absorbed; a live context starts with its symbol count, at least 1. The sum is
            // stored only while it fits the 16-bit count field.
            units += nu(m);
            if (stamp(m) != 0 || units >= 0x10000)
                break;
            SetU32(prev(m) + 4, next(m));
            SetU32(next(m) + 8, prev(m));
            SetU16(n + 2, static_cast<uint16_t>(units));
        }
    }
    for (n = next(head); n != head;) {
        // Read before cutting, since n moves forward through a long block. 303 units become 128,
        // 128 and 47, and the 47 become 44 and 3.
        const uint32_t following = next(n);
        unsigned units = nu(n);
        for (; units > 128; units -= 128, n += 128 * kUnit)
            InsertNode(n, 37);
        unsigned i = Units2Indx[units - 1];
        if (Indx2Units[i] != units) {
            const unsigned k = Indx2Units[--i];
            InsertNode(n + k * kUnit, units - k - 1);
        }
        InsertNode(n, i);
        n = following;
    }
}

// Last resort when neither the class list nor the gap can serve. It glues if GlueCount has run
// out, then splits the next larger free block, then takes units from below UnitsStart. A result of
// 0 means the arena is full, and the callers answer that by restarting the model.
uint32_t TPpmdModel::AllocUnitsRare(unsigned indx)
{
    if (GlueCount == 0) {
        GlueFreeBlocks();
        if (FreeList[indx])
            return RemoveNode(indx);
    }
    unsigned i = indx;
    do {
        if (++i == 38) {
            const uint32_t numBytes = Indx2Units[indx] * kUnit;
            // Counts searches that found no larger block; after 255 of them the next rare
            // allocation glues again. RestartModel sets 0, so the first one glues at once.
            --GlueCount;
            // Text grows upward and UnitsStart downward, so the block must fit strictly between
            // them.
            if (UnitsStart - Text > numBytes) {
                UnitsStart -= numBytes;
                return UnitsStart;
            }
            return 0;
        }
    } while (!FreeList[i]);
    const uint32_t r = RemoveNode(i);
    SplitBlock(r, i, indx);
    return r;
}

uint32_t TPpmdModel::AllocUnits(unsigned indx)
{
    if (FreeList[indx])
        return RemoveNode(indx);
    const uint32_t numBytes = Indx2Units[indx] * kUnit;
    if (numBytes <= HiUnit - LoUnit) {
        const uint32_t r = LoUnit;
        LoUnit += numBytes;
        return r;
    }
    return AllocUnitsRare(indx);
}

// Returns the table's offset, which may have changed. A free block of the smaller class is
// preferred, because moving there keeps the larger block whole; otherwise the block is split in
// place.
uint32_t TPpmdModel::ShrinkUnits(uint32_t oldPtr, unsigned oldNU, unsigned newNU)
{
    const unsigned i0 = Units2Indx[oldNU - 1];
    const unsigned i1 = Units2Indx[newNU - 1];
    if (i0 == i1)
        return oldPtr;
    if (FreeList[i1]) {
        const uint32_t ptr = RemoveNode(i1);
        std::memmove(P(ptr), P(oldPtr), newNU * kUnit);
        InsertNode(oldPtr, i0);
        return ptr;
    }
    SplitBlock(oldPtr, i0, i1);
    return oldPtr;
}

// ---- model ----

void TPpmdModel::RestartModel()
{
    std::memset(FreeList, 0, sizeof FreeList);
    Text = AlignOffset;
    HiUnit = Text + Size;
    LoUnit = UnitsStart = HiUnit - Size / 8 / kUnit * 7 * kUnit;
    GlueCount = 0;

    OrderFall = MaxOrder;
    // The start value is negative, -13 for order 16 and -5 for order 4, and its sign selects a
    // slot group in BinSumm until enough successes have raised it to 0.
    RunLength = InitRL = -static_cast<int32_t>(MaxOrder < 12 ? MaxOrder : 12) - 1;
    PrevSuccess = 0;

    HiUnit -= kUnit;
    MinContext = MaxContext = HiUnit;
    SetU32(MinContext + 8, 0);
    // The root context knows all 256 bytes with frequency 1 each; the sum of 257 leaves 1 for the
    // escape. Its suffix is 0, which ends the walks along suffix links.
    SetU16(MinContext, 256);
    SetU16(MinContext + 2, 257);
    FoundState = LoUnit;
    SetU32(MinContext + 4, LoUnit);
    for (unsigned i = 0; i < 256; ++i) {
        const uint32_t s = LoUnit + i * 6;
        Mem[s] = static_cast<uint8_t>(i);
        Mem[s + 1] = 1;
        SetSuccessor(s, 0);
    }
    // 256 states of 6 bytes fill exactly 128 units.
    LoUnit += 256 / 2 * kUnit;

    // Rows stand for the frequency of a context's single symbol. The first slot starts at 16384 -
    // 15581 / 2 = 8594, and higher frequencies start nearer to 16384.
    for (unsigned i = 0; i < 128; ++i)
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned m = 0; m < 64; m += 8)
                BinSumm[i][k + m] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    // Summ is the escape estimate scaled by 1 << Shift: row 0 holds 10 << 3 = 80, which
    // MakeEscFreq reads back as 10.
    for (unsigned i = 0; i < 25; ++i)
        for (unsigned k = 0; k < 16; ++k)
            See[i][k] = {static_cast<uint16_t>((5 * i + 10) << (kPeriodBits - 4)), kPeriodBits - 4, 4};
}

// Turns a successor that still points into the text into real contexts. It walks the suffix chain,
// collecting states of the same symbol that share this text pointer, until one leads to a real
// context or the root is reached. Then it builds a one-symbol context for each collected state.
// With skip set, FoundState is left out and the caller links it. A result of 0 asks the caller to
// restart the model, which also discards a half-built chain.
uint32_t TPpmdModel::CreateSuccessors(bool skip)
{
    uint32_t c = MinContext;
    const uint32_t upBranch = Successor(FoundState);
    const uint8_t fsym = Sym(FoundState);
    uint32_t ps[kMaxOrder + 1];
    unsigned numPs = 0;
    if (!skip)
        ps[numPs++] = FoundState;
    while (Suffix(c)) {
        c = Suffix(c);
        uint32_t s;
        if (NumStats(c) != 1) {
            s = Stats(c);
            const uint32_t end = s + NumStats(c) * 6u;
            while (s < end && Sym(s) != fsym)
                s += 6;
            if (s == end)
                return 0; // not reachable in a sound model; restart rather than read wild
        } else {
            s = OneState(c);
        }
        const uint32_t succ = Successor(s);
        // A different successor is already a real context, so the new chain hangs below it.
        if (succ != upBranch) {
            c = succ;
            if (numPs == 0)
                return c;
            break;
        }
        if (numPs > kMaxOrder)
            return 0;
        ps[numPs++] = s;
    }
    // The text pointer addresses the byte that followed last time; it becomes the single symbol of
    // the new contexts.
    const uint8_t upSym = Mem[upBranch];
    uint8_t upFreq;
    if (NumStats(c) == 1) {
        upFreq = Mem[OneState(c) + 1];
    } else {
        uint32_t s = Stats(c);
        const uint32_t end = s + NumStats(c) * 6u;
        while (s < end && Sym(s) != upSym)
            s += 6;
        if (s == end)
            return 0;
        // Estimates the new frequency from the symbol's share in the parent context. With
        // frequency 4, sum 20 and 5 symbols, cf is 3 and s0 is 12, so 6 <= 12 and 15 > 12 give 2.
        // The test of s0 avoids a division by zero.
        const uint32_t cf = Mem[s + 1] - 1u;
        const uint32_t s0 = SummFreq(c) - NumStats(c) - cf;
        upFreq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : s0 ? ((2 * cf + 3 * s0 - 1) / (2 * s0)) : 0));
    }
    while (numPs != 0) {
        uint32_t c1;
        // Contexts are taken from the top of the gap and symbol tables from its bottom, so both
        // share the same free space.
        if (HiUnit != LoUnit) {
            HiUnit -= kUnit;
            c1 = HiUnit;
        } else if (FreeList[0]) {
            c1 = RemoveNode(0);
        } else {
            c1 = AllocUnitsRare(0);
            if (!c1)
                return 0;
        }
        // With one symbol the state lies inside the context, at +2, where larger contexts keep
        // SummFreq and the table offset.
        SetU16(c1, 1);
        Mem[c1 + 2] = upSym;
        Mem[c1 + 3] = upFreq;
        SetU32(c1 + 4, upBranch + 1);
        SetU32(c1 + 8, c);
        // Works from the shortest context to the longest, because each new one needs the previous
        // as its suffix.
        SetSuccessor(ps[--numPs], c1);
        c = c1;
    }
    return c;
}

// Learns the symbol just decoded, FoundState in MinContext: adds it to the longer contexts from
// MaxContext down that did not know it, then moves to the next context. Any allocation failure
// restarts the model and returns, which still leaves valid contexts for the next symbol.
void TPpmdModel::UpdateModel()
{
    uint32_t fSuccessor = Successor(FoundState);
    const uint8_t fsym = Sym(FoundState);
    const uint8_t fFreq = Mem[FoundState + 1];
    // A symbol that is still rare (below 31) is also strengthened in the next shorter context, and
    // there moves up one place if it has caught up with its neighbour.
    if (fFreq < kMaxFreq / 4 && Suffix(MinContext) != 0) {
        const uint32_t c = Suffix(MinContext);
        if (NumStats(c) == 1) {
            uint8_t& f = Freq(OneState(c));
            if (f < 32)
                ++f;
        } else {
            uint32_t s = Stats(c);
            if (Sym(s) != fsym) {
                const uint32_t end = s + NumStats(c) * 6u;
                do {
                    s += 6;
                } while (s < end && Sym(s) != fsym);
                if (s == end) {
                    RestartModel();
                    return;
                }
                if (Mem[s + 1] >= Mem[s - 6 + 1]) {
                    SwapStates(s, s - 6);
                    s -= 6;
                }
            }
            if (Mem[s + 1] < kMaxFreq - 9) {
                Mem[s + 1] = static_cast<uint8_t>(Mem[s + 1] + 2);
                SetU16(c + 2, static_cast<uint16_t>(SummFreq(c) + 2));
            }
        }
    }

    // The symbol was found at full order, so no context has to learn it and no text byte is
    // stored; only the successor must become a real context.
    if (OrderFall == 0) {
        MinContext = MaxContext = CreateSuccessors(true);
        if (MinContext == 0) {
            RestartModel();
            return;
        }
        SetSuccessor(FoundState, MinContext);
        return;
    }

    // Until a context is built, new states point to the text position behind the symbol.
    Mem[Text++] = fsym;
    uint32_t successor = Text;
    if (Text >= UnitsStart) {
        RestartModel();
        return;
    }

    if (fSuccessor) {
        // Text lies below all units, so an offset up to the current text end is a text pointer and
        // a larger one a context.
        if (fSuccessor <= successor) {
            const uint32_t cs = CreateSuccessors(false);
            if (cs == 0) {
                RestartModel();
                return;
            }
            fSuccessor = cs;
        }
        // Back at full order, the new states can point straight at the context; the text byte just
        // written is then not needed and is taken back if there are contexts to extend.
        if (--OrderFall == 0) {
            successor = fSuccessor;
            Text -= (MaxContext != MinContext);
        }
    } else {
        SetSuccessor(FoundState, successor);
        fSuccessor = MinContext;
    }

    const unsigned ns = NumStats(MinContext);
    const uint32_t s0 = SummFreq(MinContext) - ns - (Mem[FoundState + 1] - 1u);

    for (uint32_t c = MaxContext; c != MinContext; c = Suffix(c)) {
        const unsigned ns1 = NumStats(c);
        if (ns1 != 1) {
            // An even count fills its units, so one more state needs another unit. Growing from 8
            // states goes from class 3 (4 units) to class 4 (6 units) and moves the table; from 10
            // states, 5 and 6 units share class 4 and nothing moves.
            if ((ns1 & 1) == 0) {
                const unsigned oldNU = ns1 >> 1;
                const unsigned i = Units2Indx[oldNU - 1];
                if (i != Units2Indx[oldNU]) {
                    const uint32_t ptr = AllocUnits(i + 1);
                    if (!ptr) {
                        RestartModel();
                        return;
                    }
                    const uint32_t oldPtr = Stats(c);
                    std::memmove(P(ptr), P(oldPtr), oldNU * kUnit);
                    InsertNode(oldPtr, i);
                    SetU32(c + 4, ptr);
                }
            }
            const unsigned sf = SummFreq(c);
            SetU16(c + 2, static_cast<uint16_t>(sf + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sf <= 8 * ns1))));
        } else {
            const uint32_t s = AllocUnits(0);
            if (!s) {
                RestartModel();
                return;
            }
            // The inline state must be copied out before the table offset is written, since that
            // offset overlaps it.
            std::memcpy(P(s), P(OneState(c)), 6);
            SetU32(c + 4, s);
            uint8_t f = Mem[s + 1];
            // Frequencies below 30 double, others become 120. The escape share added to the sum is
            // InitEsc, left by the last escape from a one-symbol context.
            f = f < kMaxFreq / 4 - 1 ? static_cast<uint8_t>(f << 1) : static_cast<uint8_t>(kMaxFreq - 4);
            Mem[s + 1] = f;
            SetU16(c + 2, static_cast<uint16_t>(f + InitEsc + (ns > 3)));
        }
        // The start frequency grows with the symbol's weight in MinContext. For frequency 10, sum
        // 20 and s0 30, cf is 520 and sf 50; 520 >= 300 picks the second branch, and 520 >= 450
        // makes the result 5.
        uint32_t cf = 2 * static_cast<uint32_t>(Mem[FoundState + 1]) * (SummFreq(c) + 6u);
        const uint32_t sf = s0 + SummFreq(c);
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            SetU16(c + 2, static_cast<uint16_t>(SummFreq(c) + 3));
        } else {
            cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
            SetU16(c + 2, static_cast<uint16_t>(SummFreq(c) + cf));
        }
        // The new state goes behind the last one; the room for it was secured above.
        const uint32_t s = Stats(c) + ns1 * 6;
        SetSuccessor(s, successor);
        Mem[s] = fsym;
        Mem[s + 1] = static_cast<uint8_t>(cf);
        SetU16(c, static_cast<uint16_t>(ns1 + 1));
    }
    MaxContext = MinContext = fSuccessor;
}

// Halves the frequencies of MinContext once one has passed kMaxFreq, so that they fit a byte and
// recent symbols weigh more. FoundState is moved to the front, the rest is kept in descending
// order, and symbols that fall to 0 are removed.
void TPpmdModel::Rescale()
{
    const uint32_t stats = Stats(MinContext);
    uint32_t s = FoundState;
    {
        uint8_t tmp[6];
        std::memcpy(tmp, P(s), 6);
        for (; s != stats; s -= 6)
            std::memcpy(P(s), P(s - 6), 6);
        std::memcpy(P(s), tmp, 6);
    }
    const unsigned numStats = NumStats(MinContext);
    uint32_t escFreq = SummFreq(MinContext) - Mem[s + 1];
    Mem[s + 1] = static_cast<uint8_t>(Mem[s + 1] + 4);
    // Below full order the halving rounds up and 1 stays 1; at full order 1 becomes 0 and the
    // symbol is dropped.
    const unsigned adder = OrderFall != 0;
    Mem[s + 1] = static_cast<uint8_t>((Mem[s + 1] + adder) >> 1);
    uint32_t sumFreq = Mem[s + 1];
    unsigned i = numStats - 1;
    do {
        s += 6;
        escFreq -= Mem[s + 1];
        Mem[s + 1] = static_cast<uint8_t>((Mem[s + 1] + adder) >> 1);
        sumFreq += Mem[s + 1];
        // Insertion sort step: the state moves forward past those with a smaller frequency.
        if (Mem[s + 1] > Mem[s - 6 + 1]) {
            uint32_t s1 = s;
            uint8_t tmp[6];
            std::memcpy(tmp, P(s1), 6);
            do {
                std::memcpy(P(s1), P(s1 - 6), 6);
                s1 -= 6;
            } while (s1 != stats && tmp[1] > Mem[s1 - 6 + 1]);
            std::memcpy(P(s1), tmp, 6);
        }
    } while (--i);

    // Because of the descending order the zeros are all at the end. Each dropped symbol adds 1 to
    // the escape frequency.
    if (Mem[s + 1] == 0) {
        i = 0;
        do {
            ++i;
            s -= 6;
        } while (Mem[s + 1] == 0);
        escFreq += i;
        const unsigned newStats = numStats - i;
        SetU16(MinContext, static_cast<uint16_t>(newStats));
        if (newStats == 1) {
            uint8_t tmp[6];
            // The survivor is saved first, as freeing the table overwrites its first bytes, and
            // then goes back inside the context. Its frequency is halved along with the escape: 40
            // with escape 5 becomes 10.
            std::memcpy(tmp, P(stats), 6);
            do {
                tmp[1] = static_cast<uint8_t>(tmp[1] - (tmp[1] >> 1));
                escFreq >>= 1;
            } while (escFreq > 1);
            InsertNode(stats, Units2Indx[((numStats + 1) >> 1) - 1]);
            FoundState = OneState(MinContext);
            std::memcpy(P(FoundState), tmp, 6);
            return;
        }
        const unsigned n0 = (numStats + 1) >> 1, n1 = (newStats + 1) >> 1;
        if (n0 != n1)
            SetU32(MinContext + 4, ShrinkUnits(stats, n0, n1));
    }
    // Half the escape frequency, rounded up, stays in the sum: 5 leaves 3.
    SetU16(MinContext + 2, static_cast<uint16_t>(sumFreq + escFreq - (escFreq >> 1)));
    // Read again because the table may have moved; the symbol found is now its first state.
    FoundState = Stats(MinContext);
}

void TPpmdModel::NextContext()
{
    const uint32_t c = Successor(FoundState);
    // The short way: at full order with a real context as successor there is nothing to learn.
    if (OrderFall == 0 && c > Text)
        MinContext = MaxContext = c;
    else
        UpdateModel();
}

// For a symbol that is not first in its table, so the state before it exists. FoundState follows
// the swap, since NextContext reads its successor.
void TPpmdModel::Update1()
{
    uint32_t s = FoundState;
    Mem[s + 1] = static_cast<uint8_t>(Mem[s + 1] + 4);
    SetU16(MinContext + 2, static_cast<uint16_t>(SummFreq(MinContext) + 4));
    if (Mem[s + 1] > Mem[s - 6 + 1]) {
        SwapStates(s, s - 6);
        FoundState = s -= 6;
        if (Mem[s + 1] > kMaxFreq)
            Rescale();
    }
    NextContext();
}

void TPpmdModel::Update1_0()
{
    // Must be taken before the sums change: success here means the first symbol held more than
    // half of the total.
    PrevSuccess = 2u * Mem[FoundState + 1] > SummFreq(MinContext);
    RunLength += static_cast<int32_t>(PrevSuccess);
    SetU16(MinContext + 2, static_cast<uint16_t>(SummFreq(MinContext) + 4));
    Mem[FoundState + 1] = static_cast<uint8_t>(Mem[FoundState + 1] + 4);
    if (Mem[FoundState + 1] > kMaxFreq)
        Rescale();
    NextContext();
}

// For a symbol found after an escape. Longer contexts still lack it, so this goes to UpdateModel
// directly and not through NextContext.
void TPpmdModel::Update2()
{
    SetU16(MinContext + 2, static_cast<uint16_t>(SummFreq(MinContext) + 4));
    Mem[FoundState + 1] = static_cast<uint8_t>(Mem[FoundState + 1] + 4);
    if (Mem[FoundState + 1] > kMaxFreq)
        Rescale();
    RunLength = InitRL;
    UpdateModel();
}

void TPpmdModel::UpdateBin()
{
    uint8_t& f = Mem[FoundState + 1];
    // Stops at 128, so frequency minus one stays within the 128 rows of BinSumm. No sum is kept,
    // as the state occupies its place.
    f = static_cast<uint8_t>(f + (f < 128 ? 1 : 0));
    PrevSuccess = 1;
    ++RunLength;
    NextContext();
}

// Gives the escape frequency for a context in which numMasked symbols are already ruled out, and
// the See entry to adapt afterwards. The amount read is taken out of Summ; DecodeSymbol adds the
// new total back if an escape follows. The result is at least 1, so an escape stays codable.
TPpmdModel::TSee* TPpmdModel::MakeEscFreq(unsigned numMasked, uint32_t& escFreq)
{
    const unsigned ns = NumStats(MinContext);
    if (ns == 256) {
        escFreq = 1;
        return &DummySee;
    }
    const unsigned nonMasked = ns - numMasked;
    TSee* see = &See[NS2Indx[nonMasked - 1]][(nonMasked < static_cast<unsigned>(NumStats(Suffix(MinContext))) - ns) +
                                              2 * (SummFreq(MinContext) < 11 * ns) + 4 * (numMasked > nonMasked) + HiBitsFlag];
    const unsigned r = see->Summ >> see->Shift;
    see->Summ = static_cast<uint16_t>(see->Summ - r);
    escFreq = r + (r == 0);
    return see;
}

// ---- range decoder ----

void TPpmdModel::StartDecoder(IPpmdByteSource* src)
{
    Src = src;
    Low = 0;
    Range = 0xFFFFFFFFu;
    Code = 0;
    for (int i = 0; i < 4; ++i)
        Code = (Code << 8) | Src->NextByte();
}

// Also scales Range down, so RcDecode must follow with shares of the same total. Callers first
// check that Range / total is not 0, since that would make the second division one by zero.
uint32_t TPpmdModel::GetThreshold(uint32_t total)
{
    Range /= total;
    return (Code - Low) / Range;
}

void TPpmdModel::RcDecode(uint32_t start, uint32_t size)
{
    Low += start * Range;
    Range *= size;
    for (;;) {
        // A byte is shifted out once Low and Low + Range agree in their top byte. If they differ
        // but Range is below 32768, Range is cut to end at the next 32768 boundary: Low 0x12FFF000
        // with Range 0x2000 gets Range 0x1000, and the carry cannot spread.
        if ((Low ^ (Low + Range)) >= kTop) {
            if (Range >= kBot)
                break;
            Range = (0u - Low) & (kBot - 1);
        }
        Code = (Code << 8) | Src->NextByte();
        Range <<= 8;
        Low <<= 8;
    }
}

unsigned TPpmdModel::RcDecodeBit(uint32_t size0)
{
    const uint32_t v = GetThreshold(kBinScale);
    if (v < size0) {
        RcDecode(0, size0);
        return 0;
    }
    RcDecode(size0, kBinScale - size0);
    return 1;
}

// Tries the symbols of MinContext first; on an escape it goes to shorter contexts, leaving out the
// symbols already ruled out, until one matches. -1 means the input does not fit the model or an
// escape left the root context.
int TPpmdModel::DecodeSymbol()
{
    // charMask[sym] == EscCount marks a symbol excluded in this call; a new
    // count clears the whole mask without touching it.
    uint8_t* const charMask = CharMask;
    const auto newMask = [this] {
        if (++EscCount == 0) {
            std::memset(CharMask, 0, sizeof CharMask);
            EscCount = 1;
        }
        return EscCount;
    };
    uint8_t masked;
    if (NumStats(MinContext) != 1) {
        uint32_t s = Stats(MinContext);
        const uint32_t summ = SummFreq(MinContext);
        if (Range / summ == 0)
            return -1;
        const uint32_t count = GetThreshold(summ);
        uint32_t hiCnt = Mem[s + 1];
        if (count < hiCnt) {
            RcDecode(0, hiCnt);
            FoundState = s;
            // The symbol is read before the update, which may move the state or reset the arena.
            const uint8_t sym = Sym(s);
            Update1_0();
            return sym;
        }
        PrevSuccess = 0;
        unsigned i = NumStats(MinContext) - 1;
        do {
            s += 6;
            if ((hiCnt += Mem[s + 1]) > count) {
                RcDecode(hiCnt - Mem[s + 1], Mem[s + 1]);
                FoundState = s;
                const uint8_t sym = Sym(s);
                Update1();
                return sym;
            }
        } while (--i);
        // Division remainders let a code value lie past the last share; no valid coding step gives
        // that.
        if (count >= summ)
            return -1;
        // FoundState is still the symbol decoded before this one, and its class helps choose the
        // escape estimate.
        HiBitsFlag = HB2Flag[Sym(FoundState)];
        RcDecode(hiCnt, summ - hiCnt);
        masked = newMask();
        charMask[Sym(s)] = masked;
        i = NumStats(MinContext) - 1;
        do {
            s -= 6;
            charMask[Sym(s)] = masked;
        } while (--i);
    } else {
        const uint32_t one = OneState(MinContext);
        HiBitsFlag = HB2Flag[Sym(FoundState)];
        // The slot combines frequency, last success, size of the suffix context, classes of the
        // previous and the expected symbol, and the sign of RunLength, which adds 32 when
        // negative.
        uint16_t& prob = BinSumm[(Mem[one + 1] - 1) & 127][PrevSuccess + NS2BSIndx[NumStats(Suffix(MinContext)) - 1] + HiBitsFlag +
                                                  2 * HB2Flag[Sym(one)] + ((RunLength >> 26) & 0x20)];
        if (Range >> 14 == 0)
            return -1;
        if (RcDecodeBit(prob) == 0) {
            // The probability moves by about 1/128 towards the outcome: 8192 rises to 8256 on a
            // hit and falls to 8128 on an escape.
            prob = static_cast<uint16_t>(prob + (1 << kIntBits) - getMean(prob));
            FoundState = one;
            const uint8_t sym = Sym(one);
            UpdateBin();
            return sym;
        }
        prob = static_cast<uint16_t>(prob - getMean(prob));
        InitEsc = kExpEscape[prob >> 10];
        masked = newMask();
        charMask[Sym(one)] = masked;
        PrevSuccess = 0;
    }
    for (;;) {
        uint32_t ps[256];
        const unsigned numMasked = NumStats(MinContext);
        // A shorter context with the same number of symbols has nothing new to offer, so it is
        // skipped. OrderFall counts the steps down for UpdateModel.
        do {
            ++OrderFall;
            if (!Suffix(MinContext))
                return -1;
            MinContext = Suffix(MinContext);
        } while (NumStats(MinContext) == numMasked);
        uint32_t hiCnt = 0;
        uint32_t s = Stats(MinContext);
        const unsigned num = NumStats(MinContext) - numMasked;
        unsigned i = 0;
        for (unsigned seen = 0; i < num && seen < NumStats(MinContext); ++seen, s += 6) {
            if (charMask[Sym(s)] != masked) {
                hiCnt += Mem[s + 1];
                ps[i++] = s;
            }
        }
        // Fewer unmasked states than the counts promise means the model is inconsistent, so
        // decoding stops.
        if (i != num)
            return -1;
        uint32_t freqSum;
        TSee* see = MakeEscFreq(numMasked, freqSum);
        freqSum += hiCnt;
        if (Range / freqSum == 0)
            return -1;
        const uint32_t count = GetThreshold(freqSum);
        if (count < hiCnt) {
            unsigned k = 0;
            hiCnt = 0;
            while ((hiCnt += Mem[ps[k] + 1]) <= count)
                ++k;
            s = ps[k];
            RcDecode(hiCnt - Mem[s + 1], Mem[s + 1]);
            // After Count hits the estimate turns finer and slower: Shift 3 with Count 4 becomes
            // Shift 4 with Count 24, and Summ doubles to keep its meaning.
            if (see->Shift < kPeriodBits && --see->Count == 0) {
                see->Summ = static_cast<uint16_t>(see->Summ << 1);
                see->Count = static_cast<uint8_t>(3 << see->Shift++);
            }
            FoundState = s;
            const uint8_t sym = Sym(s);
            Update2();
            return sym;
        }
        if (count >= freqSum)
            return -1;
        RcDecode(hiCnt, freqSum - hiCnt);
        // An escape raises the estimate, so later escapes in similar contexts become cheaper.
        see->Summ = static_cast<uint16_t>(see->Summ + freqSum);
        do {
            charMask[Sym(ps[--i])] = masked;
        } while (i != 0);
    }
}

} // namespace vesk::unrar
