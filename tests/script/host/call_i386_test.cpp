// The 32-bit x86 call bridge and method entry, against C functions compiled with the
// matching conventions: register = regparm(3) with the callee removing the stack
// arguments (which are pushed first to last, so a C twin lists them last to first),
// stdcall, cdecl, pascal (stdcall with the parameters reversed) and safecall.
#if defined(__i386__)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "call_cells.h"
#include "host_fixture.h"
#include "script/runtime/host/ps_call_i386.h"
#include "script/runtime/host/ps_com.h"

using namespace vesk::ps;

namespace {

#define REG __attribute__((regparm(3), stdcall))
#define STD __attribute__((stdcall))
#define CDECL __attribute__((cdecl))

struct Seen {
    std::uint32_t u[16];
    double d[4];
    long double e[2];
    int calls;
} seen;

std::uint32_t U(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// ---- register convention --------------------------------------------------------------
REG int Method3(void* self, int a, int b, int c)
{
    seen.u[0] = U(self);
    return a * 100 + b * 10 + c;
}
// a, b, c in EAX, EDX, ECX; d and e on the stack with e lowest.
REG int Plain5(int a, int b, int c, int e, int d) { return a * 10000 + b * 1000 + c * 100 + d * 10 + e; }
// The Double goes to the stack, the Integer to EAX.
REG int DoubleInt(int i, double d)
{
    seen.d[0] = d;
    return i;
}
// Registers used up, so the Int64 lies on the stack; the result comes back in EDX:EAX.
REG long long Wide(void* self, int a, int b, long long x)
{
    seen.u[0] = U(self);
    return x + a + b;
}
REG double RetDouble() { return 2.5; }
REG float RetSingle() { return 0.75f; }
REG long double RetExtended() { return 1.0L / 3; }
REG long double RetCurrency() { return 12345.5L; } // scaled units, rounded to even
REG void RetString(void* self, int a, void* result)
{
    seen.u[0] = U(self);
    seen.u[1] = static_cast<std::uint32_t>(a);
    seen.u[2] = U(result);
}
REG const char* RetPChar() { return "text"; }
// function menus(items: Array of string): Integer -- Self EAX, data pointer EDX, highest index ECX.
REG int Menus(void* self, const void* data, int high)
{
    seen.u[0] = U(self);
    seen.u[1] = U(data);
    return high;
}
REG unsigned RetSet3() { return 0xAA030201u; }

// ---- stack conventions -------------------------------------------------------------------
// stdcall: result reference lowest, then Self, then the parameters first to last.
STD void StdString(void* result, void* self, int a, double b)
{
    seen.u[0] = U(result);
    seen.u[1] = U(self);
    seen.u[2] = static_cast<std::uint32_t>(a);
    seen.d[0] = b;
}
STD const char* StdPChar() { return "copied"; }
CDECL double CdeclDouble()
{
    ++seen.calls;
    return -0.5;
}
CDECL long long CdeclInt64() { return 0x123456789ALL; }
// cdecl: result reference lowest, the parameters first to last, Self last.
CDECL void CdeclHidden(void* result, int a, double b, void* self)
{
    seen.u[0] = U(result);
    seen.u[1] = static_cast<std::uint32_t>(a);
    seen.d[0] = b;
    seen.u[2] = U(self);
}
// pascal: Self lowest, the result reference, the parameters last to first.
STD int PascalOrder(void* self, int c, int b, int a)
{
    seen.u[0] = U(self);
    return a * 100 + b * 10 + c;
}
STD void PascalRecord(void* self, void* result, int b, int a)
{
    seen.u[0] = U(self);
    seen.u[1] = U(result);
    std::memcpy(result, &a, 4);
    std::memcpy(static_cast<char*>(result) + 4, &b, 4);
}
STD void NotCalled() { ++seen.calls; }
// safecall: Self, the parameters first to last, the result reference; the answer is a code.
STD int SafeDiv(void* self, int a, int b, int* result)
{
    seen.u[0] = U(self);
    if (b == 0)
        return static_cast<int>(0x80020012u); // failure: bit 31 set
    *result = a / b;
    return 1; // success codes other than 0 count too
}

// Every kind of value parameter, stdcall (first parameter lowest).
STD void Kinds(unsigned b, unsigned w, float s, double d, long double e, long long i64, long long cur,
               const char* a, const char16_t* u, const std::uint8_t* rec, int* vi, long double* ve,
               const int* arr, int high, const char* pc)
{
    seen.u[0] = b;
    seen.u[1] = w;
    seen.d[0] = s;
    seen.d[1] = d;
    seen.e[0] = e;
    seen.u[2] = static_cast<std::uint32_t>(i64 >> 32);
    seen.u[3] = static_cast<std::uint32_t>(i64);
    seen.u[4] = static_cast<std::uint32_t>(cur);
    seen.u[5] = a && std::string(a) == "ansi";
    seen.u[6] = u && std::u16string(u) == u"wide";
    seen.u[7] = U(rec);
    *vi += 5;
    seen.e[1] = *ve;
    *ve = 2.5L;
    seen.u[8] = static_cast<std::uint32_t>(high);
    seen.u[9] = high >= 0 ? static_cast<std::uint32_t>(arr[high]) : 0;
    seen.u[10] = pc && *pc == 0;
}

// Cells of one call; the convention is the caller's, the ABI the platform's.
struct Cells : vesk::test::CallCells {
    bool Call(void* fn, void* self, TPSCallingConvention cc, const std::vector<std::pair<PPSVariant, bool>>& params,
              PPSVariant res = nullptr)
    {
        return NativeCall(fn, self, cc, TPSNativeAbi::Default, params, res);
    }
};

using vesk::test::Fn;
std::pair<PPSVariant, bool> V(PPSVariant c) { return {c, false}; }
std::pair<PPSVariant, bool> Var(PPSVariant c) { return {c, true}; }

TEST(NativeCallI386, RegisterConvention)
{
    Cells c;
    int self = 0;
    PPSVariant r = c.Value(btS32, 0);
    // Self in EAX, the first two in EDX and ECX, the third on the stack.
    ASSERT_TRUE(c.Call(Fn(Method3), &self, cdRegister, {V(c.Value(btS32, 1)), V(c.Value(btS32, 2)), V(c.Value(btS32, 3))}, r));
    EXPECT_EQ(seen.u[0], U(&self));
    EXPECT_EQ(PSRead<std::int32_t>(r->Data()), 123);
    ASSERT_TRUE(c.Call(Fn(Plain5), nullptr, cdRegister,
                       {V(c.Value(btS32, 1)), V(c.Value(btS32, 2)), V(c.Value(btS32, 3)), V(c.Value(btS32, 4)),
                        V(c.Value(btS32, 5))},
                       r));
    EXPECT_EQ(PSRead<std::int32_t>(r->Data()), 12345);
    ASSERT_TRUE(c.Call(Fn(DoubleInt), nullptr, cdRegister, {V(c.Value(btDouble, 1.25)), V(c.Value(btS32, 9))}, r));
    EXPECT_EQ(seen.d[0], 1.25);
    EXPECT_EQ(PSRead<std::int32_t>(r->Data()), 9);

    PPSVariant r64 = c.Value(btS64, std::int64_t{0});
    ASSERT_TRUE(c.Call(Fn(Wide), &self, cdRegister,
                       {V(c.Value(btS32, 1)), V(c.Value(btS32, 2)), V(c.Value(btS64, std::int64_t{1} << 40))}, r64));
    EXPECT_EQ(PSRead<std::int64_t>(r64->Data()), (std::int64_t{1} << 40) + 3);

    // Floating results come from ST0, narrowed to the cell's type.
    PPSVariant d = c.Value(btDouble, 0.0), s = c.Value(btSingle, 0.0f), e = c.Value(btExtended, 0.0);
    PPSVariant cur = c.Value(btCurrency, std::int64_t{0});
    ASSERT_TRUE(c.Call(Fn(RetDouble), nullptr, cdRegister, {}, d));
    ASSERT_TRUE(c.Call(Fn(RetSingle), nullptr, cdRegister, {}, s));
    ASSERT_TRUE(c.Call(Fn(RetExtended), nullptr, cdRegister, {}, e));
    ASSERT_TRUE(c.Call(Fn(RetCurrency), nullptr, cdRegister, {}, cur));
    EXPECT_EQ(PSRead<double>(d->Data()), 2.5);
    EXPECT_EQ(PSRead<float>(s->Data()), 0.75f);
    EXPECT_EQ(PSRead<double>(e->Data()), static_cast<double>(1.0L / 3));
    EXPECT_EQ(PSRead<std::int64_t>(cur->Data()), 12346);

    // A string result travels as a hidden reference after the parameters.
    PPSVariant str = c.Cell(c.Type(btUnicodeString));
    ASSERT_TRUE(c.Call(Fn(RetString), &self, cdRegister, {V(c.Value(btS32, 7))}, str));
    EXPECT_EQ(seen.u[0], U(&self));
    EXPECT_EQ(seen.u[1], 7u);
    EXPECT_EQ(seen.u[2], U(str->Data()));

    PPSVariant items = c.OpenArray(btUnicodeString, "!OPENARRAYOFSTRING");
    PSDynArraySetLength(items->Data(), items->FType, 3);
    ASSERT_TRUE(c.Call(Fn(Menus), &self, cdRegister, {V(items)}, r));
    EXPECT_EQ(seen.u[0], U(&self));
    EXPECT_EQ(seen.u[1], U(PSDynArrayData(items->Data()))); // the script's own elements
    EXPECT_EQ(PSRead<std::int32_t>(r->Data()), 2);
    PSDynArraySetLength(items->Data(), items->FType, 0);
    ASSERT_TRUE(c.Call(Fn(Menus), &self, cdRegister, {V(items)}, r));
    EXPECT_EQ(PSRead<std::int32_t>(r->Data()), -1);

    PPSVariant pc = c.Cell(c.Type(btPChar));
    ASSERT_TRUE(c.Call(Fn(RetPChar), nullptr, cdRegister, {}, pc));
    EXPECT_EQ(PSStrGet8(pc->Data()), "text");

    auto* set = c.Type<TPSTypeRec_Set>(btSet);
    set->SetBitSize(24);
    PPSVariant sv = c.Cell(set);
    ASSERT_TRUE(c.Call(Fn(RetSet3), nullptr, cdRegister, {}, sv));
    EXPECT_EQ(std::memcmp(sv->Data(), "\x01\x02\x03", 3), 0);
}

TEST(NativeCallI386, StackConventions)
{
    Cells c;
    int self = 0;
    PPSVariant str = c.Cell(c.Type(btUnicodeString));
    ASSERT_TRUE(c.Call(Fn(StdString), &self, cdStdCall, {V(c.Value(btS32, 4)), V(c.Value(btDouble, 0.5))}, str));
    EXPECT_EQ(seen.u[0], U(str->Data()));
    EXPECT_EQ(seen.u[1], U(&self));
    EXPECT_EQ(seen.u[2], 4u);
    EXPECT_EQ(seen.d[0], 0.5);

    PPSVariant pc = c.Cell(c.Type(btPChar));
    ASSERT_TRUE(c.Call(Fn(StdPChar), nullptr, cdStdCall, {}, pc));
    EXPECT_EQ(PSStrGet8(pc->Data()), "copied");

    seen.calls = 0;
    PPSVariant d = c.Value(btDouble, 0.0);
    ASSERT_TRUE(c.Call(Fn(CdeclDouble), nullptr, cdCdecl, {}, d));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(PSRead<double>(d->Data()), -0.5);
    PPSVariant i64 = c.Value(btS64, std::int64_t{0});
    ASSERT_TRUE(c.Call(Fn(CdeclInt64), nullptr, cdCdecl, {}, i64));
    EXPECT_EQ(PSRead<std::int64_t>(i64->Data()), 0x123456789ALL);
    ASSERT_TRUE(c.Call(Fn(CdeclHidden), &self, cdCdecl, {V(c.Value(btS32, 6)), V(c.Value(btDouble, 1.5))}, str));
    EXPECT_EQ(seen.u[0], U(str->Data()));
    EXPECT_EQ(seen.u[1], 6u);
    EXPECT_EQ(seen.d[0], 1.5);
    EXPECT_EQ(seen.u[2], U(&self));

    PPSVariant r = c.Value(btS32, 0);
    ASSERT_TRUE(c.Call(Fn(PascalOrder), &self, cdPascal, {V(c.Value(btS32, 1)), V(c.Value(btS32, 2)), V(c.Value(btS32, 3))}, r));
    EXPECT_EQ(seen.u[0], U(&self));
    EXPECT_EQ(PSRead<std::int32_t>(r->Data()), 123);
    PPSVariant rec = c.Record(2);
    ASSERT_TRUE(c.Call(Fn(PascalRecord), &self, cdPascal, {V(c.Value(btS32, 8)), V(c.Value(btS32, 9))}, rec));
    EXPECT_EQ(seen.u[1], U(rec->Data()));
    EXPECT_EQ(PSRead<std::int32_t>(rec->Data()), 8);
    EXPECT_EQ(PSRead<std::int32_t>(rec->Data() + 4), 9);

    // Refused before the call: a UTF-16 result of pascal, a Currency result of stdcall,
    // a procedure-pointer result, a var parameter of a reference cell type.
    seen.calls = 0;
    EXPECT_FALSE(c.Call(Fn(NotCalled), nullptr, cdPascal, {}, str));
    EXPECT_FALSE(c.Call(Fn(NotCalled), nullptr, cdStdCall, {}, c.Value(btCurrency, std::int64_t{0})));
    EXPECT_FALSE(c.Call(Fn(NotCalled), nullptr, cdRegister, {}, c.Cell(c.Type(btProcPtr))));
    EXPECT_FALSE(c.Call(Fn(NotCalled), nullptr, cdStdCall, {Var(c.Cell(c.Type(btPointer)))}));
    EXPECT_FALSE(c.Call(nullptr, nullptr, cdStdCall, {}));
    EXPECT_EQ(seen.calls, 0);
}

TEST(NativeCallI386, SafeCallFailureBecomesOleSysError)
{
    Cells c;
    int self = 0;
    PPSVariant r = c.Value(btS32, 0);
    ASSERT_TRUE(c.Call(Fn(SafeDiv), &self, cdSafeCall, {V(c.Value(btS32, 42)), V(c.Value(btS32, 6))}, r));
    EXPECT_EQ(seen.u[0], U(&self));
    EXPECT_EQ(PSRead<std::int32_t>(r->Data()), 7);
    try {
        c.Call(Fn(SafeDiv), &self, cdSafeCall, {V(c.Value(btS32, 1)), V(c.Value(btS32, 0))}, r);
        FAIL() << "no exception";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.ErrorCode()), 0x80020012u);
        EXPECT_STREQ(e.what(), "OLE error 80020012");
    }
}

