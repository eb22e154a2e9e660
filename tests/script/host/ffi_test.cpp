// The x86-64 back end (libffi, Windows x64 layout); 32-bit x86 has its own bridge.
#if !defined(__i386__)
#include <gtest/gtest.h>

#include <cstring>

#include "call_cells.h"
#include "host_fixture.h"
#include "script/runtime/host/ps_ffi.h"

using namespace vesk::ps;

// Windows x64 callees: what they receive is recorded for the checks.
namespace {

// Gives the callees the Windows x64 convention even where the compiler's default is System V, so
// the layout can be checked on either platform.
#define MSABI __attribute__((ms_abi))

// Callees store by parameter position, so a value in the wrong slot shows up. Nothing clears this
// between calls: a check is meaningful only for entries the latest callee wrote, or ones reset
// beforehand.
struct Seen {
    std::uint64_t i[8];
    double d[8];
    float f[8];
} seen;

MSABI std::int32_t Five(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::int32_t e)
{
    seen.i[0] = static_cast<std::uint32_t>(a);
    seen.i[1] = static_cast<std::uint32_t>(b);
    seen.i[2] = static_cast<std::uint32_t>(c);
    seen.i[3] = static_cast<std::uint32_t>(d);
    seen.i[4] = static_cast<std::uint32_t>(e);
    return a + b + c + d + e;
}
// Self occupies position 0, so the doubles belong to positions 1 to 3 and XMM0 goes unused; the
// array indexes mirror that.
MSABI void ThreeDoubles(void* self, double a, double b, double c)
{
    seen.i[0] = reinterpret_cast<std::uintptr_t>(self);
    seen.d[1] = a;
    seen.d[2] = b;
    seen.d[3] = c;
}
MSABI void FiveSingles(float a, float b, float c, float d, float e)
{
    seen.f[0] = a;
    seen.f[1] = b;
    seen.f[2] = c;
    seen.f[3] = d;
    seen.f[4] = e;
}
MSABI double RetDouble() { return 2.5; }
MSABI float RetSingle() { return 2.5f; }
// The result pointer comes as an ordinary argument between Self and a. Nothing is written through
// it, so the caller's string must stay empty.
MSABI void RetString(void* self, void* result, std::int32_t a)
{
    seen.i[0] = reinterpret_cast<std::uintptr_t>(self);
    seen.i[1] = reinterpret_cast<std::uintptr_t>(result);
    seen.i[2] = static_cast<std::uint32_t>(a);
}
MSABI void Bgmf(void* self, const char16_t* fname, double fadetime)
{
    seen.i[0] = reinterpret_cast<std::uintptr_t>(self);
    seen.i[1] = reinterpret_cast<std::uintptr_t>(fname);
    seen.d[2] = fadetime;
}
// Takes the highest index at full width, so that -1 for an empty array can be told from
// 0xFFFFFFFF.
MSABI std::int32_t Menus(void* self, void* data, std::int64_t high)
{
    seen.i[0] = reinterpret_cast<std::uintptr_t>(self);
    seen.i[1] = reinterpret_cast<std::uintptr_t>(data);
    seen.i[2] = static_cast<std::uint64_t>(high);
    return 0x12345678;
}
MSABI std::uint64_t IsLeapYear(void* self, std::uint64_t year)
{
    seen.i[0] = reinterpret_cast<std::uintptr_t>(self);
    seen.i[1] = year;
    return 0xFFFFFF01; // only the low byte is the Boolean
}
MSABI void Records(std::uint64_t small, const std::uint8_t* big)
{
    seen.i[0] = small;
    seen.i[1] = reinterpret_cast<std::uintptr_t>(big);
}
// 99 marks a null pointer, keeping it apart from the length 0 of an empty text.
MSABI void TakesPChar(const char* p)
{
    seen.i[0] = reinterpret_cast<std::uintptr_t>(p);
    seen.i[1] = p ? static_cast<std::uint64_t>(std::strlen(p)) : 99;
}
MSABI std::uint64_t Called()
{
    seen.i[7] = 1;
    return 0;
}

// Cells of one call: every parameter by value, the Windows x64 layout.
struct Cells : vesk::test::CallCells {
    // Wraps each cell with false, meaning by value. A null res calls the routine as a procedure
    // without a result.
    bool Call(void* fn, void* self, const std::vector<PPSVariant>& params, PPSVariant res = nullptr)
    {
        std::vector<std::pair<PPSVariant, bool>> byValue;
        for (PPSVariant p : params)
            byValue.emplace_back(p, false);
        return NativeCall(fn, self, cdStdCall, TPSNativeAbi::Win64, byValue, res);
    }
};

using vesk::test::Fn;

TEST(NativeCallWin64, FiveIntegersFourInRegistersFifthOnPaddedStack)
{
    Cells c;
    std::vector<PPSVariant> ps;
    for (std::int32_t v : {1, 2, 3, 4, 5})
        ps.push_back(c.Value(btS32, v));
    // Filled completely before any address is taken below: growing the vector could move its
    // elements and leave the pointers in list dangling.
    std::vector<TPSVariantIFC> refs;
    for (auto p : ps)
        refs.push_back(NewTPSVariantIFC(p, false));
    std::vector<TPSVariantIFC*> list;
    for (auto& r : refs)
        list.push_back(&r);
    TPSNativeCallPlan plan;
    TPSOpenArrayCopies copies(c.se);
    // Plans the call without making it, so register and stack slots can be inspected. With no Self
    // and no result, the first parameter lands in slot 0.
    ASSERT_TRUE(PlanNativeCall(c.se, nullptr, list, nullptr, plan, copies));
    EXPECT_EQ(plan.Regs[0], 1u);
    EXPECT_EQ(plan.Regs[3], 4u);
    EXPECT_EQ(plan.Stack, (std::vector<std::uint64_t>{5, 0})); // one unit of value, one of zeros

    PPSVariant res = c.Value(btS32, std::int32_t{0});
    ASSERT_TRUE(c.Call(Fn(Five), nullptr, ps, res));
    EXPECT_EQ(seen.i[4], 5u);
    EXPECT_EQ(PSRead<std::int32_t>(res->Data()), 15);
}

TEST(NativeCallWin64, MethodWithDoublesInXmm1To3)
{
    Cells c;
    int self = 0;
    // The Extended cell reaches the callee as an ordinary double. All three values are exact in
    // binary, so plain equality is enough.
    ASSERT_TRUE(c.Call(Fn(ThreeDoubles), &self,
                       {c.Value(btDouble, 1.25), c.Value(btDouble, -2.5), c.Value(btExtended, 3.75)}));
    EXPECT_EQ(seen.i[0], reinterpret_cast<std::uintptr_t>(&self));
    EXPECT_EQ(seen.d[1], 1.25);
    EXPECT_EQ(seen.d[2], -2.5);
    EXPECT_EQ(seen.d[3], 3.75);
}

TEST(NativeCallWin64, SinglesInAllPositionsAndOnTheStack)
{
    Cells c;
    std::vector<PPSVariant> ps;
    for (float v : {1.5f, 2.5f, 3.5f, 4.5f, 5.5f})
        ps.push_back(c.Value(btSingle, v));
    ASSERT_TRUE(c.Call(Fn(FiveSingles), nullptr, ps));
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(seen.f[k], 1.5f + k) << k;

    // The same layout filled by hand: the mask gets one bit for each single placed in a register,
    // four bits making 0xF, and the fifth single goes to the stack without a bit.
    TPSNativeCallPlan plan;
    plan.PutSingle(1.5f);
    for (int k = 0; k < 4; ++k)
        plan.PutSingle(2.5f);
    EXPECT_EQ(plan.SingleMask, 0xFu);
    ASSERT_EQ(plan.Stack.size(), 1u);
    // A single fills just the low four bytes of its eight-byte stack unit; the upper half must be
    // zero.
    float low;
    std::memcpy(&low, &plan.Stack[0], 4);
    EXPECT_EQ(low, 2.5f);
    EXPECT_EQ(plan.Stack[0] >> 32, 0u);
}

TEST(NativeCallWin64, FloatingResults)
{
    Cells c;
    // The cell starts at zero, so 2.5 can only have come from the call.
    PPSVariant d = c.Value(btDouble, 0.0);
    ASSERT_TRUE(c.Call(Fn(RetDouble), nullptr, {}, d));
    EXPECT_EQ(PSRead<double>(d->Data()), 2.5);
    PPSVariant s = c.Value(btSingle, 0.0f);
    ASSERT_TRUE(c.Call(Fn(RetSingle), nullptr, {}, s));
    EXPECT_EQ(PSRead<float>(s->Data()), 2.5f);
}

TEST(NativeCallWin64, StringResultTravelsAsHiddenReferenceAfterSelf)
{
    Cells c;
    int self = 0;
    PPSVariant res = c.Cell(c.Type(btUnicodeString));
    ASSERT_TRUE(c.Call(Fn(RetString), &self, {c.Value(btS32, std::int32_t{7})}, res));
    EXPECT_EQ(seen.i[0], reinterpret_cast<std::uintptr_t>(&self));
    // The hidden reference is the address of the result cell's own storage, not of a temporary
    // copied back later.
    EXPECT_EQ(seen.i[1], reinterpret_cast<std::uintptr_t>(res->Data()));
    EXPECT_EQ(seen.i[2], 7u);
    EXPECT_TRUE(PSStrGet16(res->Data()).empty()); // nothing stored after the call
}

TEST(NativeCallWin64, PlayerRoutines)
{
    Cells c;
    int self = 0;
    // procedure bgmf(fname: string; fadetime: double): Self RCX, string RDX, fadetime XMM2.
    PPSVariant name = c.Cell(c.Type(btUnicodeString));
    PSStrSet16(name->Data(), u"bgm01");
    ASSERT_TRUE(c.Call(Fn(Bgmf), &self, {name, c.Value(btDouble, 1.5)}));
    // Reading through the recorded pointer after the call works because the name cell still owns
    // the text.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(seen.i[1])), u"bgm01");
    EXPECT_EQ(seen.d[2], 1.5);

    // function menus(items: Array of string): Integer: data pointer in RDX, highest index in R8.
    PPSVariant items = c.OpenArray(btUnicodeString, "!OPENARRAYOFSTRING");
    // The callee gets the highest index, not the length: three items are passed as 2.
    PSDynArraySetLength(items->Data(), items->FType, 3);
    PPSVariant res = c.Value(btS32, std::int32_t{0});
    ASSERT_TRUE(c.Call(Fn(Menus), &self, {items}, res));
    EXPECT_EQ(seen.i[1], reinterpret_cast<std::uintptr_t>(PSDynArrayData(items->Data())));
    EXPECT_EQ(seen.i[2], 2u);
    EXPECT_EQ(PSRead<std::int32_t>(res->Data()), 0x12345678);
    PSDynArraySetLength(items->Data(), items->FType, 0);
    ASSERT_TRUE(c.Call(Fn(Menus), &self, {items}, res));
    EXPECT_EQ(static_cast<std::int64_t>(seen.i[2]), -1); // empty: highest index -1

    // function isleapyear(AYear: Word): Boolean: the year zero-extended, one byte stored.
    PPSVariant b = c.Value(btU8, std::uint8_t{0});
    // 0xFFFF has its top bit set, so a sign extension would arrive as all ones instead of 0xFFFF.
    ASSERT_TRUE(c.Call(Fn(IsLeapYear), &self, {c.Value(btU16, std::uint16_t{0xFFFF})}, b));
    EXPECT_EQ(seen.i[1], 0xFFFFu);
    // The callee returned 0xFFFFFF01; keeping more than the low byte would overrun the one-byte
    // cell.
    EXPECT_EQ(PSRead<std::uint8_t>(b->Data()), 1u);
}

TEST(NativeCallWin64, RecordsPCharAndRefusedResult)
{
    Cells c;
    // The sizes fall on either side of the register rule: Windows x64 passes records of 1, 2, 4 or
    // 8 bytes by value and others by address.
    PPSVariant small = c.Record(1), big = c.Record(3);
    PSWrite(small->Data(), std::int32_t{0x01020304});
    ASSERT_TRUE(c.Call(Fn(Records), nullptr, {small, big}));
    EXPECT_EQ(seen.i[0], 0x01020304u); // 4 bytes in the register itself
    EXPECT_EQ(seen.i[1], reinterpret_cast<std::uintptr_t>(big->Data())); // 12 bytes by address

    PPSVariant pc = c.Cell(c.Type(btPChar));
    ASSERT_TRUE(c.Call(Fn(TakesPChar), nullptr, {pc}));
    EXPECT_NE(seen.i[0], 0u); // never nil: an empty text
    EXPECT_EQ(seen.i[1], 0u);

    // Reset so that a 1 afterwards proves this very call reached the callee; the refusal of the
    // result type comes only once the routine has run.
    seen.i[7] = 0;
    PPSVariant pp = c.Cell(c.Type(btProcPtr));
    EXPECT_FALSE(c.Call(Fn(Called), nullptr, {}, pp));
    EXPECT_EQ(seen.i[7], 1u); // called, then refused
    // A null routine address is refused with false instead of being called.
    EXPECT_FALSE(c.Call(nullptr, nullptr, {}));
}

// A raw native routine registered through the host component and called by a script.
extern "C" std::int32_t PlainAdd(std::int32_t a, std::int32_t b) { return a * 10 + b; }

TEST(NativeCall, ScriptCallsRawRoutinesOfBothAbis)
{
    // The script writes the names in lower case although they are declared as Five and PlainAdd,
    // since Pascal names ignore case.
    vesk::test::EchoHost h("begin echo(IntToStr(five(1, 2, 3, 4, 5))); echo(IntToStr(plainadd(4, 2))); end.");
    auto base = h.ps.OnCompile;
    h.ps.OnCompile = [&](vesk::script::TPSScript* s) {
        base(s);
        EXPECT_TRUE(s->AddFunctionEx(Fn(Five), "function Five(a, b, c, d, e: Integer): Integer;", cdStdCall,
                                     TPSNativeAbi::Win64));
        // Registered without naming an ABI, unlike Five above. PlainAdd weights its first argument
        // by ten, so 4 and 2 give 42, while swapped arguments would give 24.
        EXPECT_TRUE(s->AddFunction(Fn(PlainAdd), "function PlainAdd(a, b: Integer): Integer;"));
    };
    ASSERT_EQ(h.Run(), "");
    ASSERT_EQ(h.out.size(), 2u);
    EXPECT_EQ(h.out[0], u"15");
    EXPECT_EQ(h.out[1], u"42");
}

TEST(NativeCall, MethodPointersShareOneRecordPerProc)
{
    // No script is loaded, so 3 and 4 name no real procedure; a record is still made for each
    // number. 0 and all ones yield null pointers instead.
    TPSExec se;
    EXPECT_EQ(MkMethod(se, 0).Code, nullptr);
    EXPECT_EQ(MkMethod(se, 0xFFFFFFFFu).Data, nullptr);
    // Asking twice for procedure 3 must return the same record, while procedure 4 gets its own.
    const TMethod a = MkMethod(se, 3), b = MkMethod(se, 3), d = MkMethod(se, 4);
    EXPECT_NE(a.Data, nullptr);
    EXPECT_EQ(a.Data, b.Data);
    EXPECT_NE(a.Data, d.Data);
    reinterpret_cast<void (*)()>(a.Code)(); // runs nothing
}

} // namespace
#endif
