// Value cells: the accessors the player uses, assignment with conversion, the value stack.
#include "runtime_fixture.h"

namespace vesk::ps::test {
namespace {

using Cells = TypeWorld;

TEST_F(Cells, GettersByBaseType)
{
    struct Case {
        PPSVariant cell;
        bool uintOk, intOk, realOk, strOk;
        std::uint32_t u;
        std::int32_t i;
        double r;
        std::u16string s;
    };
    const Case cases[] = {
        {Val<std::uint8_t>(tU8, 200), true, true, true, true, 200, 200, 200, u"\u00c8"},
        {Val<std::int8_t>(tS8, -2), true, true, true, false, 0xFFFFFFFE, -2, -2, u""},
        {Val<std::int32_t>(tS32, -5), true, true, true, false, 0xFFFFFFFB, -5, -5, u""},
        {Val<std::int64_t>(tS64, 0x100000003LL), true, true, true, false, 3, 3, 4294967299.0, u""},
        {Val<double>(tDouble, 2.5), false, false, true, false, 0, 0, 2.5, u""},
        {Val<std::int64_t>(tCurrency, 25000), false, false, true, false, 0, 0, 2.5, u""},
        {Val<char>(tChar, 'A'), true, true, false, true, 65, 65, 0, u"A"},
        {Val<char16_t>(tWideChar, u'\u3042'), true, true, false, true, 0x3042, 0x3042, 0, u"\u3042"},
        {Str("\xE3\x81\x82x"), false, false, false, true, 0, 0, 0, u"\u3042x"},
        {UStr(u"w", tWideString), false, false, false, true, 0, 0, 0, u"w"},
        {Var(TVariant::FromOleStr(u"7")), true, true, true, true, 55, 7, 7, u"7"},
        {Var(TVariant::FromUString(u"7")), true, true, true, true, 7, 7, 7, u"7"},
        {Cell(tRecord), false, false, false, false, 0, 0, 0, u""},
        {Cell(tSet5), false, false, false, false, 0, 0, 0, u""},
    };
    for (const auto& c : cases) {
        const auto at = &c - cases;
        if (c.uintOk) {
            EXPECT_EQ(VGetUInt(c.cell), c.u) << at;
        } else {
            EXPECT_THROW(VGetUInt(c.cell), EPSRuntimeError) << at;
        }
        if (c.intOk) {
            EXPECT_EQ(VGetInt(c.cell), c.i) << at;
        } else {
            EXPECT_THROW(VGetInt(c.cell), EPSRuntimeError) << at;
        }
        if (c.realOk) {
            EXPECT_EQ(VGetReal(c.cell), c.r) << at;
        } else {
            EXPECT_THROW(VGetReal(c.cell), EPSRuntimeError) << at;
        }
        if (c.strOk) {
            EXPECT_EQ(VGetString(c.cell), c.s) << at;
        } else {
            try {
                VGetString(c.cell);
                ADD_FAILURE() << at;
            } catch (const EPSRuntimeError& e) {
                EXPECT_STREQ(e.what(), "Type Mismatch");
            }
        }
    }
    // Two characters in a string variant are not one character code.
    EXPECT_THROW(VGetUInt(Var(TVariant::FromString("77"))), EPSRuntimeError);
    EXPECT_THROW(VGetUInt(nullptr), EPSRuntimeError);
}

TEST_F(Cells, SettersByBaseType)
{
    PPSVariant u8 = Cell(tU8), s16 = Cell(tS16), d = Cell(tDouble), cur = Cell(tCurrency), str = Cell(tString),
               ch = Cell(tChar), wstr = Cell(tUnicodeString), v = Cell(tVariant), pp = Cell(tProcPtr), rec = Cell(tRecord);
    VSetInt(u8, -1);
    EXPECT_EQ(Get<std::uint8_t>(u8), 255);
    VSetUInt(s16, 0x12345);
    EXPECT_EQ(Get<std::int16_t>(s16), 0x2345);
    VSetReal(d, 1.25);
    EXPECT_EQ(Get<double>(d), 1.25);
    VSetReal(cur, 2.5);
    EXPECT_EQ(Get<std::int64_t>(cur), 25000);
    VSetReal(cur, 0.00005); // ties to even: 0
    EXPECT_EQ(Get<std::int64_t>(cur), 0);
    VSetString(str, u"\u3042");
    EXPECT_EQ(PSStrGet8(str->Data()), "\xE3\x81\x82");
    VSetString(ch, u"x"); // characters take no UTF-16 text: nothing stored, no error
    EXPECT_EQ(Get<char>(ch), 0);
    VSetString(wstr, u"abc");
    EXPECT_EQ(PSStrGet16(wstr->Data()), u"abc");
    VSetInt(v, -3);
    EXPECT_EQ(PSVarGet(v->Data()).VType(), varInteger);
    VSetUInt(pp, 4);
    EXPECT_EQ(PSGetProcPtr(pp->Data()).ProcNo, 4u);
    VSetInt(rec, 5); // no conversion: silently ignored
    EXPECT_EQ(Get<std::uint8_t>(rec), 0);
    VSetReal(u8, 3.0);
    EXPECT_EQ(Get<std::uint8_t>(u8), 255);
}

TEST_F(Cells, AssignmentWithConversion)
{
    struct Case {
        PPSVariant dest, src;
        bool ok;
        TPSError err;
    };
    PPSVariant u8 = Cell(tU8), cur = Cell(tCurrency), s = Cell(tString), r1 = Cell(tRecord), st = Cell(tSet5);
    const Case cases[] = {
        {u8, Val<std::int32_t>(tS32, -1), true, ErNoError},
        {cur, Val<double>(tDouble, 2.5), true, ErNoError},
        {s, Val<std::uint8_t>(tU8, 'Q'), true, ErNoError},
        {r1, Cell(tRecordB), false, ErTypeMismatch},
        {st, Cell(tSet5b), false, ErTypeMismatch},
        {Cell(tS32), Str("1"), false, erException},
        {Cell(tPointer), Cell(tPointer), false, ErTypeMismatch},
        {Cell(tClass), Val<std::int32_t>(tS32, 0), true, ErNoError},
    };
    for (const auto& c : cases) {
        exec.CMD_Err(ErNoError);
        EXPECT_EQ(exec.SetVariantValue(c.dest->Data(), c.src->Data(), c.dest->FType, c.src->FType), c.ok) << &c - cases;
        EXPECT_EQ(exec.ExceptionCode(), c.err) << &c - cases;
    }
    EXPECT_EQ(Get<std::uint8_t>(u8), 255);
    EXPECT_EQ(Get<std::int64_t>(cur), 25000);
    EXPECT_EQ(VGetReal(cur), 2.5);
    EXPECT_EQ(PSStrGet8(s->Data()), "Q");

    // Dynamic arrays share their block; resizing one side gives it its own copy.
    PPSVariant a = Cell(tArrayS32), b = Cell(tArrayS32);
    PSDynArraySetLength(a->Data(), Type(tArrayS32), 2);
    PSWrite<std::int32_t>(PSDynArrayData(a->Data()), 11);
    ASSERT_TRUE(exec.SetVariantValue(b->Data(), a->Data(), b->FType, a->FType));
    EXPECT_EQ(PSDynArrayData(a->Data()), PSDynArrayData(b->Data()));
    PSDynArraySetLength(b->Data(), Type(tArrayS32), 3);
    EXPECT_NE(PSDynArrayData(a->Data()), PSDynArrayData(b->Data()));
    EXPECT_EQ(PSRead<std::int32_t>(PSDynArrayData(b->Data())), 11);
    EXPECT_EQ(PSDynArrayGetLength(a->Data(), Type(tArrayS32)), 2);

    // An empty dynamic array becomes an empty variant array.
    TVariant va;
    ASSERT_TRUE(IntPIFVariantToVariant(Cell(tArrayS32)->Data(), Type(tArrayS32), va));
    EXPECT_TRUE(va.IsArray());
    EXPECT_TRUE(va.Array().empty());
    // A Boolean-named byte converts to a Boolean variant.
    ASSERT_TRUE(IntPIFVariantToVariant(Val<std::uint8_t>(tBoolean, 1)->Data(), Type(tBoolean), va));
    EXPECT_EQ(va.VType(), varBoolean);
}

TEST_F(Cells, StackCellsNeverMove)
{
    TPSStack st(1024 * 1024);
    PPSVariant first = st.PushType(Type(tString));
    PSStrSet8(first->Data(), "keep");
    PPSVariant ref = st.PushType(Type(tPointer));
    PSSetPointer(ref->Data(), {first->Data(), first->FType, 0});
    for (int i = 0; i < 10000; ++i) // well past one chunk
        ASSERT_NE(st.PushType(Type(tS32)), nullptr);
    EXPECT_EQ(st.GetItem(0), first);
    EXPECT_EQ(PSStrGet8(PSGetPointer(st.GetItem(1)->Data()).DataDest), "keep");
    // A record holding a variant field is finalised when popped (no leak under ASan).
    PPSVariant big = st.Push(200 * 1024); // larger than a chunk: a chunk of its own
    ASSERT_NE(big, nullptr);
    st.Pop();
    EXPECT_EQ(st.Push(2 * 1024 * 1024), nullptr); // beyond the stack's limit
    EXPECT_EQ(st.GetItem(-1), nullptr);
    st.Clear();
    EXPECT_EQ(st.Count(), 0u);
    EXPECT_NE(st.PushType(Type(tS32)), nullptr);
}

// The pushes the translated calls make in place: no room before the first chunk, after a
// clear or past the limit (they then go the long way, which makes the chunk), room once
// a chunk is there, also after the item list has grown.
TEST_F(Cells, PushesInPlaceOnlyWhereThereIsRoom)
{
    TPSStack st(64 * 1024);
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(st.RoomInPlace(16, 1));
        PPSVariant c = st.PushTypeInline(Type(tS32));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->FType, Type(tS32));
        EXPECT_TRUE(st.RoomInPlace(16, 1));
        for (int i = 0; i < 300; ++i) // past the item list's first size
            ASSERT_NE(st.PushTypeInline(Type(tS32)), nullptr);
        EXPECT_EQ(st.Count(), 301u);
        EXPECT_EQ(st.GetItem(0), c);
        EXPECT_FALSE(st.RoomInPlace(64 * 1024, 1));
        st.Clear();
    }
}