TEST(NativeCallI386, ValueKindsAndVarParameters)
{
    Cells c;
    PPSVariant rec = c.Record(3);
    PPSVariant vi = c.Value(btS32, 10);
    PPSVariant ve = c.Value(btExtended, 0.125);
    PPSVariant a = c.Cell(c.Type(btString));
    PSStrSet8(a->Data(), "ansi");
    PPSVariant u = c.Cell(c.Type(btUnicodeString));
    PSStrSet16(u->Data(), u"wide");
    PPSVariant arr = c.OpenArray(btS32, "!OPENARRAYOFS32");
    PSDynArraySetLength(arr->Data(), arr->FType, 3);
    PSWrite(static_cast<std::uint8_t*>(PSDynArrayData(arr->Data())) + 8, std::int32_t{99});
    ASSERT_TRUE(c.Call(Fn(Kinds), nullptr, cdStdCall,
                       {V(c.Value(btU8, std::uint8_t{0xFE})), V(c.Value(btU16, std::uint16_t{0xFFFE})),
                        V(c.Value(btSingle, 1.5f)), V(c.Value(btDouble, -2.25)), V(c.Value(btExtended, 3.125)),
                        V(c.Value(btS64, std::int64_t{0x0102030405060708})),
                        V(c.Value(btCurrency, std::int64_t{25000})), V(a), V(u), V(rec), Var(vi), Var(ve), V(arr),
                        V(c.Cell(c.Type(btPChar)))}));
    EXPECT_EQ(seen.u[0], 0xFEu); // zero-extended
    EXPECT_EQ(seen.u[1], 0xFFFEu);
    EXPECT_EQ(seen.d[0], 1.5);
    EXPECT_EQ(seen.d[1], -2.25);
    EXPECT_EQ(seen.e[0], 3.125L); // 10 bytes of x87 extended
    EXPECT_EQ(seen.u[2], 0x01020304u);
    EXPECT_EQ(seen.u[3], 0x05060708u);
    EXPECT_EQ(seen.u[4], 25000u);
    EXPECT_EQ(seen.u[5], 1u);
    EXPECT_EQ(seen.u[6], 1u);
    EXPECT_EQ(seen.u[7], U(rec->Data())); // records travel by address, whatever their size
    EXPECT_EQ(PSRead<std::int32_t>(vi->Data()), 15);
    EXPECT_EQ(seen.e[1], 0.125L);
    EXPECT_EQ(PSRead<double>(ve->Data()), 2.5); // written back into the script's Extended
    EXPECT_EQ(seen.u[8], 2u);
    EXPECT_EQ(seen.u[9], 99u);
    EXPECT_EQ(seen.u[10], 1u); // a nil PChar arrives as an empty text
}

