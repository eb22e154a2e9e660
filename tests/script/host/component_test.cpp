/*
 * Takes script text through the host component's life: compile, store the compiled container, load
 * it into another component, execute, and report errors. Handlers must be in place before the
 * compile or load that calls them, because host routines are registered from inside those
 * callbacks. Most checks look at what the script handed to its echo routine and at counters bumped
 * by the callbacks. The rest feed in mismatched declarations, altered data or calls made in the
 * wrong state and expect a refusal.
 */
#include <gtest/gtest.h>

#include "host_fixture.h"

using namespace vesk::script;
using namespace vesk::ps;
using vesk::test::EchoHost;

namespace {

// Non-ASCII on purpose: the five characters are 15 bytes in UTF-8 but five UTF-16 units, so a
// handler given unconverted bytes would fail the comparison.
const char* kHello = "begin echo('こんにちは'); end.";

TEST(ScriptHost, FreshCompileReachesTypedHandlerWithUtf16)
{
    EchoHost h(kHello);
    int imports = 0;
    h.ps.OnExecImport = [&](TPSScript*, TPSExec*) { ++imports; };
    // A host that had tried a cached load clears its import handler before compiling.
    h.ps.OnExecImport = nullptr;
    ASSERT_EQ(h.Run(), "");
    EXPECT_EQ(h.compiles, 1);
    EXPECT_EQ(imports, 0);
    ASSERT_EQ(h.out.size(), 1u);
    EXPECT_EQ(h.out[0], u"こんにちは");
}

TEST(ScriptHost, StoredContainerRunsOnNewHostThroughExecImport)
{
    EchoHost first(kHello);
    ASSERT_EQ(first.Run(), "");
    std::string data;
    // A container exists only after a successful compile; on a fresh component this call throws,
    // as ComponentStateErrors checks.
    first.ps.GetCompiled(data);

    TPSScript second;
    std::vector<std::u16string> out;
    int imports = 0, compiles = 0;
    second.OnCompile = [&](TPSScript*) { ++compiles; };
    // Must be set before SetCompiled: the import callback fires during the load, which is why the
    // count is already 1 before the first Execute.
    second.OnExecImport = [&](TPSScript*, TPSExec* se) {
        ++imports;
        EXPECT_TRUE(RegisterHostHandler(*se, "procedure echo(s: string);",
                                        std::function<void(std::u16string)>([&](std::u16string s) { out.push_back(s); })));
    };
    second.SetCompiled(data);
    EXPECT_EQ(imports, 1);
    ASSERT_TRUE(second.Execute()) << second.ExecErrorToString();
    ASSERT_TRUE(second.Execute()); // twice in a row runs twice
    EXPECT_EQ(compiles, 0);
    EXPECT_EQ(imports, 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], u"こんにちは");
}

TEST(ScriptHost, MismatchedHandlerIsRefusedAtRegistration)
{
    // The handlers have different C++ types, so each is hidden behind one common closure type;
    // decl is kept beside it for the failure message.
    struct Case {
        const char* decl;
        std::function<bool(TPSExec&)> reg;
    };
    // Keeps the handler's exact type until RegisterHostHandler sees it, since the refusal depends
    // on comparing that type with the declaration.
    auto reg = [](const char* decl, auto fn) {
        return [decl, fn](TPSExec& e) { return RegisterHostHandler(e, decl, fn); };
    };
    // In order: integer for string, const reference for var, missing result, Double for Integer,
    // one parameter where "a, b: Word" declares two, wrong array element, and an unknown type
    // name.
    const Case cases[] = {
        {"procedure echo(s: string);", reg("procedure echo(s: string);", std::function<void(std::int32_t)>())},
        {"procedure echo(var s: string);",
         reg("procedure echo(var s: string);", std::function<void(const std::u16string&)>())},
        {"function f: Integer;", reg("function f: Integer;", std::function<void()>())},
        {"function f: Integer;", reg("function f: Integer;", std::function<double()>())},
        {"procedure p(a, b: Word);", reg("procedure p(a, b: Word);", std::function<void(std::uint16_t)>())},
        {"procedure p(a: array of string);",
         reg("procedure p(a: array of string);", std::function<void(std::vector<std::int32_t>)>())},
        {"procedure p(a: TUnknown);", reg("procedure p(a: TUnknown);", std::function<void(std::int32_t)>())},
    };
    for (const auto& c : cases) {
        // A new executer for each case, so that no registration can influence the next one.
        TPSDebugExec e;
        EXPECT_FALSE(c.reg(e)) << c.decl;
    }
    // Through the component: refused, and the compile fails rather than running without it.
    TPSScript ps;
    ps.Script() = {kHello};
    // Starts true, so the false expected below proves that the callback ran and AddMethodEx
    // refused.
    bool added = true;
    ps.OnCompile = [&](TPSScript* s) {
        added = s->AddMethodEx("procedure echo(s: string);", std::function<void(std::string)>([](std::string) {}));
    };
    EXPECT_FALSE(ps.Compile());
    EXPECT_FALSE(added);
}

