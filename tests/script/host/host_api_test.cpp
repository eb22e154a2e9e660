// The host's ways into a loaded script besides Execute: running one exported
// procedure, calling script procedures back through native method pointers, native
// methods held in procedure values, globals pointed at host data, and plug-ins.
#include <gtest/gtest.h>

#include <cmath>

#include "host_fixture.h"

using namespace vesk::script;
using namespace vesk::ps;
using vesk::test::EchoHost;

namespace {

// Script method pointers and procedure values follow the platform's method convention
// (VESK_METHOD_CC).

const char* kFunctions = R"(
var Total: Integer;
function Twice(x: Integer): Integer; begin Result := x * 2; end;
function Scale(a: Double; b: Byte): Double; begin Result := a * b; Total := Total + 1; end;
procedure Bump(var v: Integer; const s: AnsiString; const w: String);
begin v := v + Length(s) * 100 + Length(w); echo(s + w); end;
function IsBig(n: Int64): Boolean; begin Result := n > 4294967296; end;
function Fails(x: Integer): Integer; begin Result := 10 div x; end;
function Names(s: Variant): Variant; begin Result := 'hi ' + s; end;
begin end.
)";

TEST(ScriptHostApi, ExecuteFunctionRunsOneProcedureWithHostValues)
{
    EchoHost h(kFunctions);
    ASSERT_EQ(h.Run(), "");
    EXPECT_EQ(h.ps.ExecuteFunction({TVariant::FromInt(21)}, "twice").AsInt64(), 42);
    EXPECT_EQ(h.ps.ExecuteFunction({TVariant::FromUString(u"you")}, "Names").AsUnicodeString(), u"hi you");
    EXPECT_THROW(h.ps.ExecuteFunction({}, "NoSuchProc"), std::exception);
    EXPECT_THROW(h.ps.ExecuteFunction({TVariant::FromInt(1), TVariant::FromInt(2)}, "Twice"), std::exception);
    EXPECT_THROW(h.ps.ExecuteFunction({TVariant::FromInt(0)}, "Fails"), std::exception); // the script's error arrives
}

// The x86-64 closures; 32-bit x86 has its own table (call_i386_test.cpp): Int64 travels on
// the stack there and a script error reaches the native caller as an exception.
#if !defined(__i386__)
TEST(ScriptHostApi, ScriptProceduresAnswerThroughMethodPointers)
{
    EchoHost h(kFunctions);
    ASSERT_EQ(h.Run(), "");
    const TMethod twice = h.ps.GetProcMethod("TWICE");
    ASSERT_NE(twice.Code, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)(void*, int)>(twice.Code)(twice.Data, 21), 42);
    EXPECT_EQ(h.ps.GetProcMethod("twice").Data, twice.Data); // one record per procedure

    const TMethod scale = h.ps.GetProcMethod("Scale");
    EXPECT_DOUBLE_EQ(reinterpret_cast<double (*)(void*, double, unsigned char)>(scale.Code)(scale.Data, 1.5, 3), 4.5);
    EXPECT_EQ(PSRead<std::int32_t>(h.ps.Exec().GetVarNo(0)->Data()), 1); // Total

    const TMethod bump = h.ps.GetProcMethod("Bump");
    int v = 5;
    reinterpret_cast<void (*)(void*, int*, const char*, const char16_t*)>(bump.Code)(bump.Data, &v, "ab", u"xyz");
    EXPECT_EQ(v, 5 + 200 + 3); // the var parameter is the caller's own variable
    ASSERT_EQ(h.out.size(), 1u);
    EXPECT_EQ(h.out[0], u"abxyz");

    const TMethod big = h.ps.GetProcMethod("IsBig");
    EXPECT_TRUE(reinterpret_cast<bool (*)(void*, std::int64_t)>(big.Code)(big.Data, std::int64_t{1} << 40));
    EXPECT_FALSE(reinterpret_cast<bool (*)(void*, std::int64_t)>(big.Code)(big.Data, 7));

    // A script error is recorded on the executer; the caller gets zero, nothing unwinds.
    const TMethod fails = h.ps.GetProcMethod("Fails");
    EXPECT_EQ(reinterpret_cast<int (*)(void*, int)>(fails.Code)(fails.Data, 0), 0);
    EXPECT_EQ(h.ps.ExecErrorCode(), ErDivideByZero);
    EXPECT_EQ(reinterpret_cast<int (*)(void*, int)>(fails.Code)(fails.Data, 5), 2);

    const TMethod none = h.ps.GetProcMethod("NoSuchProc");
    EXPECT_EQ(none.Code, nullptr);
    EXPECT_EQ(none.Data, nullptr);
}
#endif