// ---- scripts calling native routines -------------------------------------------------------

REG int RegFive(int a, int b, int c, int e, int d) { return Plain5(a, b, c, e, d); }
CDECL int CdeclSum(int a, int b, int c) { return a * 100 + b * 10 + c; }
STD double StdScale(double x, int k) { return x * k; }
STD int PascalPlain(int c, int b, int a) { return a * 100 + b * 10 + c; }
STD int SafeDivPlain(int a, int b, int* result) { return SafeDiv(nullptr, a, b, result); }

TEST(NativeCallI386, ScriptCallsRoutinesOfEachConvention)
{
    vesk::test::EchoHost h(R"(
var r: Integer;
begin
  echo(IntToStr(RegFive(1, 2, 3, 4, 5)));
  echo(IntToStr(CdeclSum(1, 2, 3)));
  echo(IntToStr(Round(StdScale(1.25, 4) * 10)));
  echo(IntToStr(PascalOrder(1, 2, 3)));
  r := SafeDiv(42, 7);
  echo(IntToStr(r));
  SafeDiv(1, 0);
end.)");
    auto base = h.ps.OnCompile;
    h.ps.OnCompile = [&](vesk::script::TPSScript* s) {
        base(s);
        EXPECT_TRUE(s->AddFunctionEx(Fn(RegFive), "function RegFive(a, b, c, d, e: Integer): Integer;", cdRegister));
        EXPECT_TRUE(s->AddFunctionEx(Fn(CdeclSum), "function CdeclSum(a, b, c: Integer): Integer;", cdCdecl));
        EXPECT_TRUE(s->AddFunctionEx(Fn(StdScale), "function StdScale(x: Double; k: Integer): Double;", cdStdCall));
        EXPECT_TRUE(s->AddFunctionEx(Fn(PascalPlain), "function PascalOrder(a, b, c: Integer): Integer;", cdPascal));
        EXPECT_TRUE(s->AddFunctionEx(Fn(SafeDivPlain), "function SafeDiv(a, b: Integer): Integer;", cdSafeCall));
    };
    const std::string err = h.Run();
    EXPECT_NE(err.find("OLE error 80020012"), std::string::npos) << err;
    ASSERT_EQ(h.out.size(), 5u);
    EXPECT_EQ(h.out[0], u"12345");
    EXPECT_EQ(h.out[1], u"123");
    EXPECT_EQ(h.out[2], u"50");
    EXPECT_EQ(h.out[3], u"123");
    EXPECT_EQ(h.out[4], u"6");
}