TEST(ScriptHost, AlteredImportDeclarationIsRefusedAtLoad)
{
    EchoHost first(kHello);
    ASSERT_EQ(first.Run(), "");
    std::string data;
    first.ps.GetCompiled(data);
    // The import record: name "ECHO", u32 length 2, result flag 0, var flag 0.
    const std::string rec = std::string("ECHO") + std::string("\x02\0\0\0\0\0", 6);
    // Searched by content, as the offset depends on the rest of the container. The pattern is 4 +
    // 6 = 10 bytes, so the var flag sits at offset 9.
    const auto at = data.find(rec);
    ASSERT_NE(at, std::string::npos);
    data[at + rec.size() - 1] = '\1'; // now claims a var parameter

    TPSScript second;
    bool called = false;
    second.OnExecImport = [&](TPSScript*, TPSExec* se) {
        RegisterHostHandler(*se, "procedure echo(s: string);",
                            std::function<void(std::u16string)>([&](std::u16string) { called = true; }));
    };
    // The load itself has to throw; the reason is then read from the component, which keeps the
    // error code after the exception.
    try {
        second.SetCompiled(data);
        FAIL() << "loaded";
    } catch (const EPSScriptError& e) {
        EXPECT_EQ(second.ExecErrorCode(), erCannotImport);
    }
    EXPECT_FALSE(called);
}

TEST(ScriptHost, ComponentStateErrors)
{
    TPSScript ps;
    std::string data;
    EXPECT_THROW(ps.GetCompiled(data), EPSScriptError);
    EXPECT_THROW(ps.Stop(), EPSScriptError);
    // Registration outside a compile registers nothing.
    EXPECT_FALSE(ps.AddMethodEx("procedure x;", std::function<void()>([] {})));
    EXPECT_THROW(ps.SetCompiled("garbage"), EPSScriptError);

    // Unknown unit in a uses clause.
    ps.Script() = {"uses Foo; begin end."};
    ASSERT_FALSE(ps.Compile());
    ASSERT_GE(ps.CompilerMessageCount(), 1u);
    // The script spells the unit Foo, but the message carries the name in upper case.
    EXPECT_NE(ps.CompilerErrorToStr(0).find("Unknown identifier 'FOO'"), std::string::npos) << ps.CompilerErrorToStr(0);
    // A failed compile leaves registration open.
    EXPECT_TRUE(ps.CanAdd());
}


// No C++ signature is matched here: the handler receives cells holding an address and a type, and
// reads or writes them through the typed helpers.
TEST(ScriptHost, DeclaredHandlerSeesCheckedCells)
{
    EchoHost h("var n: Integer; a: array of string; begin SetArrayLength(a, 2); a[0] := 'x'; a[1] := 'yz';\n"
               "  echo(IntToStr(pick(a, n))); echo(IntToStr(n)); end.");
    // Keeps the fixture's own callback so that it still runs first; replacing it outright would
    // lose the echo registration.
    auto base = h.ps.OnCompile;
    std::size_t seenCount = 0;
    h.ps.OnCompile = [&](TPSScript* s) {
        base(s);
        EXPECT_TRUE(s->AddDeclaredMethodEx("function pick(items: array of string; var n: Integer): Word;",
                                           [&](TPSHostCall& c) {
                                               const auto* arr = c.Cells[0].aType;
                                               seenCount = static_cast<std::size_t>(
                                                   PSDynArrayGetLength(c.Cells[0].Dta, arr));
                                               bool ok = true;
                                               // The cell of a var parameter leads to the script's
                                               // own variable, so n holds 41 when the second echo
                                               // runs.
                                               PSSetInt(c.Cells[1].Dta, c.Cells[1].aType, ok, 41);
                                               PSSetUInt(c.Result.Dta, c.Result.aType, ok, 7);
                                           }));
    };
    ASSERT_EQ(h.Run(), "");
    EXPECT_EQ(seenCount, 2u);
    ASSERT_EQ(h.out.size(), 2u);
    EXPECT_EQ(h.out[0], u"7");
    EXPECT_EQ(h.out[1], u"41");
}

} // namespace

namespace {

// A run-time error names the row of the statement that failed, not of the next one.
TEST(ScriptHost, RunTimeErrorNamesTheFailingRow)
{
    vesk::test::EchoHost h("var a, b: Integer;\nbegin\n  b := 0;\n  a := 10 div b;\n  echo('never');\nend.");
    // rfind limited to position 0 is a prefix test: the failure must come from running, not
    // compiling.
    EXPECT_EQ(h.Run().rfind("run: ", 0), 0u);
    EXPECT_EQ(h.ps.ExecErrorRow(), 4u);
    EXPECT_TRUE(h.out.empty());
}

} // namespace
