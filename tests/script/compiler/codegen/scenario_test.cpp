// The program shape the scenario translator produces: a var/label header with
// long comma-separated label lists, a _GOLABEL_ dispatch of nested ifs with
// gotos, and one label plus a passlabel/echo line per text line.
#include <gtest/gtest.h>

#include "script/runtime/interp/ps_exec.h"
#include "script/runtime/values/ps_types.h"
#include "script_host.h"

namespace {

using namespace vesk::ps;

std::string ScenarioProgram(int lines)
{
    std::vector<std::string> names;
    for (int n = lines; n >= 1; --n)
        names.push_back("AL_" + std::to_string(n));
    // the name list runs from the last line to the first
    std::vector<std::string> list(names.rbegin(), names.rend());
    std::string p = "var\n_CGACCEPT_:Boolean;\n_GOLABEL_:String;\nlabel\n";
    std::vector<std::string> chunks;
    for (size_t i = 0; i < list.size(); i += 101) {
        std::string line;
        for (size_t k = i; k < std::min(list.size(), i + 101); ++k)
            line += (k > i ? "," : "") + list[k];
        chunks.push_back(line + (i == 0 ? ";" : ","));
    }
    for (size_t i = chunks.size(); i-- > 0;)
        p += chunks[i] + "\n";
    p += "begin\ninternalinit();\nif (Copy(_GOLABEL_,1,2) = 'AL') then begin\n";
    for (int k = 1; k <= lines; ++k)
        p += "  if (_GOLABEL_ = 'AL_" + std::to_string(k) + "') then goto AL_" + std::to_string(k) + ";\n";
    p += "end;\n";
    for (const auto& n : names)
        p += n + ":\npasslabel('" + n + "'); echo('text of " + n + "');\n";
    p += "end.\n";
    return p;
}

struct Trace {
    std::u16string start;
    std::vector<std::string> passed;
    int echoes = 0;
};
Trace* gTrace = nullptr;

bool InternalInit(TPSExec*, TPSExternalProcRec*, TPSStack* Global, TPSStack*)
{
    Global->SetUnicodeString(1, gTrace->start); // _GOLABEL_
    return true;
}
bool PassLabel(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack* S)
{
    gTrace->passed.push_back(Utf16ToUtf8(S->GetUnicodeString(-1)));
    return true;
}
bool Echo(TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*)
{
    ++gTrace->echoes;
    return true;
}

TEST(ScenarioShape, DispatchReachesEveryOneOf20000Labels)
{
    const int lines = 20000;
    auto c = vesk::test::CompileProgram(
        ScenarioProgram(lines),
        {"procedure internalinit;", "procedure passlabel(const s: String);", "procedure echo(const s: String);"});
    ASSERT_TRUE(c.ok) << (c.messages.empty() ? "" : c.messages.front());
    struct Case { const char16_t* start; const char* first; int echoes; };
    const Case cases[] = {
        {u"AL_20000", "AL_20000", 20000}, // the last goto line of the dispatch: the first text line
        {u"AL_1", "AL_1", 1},             // the last label of the program
        {u"AL_777", "AL_777", 777},
        {u"", "AL_20000", 20000},         // no start label: falls through the dispatch
    };
    for (const Case& k : cases) {
        Trace t;
        t.start = k.start;
        gTrace = &t;
        auto r = vesk::test::RunContainer(c.container, [](TPSExec& e) {
            e.RegisterFunctionName("INTERNALINIT", InternalInit, nullptr, nullptr);
            e.RegisterFunctionName("PASSLABEL", PassLabel, nullptr, nullptr);
            e.RegisterFunctionName("ECHO", Echo, nullptr, nullptr);
        });
        gTrace = nullptr;
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(t.echoes, k.echoes);
        ASSERT_FALSE(t.passed.empty());
        EXPECT_EQ(t.passed.front(), k.first);
        EXPECT_EQ(t.passed.back(), "AL_1");
    }
}

} // namespace