// ---- native code calling script procedures -------------------------------------------------

const char* kProcs = R"(
type TSmall = record a: Integer; end;
     TBig = record a, b: Integer; end;
var Total: Integer;
procedure Nothing; begin Total := Total + 1; end;
function Add3(a, b, c: Integer): Integer; begin Result := a * 100 + b * 10 + c; end;
function Mix(i: Integer; d: Double): Double; begin Result := i + d; end;
procedure Bump(var v: Integer; const s: AnsiString; const w: String); begin v := v + Length(s) * 100 + Length(w); end;
function IsBig(n: Int64): Boolean; begin Result := n > 4294967296; end;
function Quarter: Double; begin Result := 0.25; end;
function Greet(const s: String): String; begin Result := 'hi ' + s; end;
function Join4(a, b, c, d: Integer): String; begin Result := IntToStr(a) + IntToStr(b) + IntToStr(c) + IntToStr(d); end;
function SumSmall(r: TSmall): Integer; begin Result := r.a + 1; end;
function SumBig(r: TBig): Integer; begin Result := r.a + r.b; end;
function Fails(x: Integer): Integer; begin Result := 10 div x; end;
begin end.
)";

struct Procs {
    vesk::test::EchoHost h{kProcs};
    Procs() { EXPECT_EQ(h.Run(), ""); }
    TMethod M(const char* name) { return h.ps.GetProcMethod(name); }
    TMethodInfoRec* Rec(const char* name) { return static_cast<TMethodInfoRec*>(M(name).Data); }
};

