// Compile-time behaviour of the code generator: the exact bytes of small
// programs, and the errors that refuse a program.
#include <gtest/gtest.h>

#include "script/runtime/interp/ps_exec.h"
#include "script_host.h"

namespace {

using namespace vesk::ps;

// The body of the main procedure, read back through the loader.
std::string MainBody(const std::string& src)
{
    auto c = vesk::test::CompileProgram(src);
    EXPECT_TRUE(c.ok) << (c.messages.empty() ? "" : c.messages.front());
    TPSExec e;
    e.RegisterFunctionName("WRITELN", [](TPSExec*, TPSExternalProcRec*, TPSStack*, TPSStack*) { return true; },
                           nullptr, nullptr);
    if (!e.LoadData(c.container))
        return "<not loaded>";
    auto p = static_cast<TPSInternalProcRec*>(e.GetProcNo(e.MainProcNo()));
    return std::string(reinterpret_cast<const char*>(p->Data()), p->Length());
}

std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int x : b)
        s.push_back(static_cast<char>(x));
    return s;
}

TEST(Emission, ExactBytes)
{
    // LongInt is final type 11; Boolean 26.
    EXPECT_EQ(MainBody("begin end."), Bytes({9}));
    EXPECT_EQ(MainBody("label L; begin L: goto L; end."), Bytes({6, 0xFB, 0xFF, 0xFF, 0xFF, 9}));
    EXPECT_EQ(MainBody("var x, y: Integer; begin x := y + 1; end."),
              Bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,                       // opAssign x, y
                     1, 0, 0, 0, 0, 0, 0, 1, 11, 0, 0, 0, 1, 0, 0, 0,       // opCalc + x, (LongInt)1
                     9}));
    EXPECT_EQ(MainBody("var x, y: Integer; begin x := 1 + y; end."),
              Bytes({0, 0, 0, 0, 0, 0, 1, 11, 0, 0, 0, 1, 0, 0, 0,          // opAssign x, (LongInt)1
                     1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,                    // opCalc + x, y
                     9}));
    // y - x into x reads the destination: computed in a temporary first
    std::string sub = MainBody("var x, y: Integer; begin x := y - x; end.");
    ASSERT_GE(sub.size(), 5u);
    EXPECT_EQ(sub.substr(0, 5), Bytes({11, 11, 0, 0, 0}));
    // if without else: the flag jump skips exactly the then part
    std::string ifb = MainBody("var b: Boolean; begin if b then b := False; end.");
    const std::string thenPart = Bytes({0, 0, 0, 0, 0, 0, 1, 26, 0, 0, 0, 0, 9});
    ASSERT_GE(ifb.size(), thenPart.size() + 5);
    EXPECT_EQ(ifb.substr(ifb.size() - thenPart.size() - 5, 5), Bytes({18, 12, 0, 0, 0}));
}

TEST(Emission, BreakInsideCaseDropsTheCaseCells)
{
    // opPop opPop opGoto: the selector and flag cells of the case go before the jump
    std::string b = MainBody("var i: Integer; begin while True do case i of 1: break; end; end.");
    EXPECT_NE(b.find(Bytes({4, 4, 6})), std::string::npos);
}

struct ErrorCase {
    const char* name;
    const char* program;
    const char* message;
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, RefuseTheProgram)
{
    auto c = vesk::test::CompileProgram(GetParam().program);
    EXPECT_FALSE(c.ok);
    std::string all;
    for (auto& m : c.messages)
        all += m + "\n";
    EXPECT_NE(all.find(GetParam().message), std::string::npos) << all;
}