// The room in place follows the stack's limit as it is set between pushes: lowered to
// what is in use, nothing more fits (also where the chunk has room), raised again, it does;
// and after pops in place the room they freed counts.
TEST_F(Cells, RoomInPlaceFollowsTheLimit)
{
    TPSStack st(1024 * 1024);
    ASSERT_NE(st.PushTypeInline(Type(tS32)), nullptr);
    // (One cell's bytes: 16 on 64-bit, 8 on 32-bit.)
    const std::uint64_t used = st.Length(), cell = used;
    st.SetMaxBytes(used + cell);
    EXPECT_TRUE(st.RoomInPlace(cell, 1));
    EXPECT_FALSE(st.RoomInPlace(cell + 8, 1));
    ASSERT_NE(st.PushTypeInline(Type(tS32)), nullptr);
    EXPECT_FALSE(st.RoomInPlace(8, 1));
    EXPECT_EQ(st.PushTypeInline(Type(tS32)), nullptr);
    EXPECT_EQ(st.Count(), 2u);
    EXPECT_TRUE(st.PopKnown(1));
    EXPECT_TRUE(st.RoomInPlace(cell, 1));
    st.SetMaxBytes(used);
    EXPECT_FALSE(st.RoomInPlace(8, 1));
    EXPECT_EQ(st.PushTypeInline(Type(tS32)), nullptr);
    st.SetMaxBytes(1024 * 1024);
    EXPECT_TRUE(st.RoomInPlace(1024, 4));
    EXPECT_NE(st.PushTypeInline(Type(tS32)), nullptr);
    EXPECT_EQ(st.Count(), 2u);
}