TEST(MethodThunkI386, HandlerReadsRegistersAndStack)
{
    Procs p;
    EXPECT_EQ(p.M("Add3").Code, reinterpret_cast<void*>(&MyAllMethodsHandler));
    struct Case {
        const char* proc;
        std::uint32_t edx, ecx;
        std::vector<std::uint32_t> stack; // from the caller's first stack argument up
        std::uint32_t bytes;               // removed from the caller's stack
        std::uint32_t value;               // the 32-bit result place
    };
    std::int32_t big[2] = {3, 4};
    const Case cases[] = {
        {"Nothing", 0, 0, {}, 0, 0},
        {"Add3", 1, 2, {3}, 4, 123},
        {"IsBig", 0, 0, {0, 256}, 8, 1}, // Int64 never uses a register
        {"IsBig", 0, 0, {7, 0}, 8, 0},
        {"SumSmall", 0, 0, {41}, 4, 42}, // a 4-byte record: a copy from the stack
        {"SumBig", U(big), 0, {}, 0, 7},  // an 8-byte record: by reference
    };
    for (const Case& k : cases) {
        TMethodResultPlace place{};
        const std::uint32_t bytes = MyAllMethodsHandler2(p.Rec(k.proc), reinterpret_cast<const std::uint8_t*>(k.stack.data()),
                                                         k.edx, k.ecx, &place);
        EXPECT_EQ(bytes, k.bytes) << k.proc;
        EXPECT_EQ(place.Value & (k.proc == std::string("IsBig") ? 0xFFu : 0xFFFFFFFFu), k.value) << k.proc;
        EXPECT_EQ(place.Float, 0u) << k.proc;
    }
    EXPECT_EQ(PSRead<std::int32_t>(p.h.ps.Exec().GetVarNo(0)->Data()), 1); // Nothing ran once

    // A Double after an Integer: the Integer from EDX, the Double from 8 stack bytes.
    TMethodResultPlace place{};
    const double half = 0.5;
    EXPECT_EQ(MyAllMethodsHandler2(p.Rec("Mix"), reinterpret_cast<const std::uint8_t*>(&half), 2, 0, &place), 8u);
    EXPECT_EQ(place.Float, 1u);
    EXPECT_EQ(place.Ext, 2.5L);

    // A result reference that finds no free register lies lowest; the parameters above it.
    void* result = nullptr;
    const std::uint32_t stack[] = {U(&result), 4, 3};
    EXPECT_EQ(MyAllMethodsHandler2(p.Rec("Join4"), reinterpret_cast<const std::uint8_t*>(stack), 1, 2, &place), 12u);
    EXPECT_EQ(PSStrGet16(&result), u"1234");
    PSStrRelease16(&result);
}