const ErrorCase kErrors[] = {
    {"BreakOutsideLoop", "begin break; end.", "Not in a loop"},
    {"GotoIntoLoopWrittenAfter",
     "label L; var i: Integer; begin while i < 1 do begin L: i := 1; end; goto L; end.", "Invalid jump"},
    {"GotoOutOfLoop", "label L; var i: Integer; begin while i < 1 do begin goto L; end; L: end.", "Invalid jump"},
    {"GotoIntoTry", "label L; begin goto L; try L: except end; end.", "Invalid jump"},
    {"GotoIntoWith",
     "type R = record a: Integer; end; label L; var r: R; begin goto L; with r do begin L: a := 1; end; end.",
     "Invalid jump"},
    {"VariantForVariable", "var v: Variant; begin for v := 1 to 2 do ; end.", "Type mismatch"},
    {"ConstantToVarParam", "procedure P(var x: Integer); begin end; begin P(1); end.", "Variable Expected"},
    {"LabelNeverSet", "label L; begin end.", "Label 'L' not set"},
    {"ConstantStatement", "const C = 5; begin C; end.", "Internal error (20)"},
    {"IntegerIntoString", "var s: AnsiString; begin s[1] := 5; end.", "Type mismatch"},
    {"ResultInMain", "begin Result := 1; end.", "Unknown identifier 'Result'"},
    {"TwoIndexesInOneBracket", "var a: array of Integer; begin a[1, 2] := 0; end.", "Closing square bracket"},
    {"EnumOrdering", "type T = (a, b); var x, y: T; c: Boolean; begin c := x < y; end.", "Type mismatch"},
    {"MinusString", "var i: Integer; begin i := -'abc'; end.", "Type mismatch"},
    {"AddressOfHostRoutine", "var i: Integer; begin i := @WriteLn; end.", "Unknown identifier 'WriteLn'"},
    {"SetElementOutOfRange", "var s: set of Byte; begin s := [1, 300]; end.", "Type mismatch"},
    {"SetElementNotConstant", "var s: set of Byte; i: Byte; begin s := [i]; end.", "Type mismatch"},
    {"ElseAfterDo", "var i: Integer; begin while i < 0 do else; end.", "Identifier expected"},
    {"ProcEndsWithPeriod", "procedure P; begin end. begin end.", "Semicolon (';') expected"},
    {"FunctionAsValueWithoutResult", "procedure P; begin end; var i: Integer; begin i := P; end.", "Type mismatch"},
    {"WrongArgumentCount", "procedure P(a: Integer); begin end; begin P(1, 2); end.",
     "Invalid number of parameters"},
    // Length takes a text, a character, an array or a Variant: anything else is refused at
    // the argument, not left to fail when it runs.
    {"LengthOfNumber", "var i: Integer; begin i := Length(5); end.", "(1:35): Type mismatch"},
    {"LengthOfReal", "var i: Integer; d: Double; begin i := Length(d); end.", "(1:46): Type mismatch"},
    {"LengthInRealExpression", "var d: Double; begin d := 1.5 + Length(2.5); end.", "(1:40): Type mismatch"},
};

INSTANTIATE_TEST_SUITE_P(Programs, Errors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Programs the compiler once took and that then computed a wrong value or failed when run:
// what they print.
struct RunCase {
    const char* name;
    const char* program;
    const char* out;
};

class Runs : public ::testing::TestWithParam<RunCase> {};

TEST_P(Runs, PrintWhatTheyCompute)
{
    auto c = vesk::test::CompileProgram(GetParam().program);
    ASSERT_TRUE(c.ok) << (c.messages.empty() ? "" : c.messages.front());
    const auto r = vesk::test::RunContainer(c.container);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, GetParam().out);
}

const RunCase kRuns[] = {
    // A constant operation with an Int64 operand folds as the run time computes it (the
    // second value of each line): a 32-bit value by an Int64 in 64 bits, a LongInt
    // compared with an Int64 whole, shifts and bitwise operators by the low 32 bits.
    {"FoldedIntegerByInt64",
     "var a: Integer; c: Cardinal; b: Int64;\n"
     "begin\n  a := 65535; c := 4294967295; b := 4294967297;\n"
     "  WriteLn(IntToStr(65535 div 4294967297) + ' ' + IntToStr(a div b));\n"
     "  WriteLn(IntToStr(65535 mod 4294967297) + ' ' + IntToStr(a mod b));\n"
     "  WriteLn(IntToStr(-65535 div 4294967297) + ' ' + IntToStr(-a div b));\n"
     "  WriteLn(IntToStr(4294967295 div 4294967297) + ' ' + IntToStr(c div b));\n"
     "  b := 4294967296;\n"
     "  WriteLn(IntToStr(4294967295 mod 4294967296) + ' ' + IntToStr(c mod b));\n"
     "  b := -4294967298;\n"
     "  WriteLn(IntToStr(65535 div -4294967298) + ' ' + IntToStr(a div b));\n"
     "  b := 4294967297; a := 1;\n"
     "  WriteLn(IntToStr(1 shl 4294967297) + ' ' + IntToStr(a shl b));\n"
     "  WriteLn(IntToStr(65535 and 4294967297) + ' ' + IntToStr(65535 and b));\n"
     "  if 1 < 4294967297 then WriteLn('less') else WriteLn('not less');\n"
     "  if a < b then WriteLn('less') else WriteLn('not less');\n"
     "  if 1 = 4294967297 then WriteLn('equal') else WriteLn('unequal');\n"
     "  if a = b then WriteLn('equal') else WriteLn('unequal');\n"
     "end.",
     "0 0\n65535 65535\n0 0\n0 0\n4294967295 4294967295\n0 0\n2 2\n1 1\nless\nless\nunequal\nunequal\n"},
    // Length of a one-character literal (a Char) or of a character counts a text of one,
    // in an integer or a real expression.
    {"LengthOfCharacters",
     "var i: Integer; d: Double; ch: Char; w: WideChar;\n"
     "begin\n  ch := 'x'; w := #$3042;\n"
     "  i := Length('a'); d := 1.5 + Length('a'); WriteLn(IntToStr(i) + ' ' + FloatToStr(d));\n"
     "  d := Length(ch) * 2.5 + Length(w) + Length('') + Length('abc'); WriteLn(FloatToStr(d));\n"
     "end.",
     "1 2.500000000000\n6.500000000000\n"},
    // An integer's `not` in a real expression is the integer's, then made a real (as an
    // integer sum there is); a Boolean's stays one.
    {"IntegerNotInRealExpression",
     "var i: Integer; b: Byte; d: Double; s: Single; c: Currency; f: Boolean;\n"
     "begin\n  i := 3; b := 3; f := False;\n"
     "  d := (not i) + 1.5; WriteLn(FloatToStr(d));\n"
     "  d := 1.5 * not i; WriteLn(FloatToStr(d));\n"
     "  d := not b; s := not i; c := not i; WriteLn(FloatToStr(d) + ' ' + FloatToStr(s) + ' ' + FloatToStr(c));\n"
     "  f := not f; if f then WriteLn('true');\n"
     "end.",
     "-2.500000000000\n-6.000000000000\n252.000000000000 -4.000000000000 -4.000000000000\ntrue\n"},
};

