// Operator results by base-type pair, with their error codes.
#include <cmath>

#include "runtime_fixture.h"

namespace vesk::ps::test {
namespace {

using Ops = TypeWorld;

// The left operand's type sets the width and sign of the result, which is written over the left
// value; the right operand is converted to fit.
TEST_F(Ops, IntegerArithmeticWrapsAndShiftsByWidth)
{
    // Narrow values are widened to 32 bits, worked on there and cut back. U8 200 + 100 is 300,
    // which leaves 44. S8 -128 widens to 0xFFFFFF80 and is shifted right with zeros coming in: by
    // 1 the low byte is 0xC0, or -64; by 8 it is 0xFF, or -1; by 25 it is 0x7F, or 127. Shift
    // counts wrap at the operation's width, so 33 on S32 and 65 on S64 both shift by 1. U32 10 div
    // -1 divides by 4294967295 and gives 0.
    struct Case {
        std::uint32_t lt;
        std::int64_t l;
        std::uint8_t op;
        std::uint32_t rt;
        std::int64_t r;
        std::int64_t want;
    } cases[] = {
        {tU8, 200, otAdd, tU8, 100, 44},
        {tS8, 127, otAdd, tS32, 1, -128},
        {tS8, -128, otShr, tU8, 1, -64},
        {tS8, -128, otShr, tU8, 8, -1},
        {tS8, -128, otShr, tU8, 25, 127},
        {tU8, 128, otShr, tU8, 1, 64},
        {tS32, -2, otShr, tU8, 1, 2147483647},
        {tU8, 1, otShl, tU8, 9, 0},
        {tS32, 1, otShl, tS32, 33, 2},
        {tS64, 1, otShl, tS32, 65, 2},
        {tU32, 10, otDiv, tS8, -1, 0},
        {tS32, -7, otDiv, tU32, 2, -3},
        {tS32, -7, otMod, tS32, 2, -1},
        {tS16, -7, otDiv, tS8, 2, -3},
        {tU16, 0xFFFF, otMul, tU16, 2, 0xFFFE},
        {tS32, 5, otXor, tS32, 3, 6},
        {tU32, 7, otAdd, tS64, 0x100000001LL, 8},
        {tS64, INT64_MIN, otSub, tS32, 1, INT64_MAX},
        {tChar, 'a', otAdd, tU8, 1, 'b'},
    };
    for (const auto& c : cases) {
        auto mk = [&](std::uint32_t t, std::int64_t v) {
            PPSVariant x = Cell(t);
            std::memcpy(x->Data(), &v, Type(t)->RealSize()); // little-endian: the low bytes
            return x;
        };
        PPSVariant l = mk(c.lt, c.l);
        EXPECT_EQ(Calc(l, c.op, mk(c.rt, c.r)), ErNoError) << c.l << " op " << int(c.op);
        // Starts at zero because only the low bytes are copied in, one to eight of them depending
        // on the type.
        std::int64_t got = 0;
        std::memcpy(&got, l->Data(), Type(c.lt)->RealSize());
        const unsigned bits = Type(c.lt)->RealSize() * 8;
        // Signed types need their sign spread over the upper bytes before the comparison. For S8
        // the shift is 56, which turns 0x80 into -128 and not 128. Unsigned types stay
        // zero-extended, so U16 gives 0xFFFE as written in the table.
        if (bits < 64 && (c.lt == tS8 || c.lt == tS16 || c.lt == tS32))
            got = (got << (64 - bits)) >> (64 - bits);
        EXPECT_EQ(got, c.want) << c.l << " op " << int(c.op) << " " << c.r;
    }
}

// Covers both kinds of failure: faults in the arithmetic itself, and pairs or operators that have
// no meaning for the left type.
TEST_F(Ops, ArithmeticFaultsAreRunTimeErrors)
{
    // INT32_MIN div -1 would be 2147483648, one more than S32 can hold, so it ends in erException
    // and does not wrap as addition does. For otAs the right value is a type number.
    struct Case {
        std::uint32_t lt;
        std::int64_t l;
        std::uint8_t op;
        std::uint32_t rt;
        std::int64_t r;
        TPSError want;
    } cases[] = {
        {tS32, 7, otDiv, tS32, 0, ErDivideByZero},
        {tU8, 7, otMod, tU8, 0, ErDivideByZero},
        {tS64, 7, otDiv, tS64, 0, ErDivideByZero},
        {tS32, INT32_MIN, otDiv, tS32, -1, erException}, // integer overflow
        {tS64, INT64_MIN, otMod, tS64, -1, erException},
        {tCurrency, 10000, otDiv, tS32, 0, ErDivideByZero},
        {tCurrency, 10000, otDiv, tCurrency, 0, ErDivideByZero},
        {tS32, 1, otAs, tU32, tClass, ErTypeMismatch},
        {tS32, 1, 11, tS32, 1, erInvalidOpcodeParameter},
        {tDouble, 0, otMod, tS32, 1, ErTypeMismatch},
        {tChar, 'a', otMul, tU8, 1, ErTypeMismatch},
        {tRecord, 0, otAdd, tRecord, 0, ErTypeMismatch},
    };
    for (const auto& c : cases) {
        PPSVariant l = Cell(c.lt), r = Cell(c.rt);
        // The copy is capped at both ends: a small cell takes only its own size, and a large one
        // such as the record takes no more than the 8 bytes of the source.
        std::memcpy(l->Data(), &c.l, std::min<std::uint32_t>(8, Type(c.lt)->RealSize()));
        std::memcpy(r->Data(), &c.r, std::min<std::uint32_t>(8, Type(c.rt)->RealSize()));
        // Keeps the left bytes from before the call, since an operator that fails must leave its
        // left operand as it was.
        std::vector<std::uint8_t> before(l->Data(), l->Data() + Type(c.lt)->RealSize());
        EXPECT_EQ(Calc(l, c.op, r), c.want) << c.l << " op " << int(c.op);
        EXPECT_EQ(std::vector<std::uint8_t>(l->Data(), l->Data() + Type(c.lt)->RealSize()), before);
    }
    // A "Type Mismatch" raised by a reader is reported as an exception with that text.
    EXPECT_EQ(Calc(Val<std::int32_t>(tS32, 1), otAdd, Val<float>(tSingle, 1)), erException);
    // Read this before the next Calc, which clears the recorded error. The table above expects
    // ErTypeMismatch where the left type has no such operator; here S32 does add, but the right
    // value cannot be read as an integer.
    EXPECT_EQ(exec.ExceptionString(), "Type Mismatch");
    EXPECT_EQ(Calc(Val<std::uint8_t>(tU8, 1), otAdd, Val<float>(tSingle, 1)), erException);
    EXPECT_EQ(Calc(UStr(u"a"), otAdd, Val<std::int32_t>(tS32, 1)), erException);
}

TEST_F(Ops, FloatAndCurrency)
{
    // The left type is kept: U8 1 is converted to floating point and the sum is stored as a
    // single.
    PPSVariant s = Val<float>(tSingle, 0.5f);
    EXPECT_EQ(Calc(s, otAdd, Val<std::uint8_t>(tU8, 1)), ErNoError);
    EXPECT_EQ(Get<float>(s), 1.5f);
    PPSVariant d = Val<double>(tDouble, 1);
    // The integer 3 is converted before dividing, so the result is a third and not 0.
    Calc(d, otDiv, Val<std::int32_t>(tS32, 3));
    EXPECT_EQ(Get<double>(d), 1.0 / 3.0);
    PPSVariant s2 = Val<float>(tSingle, 2);
    // A Currency cell holds the amount times 10000, so 25000 is 2.5 and the product is 5.
    Calc(s2, otMul, Val<std::int64_t>(tCurrency, 25000));
    EXPECT_EQ(Get<float>(s2), 5.0f);
    // Masked floating faults give an infinity, not an error.
    PPSVariant inf = Val<double>(tDouble, 1);
    EXPECT_EQ(Calc(inf, otDiv, Val<double>(tDouble, 0)), ErNoError);
    EXPECT_TRUE(std::isinf(Get<double>(inf)));

    // raw and want are scaled Currency values; rbits is scaled only where the right type is
    // Currency. 1.5 + 2 is 15000 + 20000 = 35000. A product of two Currency values must lose one
    // factor of 10000: 10000 * 10000 / 10000 = 10000. A quotient must gain one: 10000 * 10000 /
    // 30000 = 3333 after rounding.
    struct Case {
        std::uint32_t rt;
        std::int64_t rbits;
        std::uint8_t op;
        std::int64_t raw, want;
    } cases[] = {
        {tS32, 2, otAdd, 15000, 35000},
        {tCurrency, 10000, otMul, 10000, 10000},
        {tCurrency, 30000, otDiv, 10000, 3333},
        {tU32, 3, otMul, 10000, 30000},
        {tS32, 3, otMul, 10000, 30000},
        {tS64, 2, otAdd, 10000, 30000},
        {tCurrency, 5, otMul, 5000, 2},  // 0.5 * 0.0005 = 0.00025 -> ties to even: 2
        {tCurrency, 5, otMul, 15000, 8}, // 1.5 * 0.0005 = 0.00075 -> 8
    };
    for (const auto& c : cases) {
        PPSVariant l = Val<std::int64_t>(tCurrency, c.raw);
        PPSVariant r = Cell(c.rt);
        std::memcpy(r->Data(), &c.rbits, Type(c.rt)->RealSize());
        EXPECT_EQ(Calc(l, c.op, r), ErNoError);
        EXPECT_EQ(Get<std::int64_t>(l), c.want) << c.raw << " op " << int(c.op);
    }
    PPSVariant cur = Val<std::int64_t>(tCurrency, 10000);
    // The double is scaled before it is added: 0.5 becomes 5000, and 10000 + 5000 = 15000.
    Calc(cur, otAdd, Val<double>(tDouble, 0.5));
    EXPECT_EQ(Get<std::int64_t>(cur), 15000);
}

TEST_F(Ops, StringsSetsAndVariants)
{
    PPSVariant s = Str("ab");
    EXPECT_EQ(Calc(s, otAdd, Val<char>(tChar, 'c')), ErNoError);
    EXPECT_EQ(PSStrGet8(s->Data()), "abc");
    // A byte on the right is appended as a character code, not as digits: 67 is 'C'.
    Calc(s, otAdd, Val<std::uint8_t>(tU8, 67));
    EXPECT_EQ(PSStrGet8(s->Data()), "abcC");
    PPSVariant w = UStr(u"x");
    // The two bytes are the UTF-8 form of one character. Appending to a wide string decodes them,
    // so the result has two units and not three.
    Calc(w, otAdd, Str("\xC3\xA9"));
    EXPECT_EQ(PSStrGet16(w->Data()), u"x\u00e9");
    EXPECT_EQ(Calc(Str("a"), otSub, Str("b")), ErTypeMismatch);

    // Sets use + for union, - for difference and * for intersection, and each call overwrites a:
    // 00011 with 00110 gives 00111, taking 00110 away leaves 00001, and the intersection with
    // 00011 keeps 00001.
    PPSVariant a = Val<std::uint8_t>(tSet5, 0b00011), b = Val<std::uint8_t>(tSet5, 0b00110);
    Calc(a, otAdd, b);
    EXPECT_EQ(Get<std::uint8_t>(a), 0b00111);
    Calc(a, otSub, b);
    EXPECT_EQ(Get<std::uint8_t>(a), 0b00001);
    Calc(a, otMul, Val<std::uint8_t>(tSet5, 0b00011));
    EXPECT_EQ(Get<std::uint8_t>(a), 0b00001);
    // tSet5b has the same size as tSet5 but is a separate type record; set operators ask for the
    // same record, not the same layout.
    EXPECT_EQ(Calc(a, otAdd, Val<std::uint8_t>(tSet5b, 1)), ErTypeMismatch);

    // With variants the values decide the kind of division: two integers give 3, while a double on
    // the left gives 3.5 below.
    PPSVariant v = Var(TVariant::FromInt(7));
    Calc(v, otDiv, Var(TVariant::FromInt(2)));
    EXPECT_EQ(PSVarGet(v->Data()).AsDouble(), 3);
    PPSVariant vf = Var(TVariant::FromDouble(7));
    Calc(vf, otDiv, Var(TVariant::FromInt(2)));
    EXPECT_EQ(PSVarGet(vf->Data()).AsDouble(), 3.5);
    EXPECT_EQ(Calc(Var(TVariant::FromInt(1)), otAdd, Cell(tRecord)), ErTypeMismatch);
    PPSVariant vs = Var(TVariant::FromString("a"));
    Calc(vs, otAdd, Str("b"));
    EXPECT_EQ(PSVarGet(vs->Data()).AsString(), "ab");
    EXPECT_EQ(Calc(Var(TVariant::FromInt(1)), otDiv, Var(TVariant::FromInt(0))), ErDivideByZero);
    // U32 with a Variant right value goes through variant arithmetic.
    PPSVariant u = Val<std::uint32_t>(tU32, 10);
    // 10 - 3 is worked out as a variant and converted back, so the cell keeps its U32 type.
    Calc(u, otSub, Var(TVariant::FromInt(3)));
    EXPECT_EQ(Get<std::uint32_t>(u), 7u);
}

// The left type decides how the right value is read, so swapping the operands of mixed types can
// change the answer.
TEST_F(Ops, ComparisonsByPair)
{
    struct Case {
        PPSVariant l;
        std::uint8_t cmp;
        PPSVariant r;
        bool want;
    };
    const double nan = std::nan("");
    // U32 5 >= -1 is false because -1 is read as 4294967295; S32 5 >= 4294967295 is true because
    // the right side is read as -1. A Char counts as 0 to 255, so -1 is less than Char 255.
    // Strings compare by code, not alphabet: 'a' is 97 and 'B' is 66. On sets <= asks for a
    // subset, and 1010 lies within 1110. With NaN only "not equal" holds.
    const Case cases[] = {
        {Val<std::uint32_t>(tU32, 5), cmpGreaterEqual, Val<std::int32_t>(tS32, -1), false},
        {Val<std::int32_t>(tS32, 5), cmpGreaterEqual, Val<std::uint32_t>(tU32, 4294967295u), true},
        {Val<std::int32_t>(tS32, 70000), cmpGreater, Val<char16_t>(tWideChar, u'A'), true},
        {Val<std::int32_t>(tS32, -1), cmpLess, Val<std::uint8_t>(tChar, 255), true},
        {Val<std::uint8_t>(tU8, 65), cmpEqual, Str("A"), true},
        {Val<std::uint8_t>(tU8, 65), cmpEqual, Val<std::int32_t>(tS32, 65), true},
        {Str("abc"), cmpLess, Str("abd"), true},
        {Str("ab"), cmpLess, Str("abc"), true},
        {Str("a"), cmpLess, Str("B"), false},
        {Str("\xC3\xA9"), cmpGreater, Str("z"), true}, // bytes compare unsigned
        {Val<double>(tDouble, nan), cmpEqual, Val<double>(tDouble, nan), false},
        {Val<double>(tDouble, nan), cmpNotEqual, Val<double>(tDouble, nan), true},
        {Val<double>(tDouble, nan), cmpGreaterEqual, Val<double>(tDouble, 0), false},
        {Val<std::int64_t>(tCurrency, 15000), cmpGreater, Val<double>(tDouble, 1.4), true},
        {Val<std::uint8_t>(tSet5, 0b1010), cmpLessEqual, Val<std::uint8_t>(tSet5, 0b1110), true},
        {Val<std::uint8_t>(tSet5, 0b1010), cmpGreaterEqual, Val<std::uint8_t>(tSet5, 0b1110), false},
        {UStr(u"b"), cmpGreater, Str("a"), true},
        {Var(TVariant::FromInt(3)), cmpEqual, Val<std::int32_t>(tS32, 3), true},
        {Val<std::int32_t>(tS32, 3), cmpLess, Var(TVariant::FromDouble(3.5)), true},
    };
    for (const auto& c : cases) {
        // Starts at 9, so a comparison that wrote nothing could not pass for a 0 or a 1.
        PPSVariant dest = Val<std::uint8_t>(tU8, 9);
        EXPECT_EQ(Compare(dest, c.l, c.cmp, c.r), ErNoError);
        // On failure the message shows the row's index in the table.
        EXPECT_EQ(Get<std::uint8_t>(dest), c.want ? 1 : 0) << &c - cases;
    }
    // Records of one type record: equal bytes are equal; ordering has no row.
    PPSVariant r1 = Cell(tRecord), r2 = Cell(tRecord), d = Val<std::uint8_t>(tU8, 9);
    EXPECT_EQ(Compare(d, r1, cmpEqual, r2), ErNoError);
    EXPECT_EQ(Get<std::uint8_t>(d), 1);
    // A Variant destination receives a Boolean variant.
    PPSVariant vd = Cell(tVariant);
    Compare(vd, Val<std::int32_t>(tS32, 1), cmpLess, Val<std::int32_t>(tS32, 2));
    EXPECT_EQ(PSVarGet(vd->Data()).VType(), varBoolean);
}

// A refused comparison must record its error and leave the destination alone.
TEST_F(Ops, ComparisonErrors)
{
    struct Case {
        PPSVariant dest, l;
        std::uint8_t cmp;
        PPSVariant r;
        TPSError want;
    };
    // A set of 5 has elements 0 to 4, so testing 5 or -1 is out of range and does not just answer
    // "not in". Sets have subset tests but no strict "less". The two record types have the same
    // fields, yet compare as different types. A Single cannot receive a truth value. For cmpIs the
    // right value is a type number, and tS32 is not a class.
    const Case cases[] = {
        {Cell(tU8), Val<std::int32_t>(tS32, 1), cmpEqual, Val<std::int64_t>(tCurrency, 1), erException},
        {Cell(tU8), Val<std::uint8_t>(tSet5, 1), cmpEqual, Val<std::uint8_t>(tSet5b, 1), ErTypeMismatch},
        {Cell(tU8), Val<std::uint8_t>(tSet5, 1), cmpLess, Val<std::uint8_t>(tSet5, 3), ErTypeMismatch},
        {Cell(tU8), Cell(tRecord), cmpGreaterEqual, Cell(tRecord), ErTypeMismatch},
        {Cell(tU8), Cell(tRecord), cmpEqual, Cell(tRecordB), ErTypeMismatch},
        {Cell(tSingle), Val<std::int32_t>(tS32, 1), cmpEqual, Val<std::int32_t>(tS32, 1), ErTypeMismatch},
        {Cell(tU8), Val<std::int32_t>(tS32, 1), 8, Val<std::int32_t>(tS32, 1), erInvalidOpcodeParameter},
        {Cell(tU8), Val<std::int32_t>(tS32, 5), cmpIn, Val<std::uint8_t>(tSet5, 0), erOutofRecordRange},
        {Cell(tU8), Val<std::int32_t>(tS32, -1), cmpIn, Val<std::uint8_t>(tSet5, 0), erOutofRecordRange},
        {Cell(tU8), Str("a"), cmpIn, Val<std::uint8_t>(tSet5, 0), erException},
        {Cell(tU8), Val<std::int32_t>(tS32, 3), cmpIn, Cell(tArrayS32), ErTypeMismatch},
        {Cell(tU8), Cell(tClass), cmpIs, Val<std::uint32_t>(tU32, tS32), ErTypeMismatch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Compare(c.dest, c.l, c.cmp, c.r), c.want) << &c - cases;
        // A new cell starts at zero, so a zero first byte means nothing was written.
        EXPECT_EQ(c.dest->Data()[0], 0) << "destination unchanged";
    }
}

TEST_F(Ops, MembershipAndClassTests)
{
    PPSVariant d = Cell(tU8);
    // Element n is bit n of the set: 10000 has bit 4, so 4 is a member and 3 is not.
    EXPECT_EQ(Compare(d, Val<std::int32_t>(tS32, 4), cmpIn, Val<std::uint8_t>(tSet5, 0b10000)), ErNoError);
    EXPECT_EQ(Get<std::uint8_t>(d), 1);
    Compare(d, Val<std::int32_t>(tS32, 3), cmpIn, Val<std::uint8_t>(tSet5, 0b10000));
    EXPECT_EQ(Get<std::uint8_t>(d), 0);

    PPSVariant arr = Cell(tArrayVariant);
    // The length has to be set first, as it creates the elements that the loop fills.
    PSDynArraySetLength(arr->Data(), Type(tArrayVariant), 3);
    // Stores 1, 2 and 3. The elements are reached with a fixed step of 24 bytes, which has to
    // equal the size of a Variant element.
    for (int i = 0; i < 3; ++i)
        PSVarSet(static_cast<std::uint8_t*>(PSDynArrayData(arr->Data())) + i * 24, TVariant::FromInt(i + 1));
    Compare(d, Val<std::int32_t>(tS32, 3), cmpIn, arr);
    EXPECT_EQ(Get<std::uint8_t>(d), 1);
    Compare(d, Val<std::int32_t>(tS32, 4), cmpIn, arr);
    EXPECT_EQ(Get<std::uint8_t>(d), 0);

    // Without a run-time class library nothing passes "is", and "as" fails.
    PPSVariant obj = Val<void*>(tClass, &d);
    EXPECT_EQ(Compare(d, obj, cmpIs, Val<std::uint32_t>(tU32, tClass)), ErNoError);
    EXPECT_EQ(Get<std::uint8_t>(d), 0);
    EXPECT_EQ(Calc(obj, otAs, Val<std::uint32_t>(tU32, tClass)), ErTypeMismatch);
}

// Calls the three unary routines directly on a cell, which they change in place.
TEST_F(Ops, UnaryOperators)
{
    // want is compared with zero-extended bytes, so negative results appear as unsigned: minus 1
    // in U8 is 255, and S16 -32768 negates to itself and reads 32768. Boolean not takes any
    // non-zero value as true, so both 2 and -1 become 0 and never a bit pattern.
    struct Case {
        std::uint32_t t;
        std::int64_t v;
        int op; // 0 minus, 1 boolean not, 2 integer not
        std::int64_t want;
        TPSError err;
    } cases[] = {
        {tU8, 0, 0, 0, ErNoError},       {tU8, 1, 0, 255, ErNoError},
        {tS16, -32768, 0, 32768, ErNoError}, {tCurrency, INT64_MIN, 0, INT64_MIN, ErNoError},
        {tU8, 2, 1, 0, ErNoError},       {tU8, 0, 1, 1, ErNoError},
        {tS32, -1, 1, 0, ErNoError},     {tS64, 0, 1, 1, ErNoError},
        {tU16, 0, 2, 65535, ErNoError},  {tS32, 0, 2, 0xFFFFFFFF, ErNoError},
        {tSingle, 0, 1, 0, ErTypeMismatch}, {tCurrency, 0, 2, 0, ErTypeMismatch},
        {tString, 0, 0, 0, ErTypeMismatch},
    };
    for (const auto& c : cases) {
        PPSVariant x = Cell(c.t);
        std::memcpy(x->Data(), &c.v, std::min<std::uint32_t>(8, Type(c.t)->RealSize()));
        // These calls do not go through Calc, so the error left by the row before has to be
        // cleared here.
        exec.CMD_Err(ErNoError);
        const bool ok = c.op == 0 ? exec.DoMinus(x->Data(), x->FType)
                      : c.op == 1 ? exec.DoBooleanNot(x->Data(), x->FType)
                                  : exec.DoIntegerNot(x->Data(), x->FType);
        EXPECT_EQ(ok, c.err == ErNoError);
        EXPECT_EQ(exec.ExceptionCode(), c.err) << &c - cases;
        std::int64_t got = 0;
        std::memcpy(&got, x->Data(), std::min<std::uint32_t>(8, Type(c.t)->RealSize()));
        if (c.err == ErNoError) {
            EXPECT_EQ(got, c.want) << &c - cases;
        }
    }
    PPSVariant z = Val<double>(tDouble, -0.0);
    exec.DoMinus(z->Data(), z->FType);
    // Minus on negative zero must give positive zero. The two compare equal, so the sign bit is
    // tested.
    EXPECT_FALSE(std::signbit(Get<double>(z)));
    PPSVariant f = Val<float>(tSingle, 1.5f);
    exec.DoMinus(f->Data(), f->FType);
    EXPECT_EQ(Get<float>(f), -1.5f);
    PPSVariant vb = Var(TVariant::FromBool(true));
    exec.DoBooleanNot(vb->Data(), vb->FType);
    EXPECT_FALSE(PSVarGet(vb->Data()).AsBoolean());
    // An array variant cannot be negated: the error is the plain code without text, and the array
    // stays in place.
    PPSVariant va = Var(TVariant::FromArray({}));
    exec.CMD_Err(ErNoError);
    EXPECT_FALSE(exec.DoMinus(va->Data(), va->FType));
    EXPECT_EQ(exec.ExceptionCode(), ErTypeMismatch);
    EXPECT_EQ(exec.ExceptionString(), "");
    EXPECT_TRUE(PSVarGet(va->Data()).IsArray());
}

} // namespace
} // namespace vesk::ps::test