using Add3Fn = int(REG*)(void*, int, int, int);
using MixFn = double(REG*)(void*, int, double);
using BumpFn = void(REG*)(void*, int*, const char*, const char16_t*);
using QuarterFn = double(REG*)(void*);
using GreetFn = void(REG*)(void*, const char16_t*, void**);

TEST(MethodThunkI386, NativeCallersRunScriptProcedures)
{
    Procs p;
    const TMethod add3 = p.M("Add3"), mix = p.M("Mix"), bump = p.M("Bump"), quarter = p.M("Quarter"),
                  greet = p.M("Greet");
    // Called through real register-convention pointers: the entry removes what it must,
    // or the caller's stack would be off after the call.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(reinterpret_cast<Add3Fn>(add3.Code)(add3.Data, 1, 2, 3 + i), 123 + i);
    EXPECT_EQ(reinterpret_cast<MixFn>(mix.Code)(mix.Data, 3, 0.25), 3.25);
    EXPECT_EQ(reinterpret_cast<QuarterFn>(quarter.Code)(quarter.Data), 0.25); // from the x87 stack
    int v = 5;
    reinterpret_cast<BumpFn>(bump.Code)(bump.Data, &v, "ab", u"xyz");
    EXPECT_EQ(v, 5 + 200 + 3); // the var parameter is the caller's own variable
    void* s = nullptr;
    reinterpret_cast<GreetFn>(greet.Code)(greet.Data, u"you", &s);
    EXPECT_EQ(PSStrGet16(&s), u"hi you");
    PSStrRelease16(&s);

    // A script error reaches the native caller as an exception; no frame is left behind.
    const TMethod fails = p.M("Fails");
    const std::size_t frames = p.h.ps.Exec().ExceptionFrameCount();
    // The script's own exception object is raised as it is.
    EXPECT_THROW(reinterpret_cast<Add3Fn>(fails.Code)(fails.Data, 0, 0, 0), EDivByZero);
    EXPECT_EQ(p.h.ps.Exec().ExceptionFrameCount(), frames);
    EXPECT_EQ(reinterpret_cast<Add3Fn>(fails.Code)(fails.Data, 5, 0, 0), 2);
}

