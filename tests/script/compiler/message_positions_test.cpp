// Where the compiler's messages point: at the operator of a failed fold, at the
// goto of an invalid jump, at the literal that does not fit, and never at (0:0).
#include <gtest/gtest.h>

#include "test_helpers.h"

using namespace vesk::script;

namespace {

struct PositionCase {
    const char* name;
    const char* body; // statements of the main block, which starts on row 3
    const char* message;
};

class MessagePositions : public ::testing::TestWithParam<PositionCase> {};

TEST_P(MessagePositions, FirstErrorSitsWhereTheFaultIs)
{
    const std::string program = "var i: Integer; b: Boolean; s: String; c: Char; e: Extended;\n"
                                "label L;\n"
                                "begin\n" + std::string(GetParam().body) + "\nend.";
    TPSPascalCompiler comp;
    EXPECT_FALSE(comp.Compile(program));
    const auto msgs = test::Messages(comp);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs[0], GetParam().message) << test::Joined(comp);
    for (const auto& m : msgs)
        EXPECT_EQ(m.find("(0:0)"), std::string::npos) << m;
}

const PositionCase kPositions[] = {
    // a value that does not fit its destination: at its operator, folded or not
    {"ExtendedIntoInteger", "  i := 1.5 * 2;", "[Error] (4:12): Type mismatch"},
    {"ExtendedVariableIntoInteger", "  i := e * 2;", "[Error] (4:10): Type mismatch"},
    {"MinusOfText", "  s := -'abc';", "[Error] (4:8): Type mismatch"},
    {"NotOfReal", "  b := not 1.5;", "[Error] (4:8): Type mismatch"},
    // Ord's cast is made after its ")"; Succ and Pred judge the operand at the ")"
    {"OrdOfBoolean", "  i := Ord(True);", "[Error] (4:17): Type mismatch"},
    {"SuccOfReal", "  i := Succ(1.5);", "[Error] (4:16): Type mismatch"},
    {"PredOfText", "  s := Pred(s);", "[Error] (4:14): Type mismatch"},
    {"LiteralBeyond64Bits", "  i := 99999999999999999999;", "[Error] (4:8): Integer constant out of range"},
    {"HexLiteralBeyond64Bits", "  i := $1FFFFFFFFFFFFFFFF;", "[Error] (4:8): Integer constant out of range"},
    {"GotoOutOfLoop", "  while i < 1 do\n  begin\n    goto L;\n  end;\n  L: i := 2;",
     "[Error] (6:5): Invalid jump"},
    {"GotoIntoTry", "  goto L;\n  try\n    L: i := 1;\n  except\n  end;", "[Error] (4:3): Invalid jump"},
    // a field selector on what has no fields: at the name after the period
    {"FieldOfInteger", "  i := i.Count;", "[Error] (4:10): Semicolon (';') expected"},
    {"FieldOfTextAssigned", "  s.Text := s;", "[Error] (4:5): Semicolon (';') expected"},
    {"FieldOfCharInSum", "  i := 1 + c .  Code;", "[Error] (4:17): Semicolon (';') expected"},
};

INSTANTIATE_TEST_SUITE_P(Faults, MessagePositions, ::testing::ValuesIn(kPositions),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
