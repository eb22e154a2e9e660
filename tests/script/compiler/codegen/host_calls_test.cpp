// Calls of host routines whose arguments need more than one cell, and the
// built-ins that indexing a Variant calls.
#include <gtest/gtest.h>

#include "script/runtime/interp/ps_exec.h"
#include "script/runtime/values/ps_types.h"
#include "script/runtime/values/ps_values.h"
#include "script_host.h"

namespace {

using namespace vesk::ps;

// procedure SumArr(var A: array of Integer; var Total: Integer; Tag: Integer);
// The handler finds A, Total and Tag side by side on top of the stack.
bool SumArr(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* S)
{
    // The first argument lies on top: A at -1, Total at -2, Tag at -3. Were A spread over more
    // than one cell, the two fixed offsets used at the end would hit the wrong cells.
    PPSVariant a = S->GetItem(static_cast<std::int64_t>(S->Count()) - 1);
    if (a->FType->BaseType() != btPointer)
        return false;
    // A var argument arrives as a pointer cell, so the array's type and address come from what it
    // refers to. Returning false on any other shape reports the call as failed.
    TPSPointerValue ref = PSGetPointer(a->Data());
    if (!ref.aType || ref.aType->BaseType() != btArray)
        return false;
    auto at = static_cast<TPSTypeRec_Array*>(ref.aType);
    std::int64_t n = PSDynArrayGetLength(ref.DataDest, ref.aType);
    auto* data = static_cast<std::uint8_t*>(PSDynArrayData(ref.DataDest));
    std::int32_t total = 0;
    // Elements are stepped over by the real size of the element type, not by an assumed four
    // bytes.
    for (std::int64_t i = 0; i < n; ++i)
        total += PSGetInt(data + i * at->ArrayType()->RealSize(), at->ArrayType());
    // Writing to the Total cell reaches the script's variable t, since Total is a var parameter.
    // With elements 1, 2 and 4 and Tag 10 this stores 7 * 10 = 70.
    S->SetInt(-2, total * S->GetInt(-3));
    return true;
}

// The later calls with Tag 1 and 2 store 7 and then 14, so the second line shows that a repeated
// call overwrites t, and that a[2] is still 4 afterwards.
TEST(HostCalls, OpenArrayVarArgumentKeepsTheArgumentCellsTogether)
{
    auto c = vesk::test::CompileProgram(
        "var a: array of Integer; t: Integer;\n"
        "begin\n"
        "  SetArrayLength(a, 3); a[0] := 1; a[1] := 2; a[2] := 4;\n"
        "  SumArr(a, t, 10);\n"
        "  WriteLn(IntToStr(t));\n"
        "  SumArr(a, t, 1); SumArr(a, t, 2);\n"
        "  WriteLn(IntToStr(t) + ' ' + IntToStr(a[2]));\n"
        "end.",
        {"procedure SumArr(var A: array of Integer; var Total: Integer; Tag: Integer);"});
    ASSERT_TRUE(c.ok) << (c.messages.empty() ? "" : c.messages.front());
    auto r = vesk::test::RunContainer(
        c.container, [](TPSExec& e) { e.RegisterFunctionName("SUMARR", SumArr, nullptr, nullptr); });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, "70\n14 4\n");
}

// Shared by the two handlers below, which are plain functions and have no captured state; the test
// clears it before running.
std::vector<std::string> gVarCalls;

// The result goes to the top cell and the index is read from -3. Adding 40 makes the answer depend
// on the index: v[2] gives 42.
bool VarArrayGet(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* S)
{
    gVarCalls.push_back("get " + std::to_string(S->GetInt(-3)));
    S->SetInt(-1, 40 + S->GetInt(-3));
    return true;
}
// There is no result cell here, so the value is on top and the index at -2, unlike in VarArrayGet.
bool VarArraySet(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* S)
{
    gVarCalls.push_back("set " + std::to_string(S->GetInt(-2)) + "=" + std::to_string(S->GetInt(-1)));
    return true;
}

TEST(HostCalls, IndexingAVariantCallsVarArrayGetAndSet)
{
    auto c = vesk::test::CompileProgram("var v: Variant; i: Integer;\n"
                                        "begin\n"
                                        "  v[3] := 7;\n"
                                        "  i := v[2];\n"
                                        "  WriteLn(IntToStr(i));\n"
                                        "end.");
    ASSERT_TRUE(c.ok) << (c.messages.empty() ? "" : c.messages.front());
    gVarCalls.clear();
    auto r = vesk::test::RunContainer(c.container, [](TPSExec& e) {
        e.RegisterFunctionName("VARARRAYGET", VarArrayGet, nullptr, nullptr);
        e.RegisterFunctionName("VARARRAYSET", VarArraySet, nullptr, nullptr);
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, "42\n");
    // The log proves the order and the arguments of both calls; the printed 42 alone would not
    // show that the assignment reached its handler.
    EXPECT_EQ(gVarCalls, (std::vector<std::string>{"set 3=7", "get 2"}));
}

} // namespace