// A native routine the script calls, which calls a script procedure back.
TMethod gCallBack;
REG int CallBack(int x)
{
    return reinterpret_cast<int(REG*)(void*, int)>(gCallBack.Code)(gCallBack.Data, x) + 1;
}

TEST(MethodThunkI386, ScriptErrorInACallbackPassesBackThroughTheBridge)
{
    vesk::test::EchoHost h(R"(
function Inverse(x: Integer): Integer; begin Result := 100 div x; end;
begin
  echo(IntToStr(CallBack(4)));
  try
    CallBack(0);
  except
    echo('caught');
  end;
  CallBack(0);
end.)");
    auto base = h.ps.OnCompile;
    h.ps.OnCompile = [&](vesk::script::TPSScript* s) {
        base(s);
        EXPECT_TRUE(s->AddFunctionEx(Fn(CallBack), "function CallBack(x: Integer): Integer;", cdRegister));
    };
    ASSERT_TRUE(h.ps.Compile());
    gCallBack = h.ps.GetProcMethod("Inverse");
    EXPECT_FALSE(h.ps.Execute());
    EXPECT_NE(h.ps.ExecErrorToString().find("ivi"), std::string::npos) << h.ps.ExecErrorToString();
    ASSERT_EQ(h.out.size(), 2u);
    EXPECT_EQ(h.out[0], u"26");
    EXPECT_EQ(h.out[1], u"caught");
}

} // namespace
#endif
