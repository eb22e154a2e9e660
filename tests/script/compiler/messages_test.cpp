/*
 * Checks the text of the compiler's message objects without running a compile. Each test builds an
 * error, hint or warning directly, sets its parameter and perhaps its position, and compares the
 * rendered string. ShortMessageToString gives the text of the code with the parameter filled in,
 * and MessageToString puts the kind, the module name and the row and column in front of it.
 */
#include <gtest/gtest.h>

#include "script/compiler/messages.h"

using namespace vesk::script;

TEST(CompilerMessages, LineFormat) {
    TPSPascalCompilerError e(ecSemicolonExpected);
    e.FModuleName = "A";
    // The arguments are the absolute position, the row and the column. The 100 does not show in
    // the text, only (12:5) does.
    e.SetCustomPos(100, 12, 5);
    EXPECT_EQ(e.MessageToString(), "[Error] A(12:5): Semicolon (';') expected");
    TPSPascalCompilerError noModule(ecUnknownIdentifier);
    noModule.FParam = "Foo";
    noModule.SetCustomPos(0, 1, 2);
    EXPECT_EQ(noModule.MessageToString(), "[Error] (1:2): Unknown identifier 'Foo'");
    TPSPascalCompilerHint h(ehVariableNotUsed);
    h.FParam = "X";
    // No position was set on this hint, so both row and column print as 0.
    EXPECT_EQ(h.MessageToString(), "[Hint] (0:0): Variable 'X' never used");
    TPSPascalCompilerWarning w(ewCalculationAlwaysEvaluatesTo);
    w.FParam = "True";
    EXPECT_EQ(w.MessageToString(), "[Warning] (0:0): Calculation always evaluates to True");
}

TEST(CompilerMessages, EveryErrorText) {
    // The index is the numeric value of the error code, so the order here must follow the enum: an
    // enumerator inserted in the middle shifts each text after it.
    const char* texts[] = {
        "Unknown identifier 'P'", "Identifier expected", "Comment error", "String error", "Char error",
        "Syntax error", "Unexpected end of file", "Semicolon (';') expected", "'BEGIN' expected",
        "period ('.') expected", "Duplicate identifier 'P'", "colon (':') expected", "Unknown type 'P'",
        "Closing parenthesis expected", "Type mismatch", "Internal error (P)", "Assignment expected",
        "'THEN' expected", "'DO' expected", "No result", "opening parenthesis ('(')expected",
        "comma (',') expected", "'TO' expected", "is ('=') expected", "'OF' expected",
        "Closing square bracket (']') expected", "Variable Expected", "String Expected", "'END' expected",
        "Label 'P' not set", "Not in a loop", "Invalid jump", "Opening square brackets ('[') expected",
        "Write-only property", "Read-only property", "Class type expected", "P", "Divide by Zero", "Math Error",
        "Unsatisfied Forward P", "Forward Parameter Mismatch", "Invalid number of parameters",
    };
    for (size_t i = 0; i < std::size(texts); ++i) {
        TPSPascalCompilerError e(static_cast<TPSPascalCompilerErrorType>(i));
        e.FParam = "P";
        EXPECT_EQ(e.ShortMessageToString(), texts[i]) << "code " << i;
    }
    // The table holds codes 0 to 41, so 42 is the first value without a text. A new error code at
    // the end needs a new row above and a higher number here.
    TPSPascalCompilerError unknown(static_cast<TPSPascalCompilerErrorType>(42));
    EXPECT_EQ(unknown.ShortMessageToString(), "Unknown error");
}

TEST(CompilerMessages, HintAndWarningTexts) {
    // The last row casts a number that no hint has, to reach the fallback text.
    struct {
        TPSPascalCompilerHintType kind;
        const char* text;
    } hints[] = {{ehVariableNotUsed, "Variable '50%s' never used"},
                 {ehFunctionNotUsed, "Function '50%s' never used"},
                 {ehCustomHint, "50%s"},
                 {static_cast<TPSPascalCompilerHintType>(3), "Unknown hint"}};
    for (auto& h : hints) {
        TPSPascalCompilerHint m(h.kind);
        m.FParam = "50%s"; // a per cent sign in the parameter is text, never a format
        EXPECT_EQ(m.ShortMessageToString(), h.text);
    }
    struct {
        TPSPascalCompilerWarningType kind;
        const char* text;
    } warnings[] = {{ewCalculationAlwaysEvaluatesTo, "Calculation always evaluates to 50%s"},
                    {ewIsNotNeeded, "50%s is not needed"},
                    {ewAbstractClass, "Abstract Class Construction"},
                    {ewCustomWarning, "50%s"},
                    {static_cast<TPSPascalCompilerWarningType>(4), "Unknown warning"}};
    for (auto& w : warnings) {
        TPSPascalCompilerWarning m(w.kind);
        m.FParam = "50%s";
        EXPECT_EQ(m.ShortMessageToString(), w.text);
    }
    // A custom error's text is the parameter alone, and here too the per cent signs must come
    // through as they are.
    TPSPascalCompilerError custom(ecCustomError);
    custom.FParam = "100% %d";
    EXPECT_EQ(custom.ShortMessageToString(), "100% %d");
}