// A host routine that calls back into the running script through a method pointer.
TEST(ScriptHostApi, HostRoutineCallsBackIntoTheRunningScript)
{
    EchoHost h(R"(
function Square(x: Integer): Integer; begin Result := x * x; echo('square ' + IntToStr(x)); end;
begin
  echo(IntToStr(Apply(7)));
end.
)");
    auto base = h.ps.OnCompile;
    h.ps.OnCompile = [&](TPSScript* s) {
        base(s);
        s->AddMethodEx("function Apply(x: Integer): Integer;", std::function<std::int32_t(std::int32_t)>([s](std::int32_t x) {
                           const TMethod m = s->GetProcMethod("Square");
                           return reinterpret_cast<int(VESK_METHOD_CC*)(void*, int)>(m.Code)(m.Data, x) + 1;
                       }));
    };
    ASSERT_EQ(h.Run(), "");
    ASSERT_EQ(h.out.size(), 2u);
    EXPECT_EQ(h.out[0], u"square 7");
    EXPECT_EQ(h.out[1], u"50");
}

extern "C" VESK_METHOD_CC int NativeAdd(void* self, int a, int b) { return *static_cast<int*>(self) + a * 10 + b; }

TEST(ScriptHostApi, ProcedureValueHoldingANativeMethodIsCalled)
{
    EchoHost h(R"(
type TAdd = function(a, b: Integer): Integer;
var F: TAdd;
begin
  echo(IntToStr(F(4, 2)));
end.
)");
    ASSERT_TRUE(h.ps.Compile());
    int self = 1000;
    PPSVariant f = h.ps.Exec().GetVarNo(0);
    ASSERT_TRUE(f && f->FType->BaseType() == btProcPtr);
    PSSetProcPtr(f->Data(), {0, &self, reinterpret_cast<void*>(&NativeAdd)});
    ASSERT_TRUE(h.ps.Execute()) << h.ps.ExecErrorToString();
    ASSERT_EQ(h.out.size(), 1u);
    EXPECT_EQ(h.out[0], u"1042");
}

TEST(ScriptHostApi, GlobalsPointAtHostDataAndObjects)
{
    EchoHost h("begin echo(IntToStr(Counter)); Counter := Counter + 1; end.");
    auto base = h.ps.OnCompile;
    h.ps.OnCompImport = [](TPSScript*, TPSPascalCompiler* c) { c->AddType("TObject", btClass); };
    h.ps.OnCompile = [&](TPSScript* s) {
        base(s);
        EXPECT_TRUE(s->AddRegisteredPTRVariable("Counter", "Integer"));
        EXPECT_TRUE(s->AddRegisteredVariable("Obj", "TObject"));
        EXPECT_TRUE(s->AddRegisteredVariable("Num", "Integer"));
    };
    ASSERT_TRUE(h.ps.Compile());
    std::int32_t counter = 41;
    h.ps.SetPointerToData("Counter", &counter, h.ps.FindBaseType(btS32));
    ASSERT_TRUE(h.ps.Execute()) << h.ps.ExecErrorToString();
    EXPECT_EQ(counter, 42);
    ASSERT_EQ(h.out.size(), 1u);
    EXPECT_EQ(h.out[0], u"41");
    EXPECT_THROW(h.ps.SetPointerToData("Nothing", &counter, h.ps.FindBaseType(btS32)), EPSScriptError);
    EXPECT_THROW(h.ps.SetPointerToData("Counter", &counter, nullptr), EPSScriptError);

}

// A variable the host registered is the host's too: a host routine that reads it, called
// on the right of an operation assigned to it, sees its value before the assignment.
TEST(ScriptHostApi, HostRoutineReadsAHostVariableAssignedItsResult)
{
    EchoHost h("begin Counter := 5; Counter := 1 + Peek; echo(IntToStr(Counter)); end.");
    std::int32_t counter = 0;
    auto base = h.ps.OnCompile;
    h.ps.OnCompile = [&](TPSScript* s) {
        base(s);
        EXPECT_TRUE(s->AddRegisteredPTRVariable("Counter", "Integer"));
        s->AddMethodEx("function Peek: Integer;", std::function<std::int32_t()>([&counter] { return counter; }));
    };
    ASSERT_TRUE(h.ps.Compile());
    h.ps.SetPointerToData("Counter", &counter, h.ps.FindBaseType(btS32));
    ASSERT_TRUE(h.ps.Execute()) << h.ps.ExecErrorToString();
    EXPECT_EQ(h.out, std::vector<std::u16string>{u"6"});
}