// Pops across the end of a chunk: the pops in place take cells of the current chunk only
// (false where the lowest lies in the one below, nothing popped); one by one they go back
// into the chunk below, whose cells are then pushed again at the same places, and the
// length follows.
TEST_F(Cells, PopsBackAcrossChunks)
{
    TPSStack st(1024 * 1024);
    std::vector<PPSVariant> cells;
    std::vector<std::uint64_t> lengths;
    // The cells of a chunk lie one after another (16 bytes a cell on 64-bit, 8 on 32-bit):
    // the second chunk's first is the one that does not.
    PPSVariant second = nullptr;
    std::uint64_t step = 0;
    for (int i = 0; i < 20000 && !second; ++i) {
        lengths.push_back(st.Length());
        PPSVariant c = st.PushTypeInline(Type(tS32));
        ASSERT_NE(c, nullptr);
        if (!step)
            step = st.Length();
        if (!cells.empty() && c != reinterpret_cast<PPSVariant>(reinterpret_cast<std::uint8_t*>(cells.back()) + step))
            second = c;
        cells.push_back(c);
    }
    ASSERT_NE(second, nullptr);
    for (int i = 0; i < 3; ++i) {
        lengths.push_back(st.Length());
        cells.push_back(st.PushTypeInline(Type(tS32)));
    }
    const std::uint32_t above = 4; // the second chunk's cells
    EXPECT_FALSE(st.PopKnown(above + 1));
    EXPECT_FALSE(st.PopPlain(above + 2, nullptr));
    EXPECT_FALSE(st.PopKnownTexts(above + 1, 0, 0));
    EXPECT_EQ(st.Count(), cells.size());
    EXPECT_TRUE(st.PopKnown(above - 1));
    EXPECT_EQ(st.Top(), second);
    st.PopInline(); // the second chunk's last cell
    EXPECT_EQ(st.Length(), lengths[cells.size() - above]);
    st.PopInline(); // the first chunk's top, one by one
    st.Pop();
    EXPECT_EQ(st.Count(), cells.size() - above - 2);
    EXPECT_EQ(st.Length(), lengths[cells.size() - above - 2]);
    EXPECT_EQ(st.Top(), cells[cells.size() - above - 3]);
    EXPECT_TRUE(st.PopKnown(2));
    for (std::size_t i = cells.size() - above - 4; i < cells.size(); ++i) {
        EXPECT_EQ(st.PushTypeInline(Type(tS32)), cells[i]) << i;
        EXPECT_EQ(st.Length(), lengths[i] + step) << i;
    }
}