INSTANTIATE_TEST_SUITE_P(Programs, Runs, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Errors, DeepNestingIsAnErrorNotACrash)
{
    std::string stmts = "begin ";
    for (int i = 0; i < 5000; ++i)
        stmts += "begin ";
    for (int i = 0; i < 5000; ++i)
        stmts += "end; ";
    stmts += "end.";
    auto a = vesk::test::CompileProgram(stmts);
    EXPECT_FALSE(a.ok);
    ASSERT_FALSE(a.messages.empty());
    EXPECT_NE(a.messages.back().find("nested too deeply"), std::string::npos) << a.messages.back();

    std::string expr = "var i: Integer; begin i := ";
    expr += std::string(5000, '(') + "1" + std::string(5000, ')') + "; end.";
    auto b = vesk::test::CompileProgram(expr);
    EXPECT_FALSE(b.ok);
    ASSERT_FALSE(b.messages.empty());
    EXPECT_NE(b.messages.back().find("nested too deeply"), std::string::npos) << b.messages.back();

    std::string chain = "var i: Integer; begin i := 1";
    for (int k = 0; k < 50000; ++k)
        chain += " + i";
    chain += "; end.";
    auto d = vesk::test::CompileProgram(chain);
    EXPECT_FALSE(d.ok);
    ASSERT_FALSE(d.messages.empty());
    EXPECT_NE(d.messages.back().find("nested too deeply"), std::string::npos) << d.messages.back();

    std::string labels = "var i: Integer; begin case i of 0";
    for (int k = 1; k < 50000; ++k)
        labels += "," + std::to_string(k);
    labels += ": i := 1; end; end.";
    EXPECT_FALSE(vesk::test::CompileProgram(labels).ok);

    // just inside the limits compiles and runs
    std::string deep = "var i: Integer; begin i := 0; ";
    for (int k = 0; k < 900; ++k)
        deep += "begin ";
    deep += "i := 1" + std::string(" + 1", 0);
    for (int k = 0; k < 900; ++k)
        deep += " end";
    deep += "; WriteLn(IntToStr(i)); end.";
    auto e = vesk::test::CompileProgram(deep);
    ASSERT_TRUE(e.ok) << (e.messages.empty() ? "" : e.messages.back());
    EXPECT_EQ(vesk::test::RunContainer(e.container).out, "1\n");

    // a flat chain of operators is not nesting: thousands of them compile and run
    std::string flat = "var i, n: Integer; begin n := 1; i := 0";
    for (int k = 0; k < 3900; ++k)
        flat += k % 2 ? " + n" : " - n * 2";
    flat += "; WriteLn(IntToStr(i)); end.";
    auto f = vesk::test::CompileProgram(flat);
    ASSERT_TRUE(f.ok) << (f.messages.empty() ? "" : f.messages.back());
    EXPECT_EQ(vesk::test::RunContainer(f.container).out, "-1950\n");

    std::string ifs = "var i: Integer; begin ";
    for (int k = 0; k < 5000; ++k)
        ifs += "if i = 0 then ";
    ifs += "i := 1; end.";
    EXPECT_FALSE(vesk::test::CompileProgram(ifs).ok);
}

} // namespace