// A plug-in that adds one routine to every compile and binds it again for stored code.
struct TwicePlugin : TPSPlugin {
    std::vector<std::string> calls;
    void CompOnUses(TPSScript*) override { calls.push_back("CompOnUses"); }
    void CompileImport1(TPSScript* s) override
    {
        calls.push_back("CompileImport1");
        s->AddMethodEx("function PlugTwice(x: Integer): Integer;",
                       std::function<std::int32_t(std::int32_t)>([](std::int32_t x) { return 2 * x; }));
    }
    void CompileImport2(TPSScript*) override { calls.push_back("CompileImport2"); }
    void ExecImport1(TPSScript* s, TPSRuntimeClassImporter* ri) override
    {
        calls.push_back("ExecImport1");
        EXPECT_EQ(ri, s->RuntimeImporter());
        RegisterHostHandler(s->Exec(), "function PlugTwice(x: Integer): Integer;",
                            std::function<std::int32_t(std::int32_t)>([](std::int32_t x) { return 2 * x; }));
    }
    void ExecImport2(TPSScript*, TPSRuntimeClassImporter*) override { calls.push_back("ExecImport2"); }
    void ExecOnUses(TPSScript*) override { calls.push_back("ExecOnUses"); }
};

TEST(ScriptHostApi, PluginRegistersARoutine)
{
    TwicePlugin plugin;
    plugin.Name = "Twice";
    std::string data;
    {
        EchoHost h("begin echo(IntToStr(PlugTwice(21))); end.");
        h.ps.Plugins().Add(&plugin);
        EXPECT_EQ(h.ps.Plugins().Items(0)->GetDisplayName(), "Twice");
        h.ps.OnCompImport = [&](TPSScript*, TPSPascalCompiler*) { plugin.calls.push_back("OnCompImport"); };
        ASSERT_EQ(h.Run(), "");
        ASSERT_EQ(h.out.size(), 1u);
        EXPECT_EQ(h.out[0], u"42");
        h.ps.GetCompiled(data);
        const std::vector<std::string> order = {"ExecImport1", "ExecImport2",    "ExecOnUses",    "CompOnUses",
                                                "CompileImport1", "OnCompImport", "CompileImport2"};
        EXPECT_EQ(plugin.calls, order);
    }
    // Stored code: the plug-in binds its routine while the container loads.
    EchoHost second("");
    second.ps.Plugins().Add(&plugin);
    second.ps.OnExecImport = [&](TPSScript*, TPSExec* se) {
        RegisterHostHandler(*se, "procedure echo(s: string);", std::function<void(std::u16string)>([&](std::u16string s) {
                                second.out.push_back(s);
                            }));
    };
    second.ps.SetCompiled(data);
    ASSERT_TRUE(second.ps.Execute()) << second.ps.ExecErrorToString();
    ASSERT_EQ(second.out.size(), 1u);
    EXPECT_EQ(second.out[0], u"42");
}

TEST(ScriptHostApi, DestroyedPluginLeavesTheCollection)
{
    TPSScript s;
    auto p = std::make_unique<TPSPlugin>();
    s.Plugins().Add(p.get());
    s.Plugins().Add();
    EXPECT_EQ(s.Plugins().Items(1)->GetDisplayName(), "<nil>");
    s.Plugins().Add(p.get());
    p.reset();
    ASSERT_EQ(s.Plugins().Count(), 1u);
    EXPECT_EQ(s.Plugins().Items(0)->Plugin(), nullptr);
    // The class importer is made anew for every compile or load, and freed with its executer
    // when it was made to free itself.
    TPSExec se;
    TPSRuntimeClassImporter* ri = TPSRuntimeClassImporter::CreateAndRegister(se, true);
    ri->Add2(nullptr, "TThing");
    EXPECT_NE(ri->FindClass("tthing"), nullptr);
    EXPECT_EQ(se.FindSpecialProcImport(SpecImport), ri);
    EXPECT_EQ(se.FindProcResource(RCIFreeProc), ri);
    se.Clear(); // RCIFreeProc frees it (a leak or double free shows under ASan)
    EXPECT_EQ(se.FindProcResource(RCIFreeProc), nullptr);
}

} // namespace