// Many cells popped down to a count at once (as a raise leaves its dead frames), over two
// chunks and more: texts of both widths let go, a reference that owns its copy frees it,
// one that owns nothing is just dropped, variants and arrays finalised (the leak checker
// of the sanitizer build watches); nothing below the count is touched, the length
// follows, and cells pushed again land where the popped ones were.
TEST_F(Cells, PopsDownToACountAcrossChunks)
{
    PPSVariant keep8 = Str("kept");
    PPSVariant keep16 = UStr(u"kept");
    TPSStack st(4 * 1024 * 1024);
    PPSVariant base = st.PushType(Type(tString));
    PSStrAssign8(base->Data(), keep8->Data());
    const std::uint64_t baseLength = st.Length();
    std::vector<PPSVariant> first;
    std::vector<std::uint64_t> lengths; // before each push
    const auto fill = [&](int cells, bool remember) {
        for (int i = 0; i < cells; ++i) {
            const int kind = i % 8;
            if (remember)
                lengths.push_back(st.Length());
            PPSVariant c = st.PushType(Type(kind == 0   ? tS32
                                            : kind == 1 ? tString
                                            : kind == 2 ? tUnicodeString
                                            : kind == 5 ? tDouble
                                            : kind == 6 ? tVariant
                                            : kind == 7 ? tArrayVariant
                                                        : tPointer));
            ASSERT_NE(c, nullptr);
            if (remember)
                first.push_back(c);
            if (kind == 1)
                PSStrAssign8(c->Data(), keep8->Data());
            else if (kind == 2)
                PSStrAssign16(c->Data(), keep16->Data());
            else if (kind == 3) // a var parameter's reference: owns nothing
                PSSetPointer(c->Data(), {base->Data(), base->FType, 0});
            else if (kind == 4) { // a reference to a copy of its own, freed with it
                void* copy = CreateHeapVariant2(Type(tString));
                PSStrAssign8(copy, keep8->Data());
                PSSetPointer(c->Data(), {copy, Type(tString), 1});
            } else if (kind == 6)
                PSVarSet(c->Data(), TVariant::FromUString(u"a variant's own text"));
            else if (kind == 7)
                PSDynArraySetLength(c->Data(), Type(tArrayVariant), 3);
        }
    };
    // Well past one chunk.
    fill(12000, true);
    ASSERT_EQ(st.Count(), 12001u);
    const std::uint64_t fullLength = st.Length();
    EXPECT_EQ(PSStrRefs8(keep8->Data()), 2 + 2 * 1500);
    EXPECT_EQ(PSStrRefs16(keep16->Data()), 1 + 1500);
    // Down to a count within the top chunk, then to one in a chunk below.
    st.PopTo(11990);
    EXPECT_EQ(st.Count(), 11990u);
    EXPECT_EQ(st.Top(), first[11988]);
    st.PopTo(7001);
    EXPECT_EQ(st.Count(), 7001u);
    EXPECT_EQ(st.Length(), lengths[7000]);
    EXPECT_EQ(st.Top(), first[6999]);
    EXPECT_EQ(PSStrRefs8(keep8->Data()), 2 + 2 * 875);
    EXPECT_EQ(PSStrRefs16(keep16->Data()), 1 + 875);
    st.PopTo(8000); // above the count: nothing
    EXPECT_EQ(st.Count(), 7001u);
    st.PopTo(1);
    EXPECT_EQ(st.Count(), 1u);
    EXPECT_EQ(st.Length(), baseLength);
    EXPECT_EQ(st.Top(), base);
    EXPECT_EQ(PSStrRefs8(keep8->Data()), 2);
    EXPECT_EQ(PSStrRefs16(keep16->Data()), 1);
    // Pushed again, the cells take the room they took before (the stack's chunks followed
    // the pops): those of the bottom chunk and of the one kept above it land where they
    // were; the chunks above those were given back.
    fill(12000, false);
    EXPECT_EQ(st.Length(), fullLength);
    for (std::uint32_t i = 0; i < 4000; i += 997)
        EXPECT_EQ(st.At(i + 1), first[i]) << i;
    st.PopTo(0);
    EXPECT_EQ(st.Count(), 0u);
    EXPECT_EQ(st.Length(), 0u);
    EXPECT_EQ(PSStrRefs8(keep8->Data()), 1);
}

TEST_F(Cells, RuntimeAttributesAndHeapCells)
{
    TPSRuntimeAttributes attrs(&exec);
    TPSRuntimeAttribute* a = attrs.Add();
    a->SetAttribType("ABC");
    a->AddValue(Type(tS32));
    a->AddValue(Type(tString));
    EXPECT_THROW(a->DeleteValue(0), EPSRuntimeError);
    a->DeleteValue(1);
    EXPECT_EQ(a->GetValueCount(), 1u);
    EXPECT_EQ(attrs.FindAttribute("abc"), a);

    PPSVariant p = Cell(tPointer);
    void* copy = CreateHeapVariant2(Type(tString));
    PSStrSet8(copy, "owned");
    PSSetPointer(p->Data(), {copy, Type(tString), 1}); // freed with the cell
    PPSVariant q = Cell(tPointer);
    ASSERT_TRUE(CopyArrayContents(q->Data(), p->Data(), 1, Type(tPointer)));
    const TPSPointerValue qv = PSGetPointer(q->Data());
    EXPECT_NE(qv.DataDest, copy); // a deep copy that q owns
    EXPECT_EQ(PSStrGet8(qv.DataDest), "owned");
}

// An array grown one element at a time (the block keeps room to spare) keeps what it
// held, and every element that comes into the length starts empty, also one that was
// dropped by an earlier shrink and finalised.
TEST_F(Cells, ArraysGrownOneByOneStartEveryNewElementEmpty)
{
    PPSVariant a = Cell(tArrayVariant);
    TPSTypeRec* t = Type(tArrayVariant);
    const std::uint32_t es = static_cast<TPSTypeRec_Array*>(t)->ArrayType()->RealSize();
    const auto at = [&](int i) { return static_cast<std::uint8_t*>(PSDynArrayData(a->Data())) + i * es; };
    for (int i = 1; i <= 600; ++i) {
        PSDynArraySetLength(a->Data(), t, i);
        ASSERT_TRUE(PSVarGet(at(i - 1)).IsEmpty()) << i;
        PSVarSet(at(i - 1), TVariant::FromString("v" + std::to_string(i - 1)));
    }
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(PSVarGet(at(i)).AsString(), "v" + std::to_string(i));
    for (const std::int64_t n : {400, 5}) { // within the room, and below a quarter of it
        PSDynArraySetLength(a->Data(), t, n);
        PSDynArraySetLength(a->Data(), t, 600);
        EXPECT_EQ(PSDynArrayGetLength(a->Data(), t), 600);
        for (int i = 0; i < 600; ++i)
            ASSERT_EQ(PSVarGet(at(i)).IsEmpty(), i >= n) << i;
    }
    // Numbers are not finalised: their old bytes must not come back either.
    PPSVariant n = Cell(tArrayS32);
    PSDynArraySetLength(n->Data(), Type(tArrayS32), 10);
    for (int i = 0; i < 10; ++i)
        PSWrite<std::int32_t>(static_cast<std::int32_t*>(PSDynArrayData(n->Data())) + i, i + 1);
    PSDynArraySetLength(n->Data(), Type(tArrayS32), 2);
    PSDynArraySetLength(n->Data(), Type(tArrayS32), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(PSRead<std::int32_t>(static_cast<std::int32_t*>(PSDynArrayData(n->Data())) + i), i < 2 ? i + 1 : 0);
    // A copy sharing the block gets its own when either side changes length.
    PPSVariant b = Cell(tArrayVariant);
    ASSERT_TRUE(exec.SetVariantValue(b->Data(), a->Data(), t, t));
    PSDynArraySetLength(b->Data(), t, 601);
    EXPECT_EQ(PSDynArrayGetLength(a->Data(), t), 600);
    EXPECT_EQ(PSVarGet(at(0)).AsString(), "v0");
}

} // namespace
} // namespace vesk::ps::test
