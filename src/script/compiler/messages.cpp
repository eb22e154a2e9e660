/*
 * Turns compiler errors, hints and warnings into readable text. MessageToString builds the common
 * frame of type, module and position, and takes the wording from ShortMessageToString, which picks
 * a text by the message's code and puts the parameter into it. The position is copied from the
 * parser beforehand by SetParserPos.
 */
#include "script/compiler/messages.h"

#include <array>
#include <string_view>

#include "script/compiler/lexer.h"

namespace vesk::script {

namespace {

// Replaces the one "%s" of a text by the parameter. The parameter is inserted as it
// stands, so a "%" inside it is never read as a format directive.
std::string FillParam(std::string_view text, const std::string& param) {
    std::string out(text);
    auto at = out.find("%s");
    // A text without the mark comes back unchanged and the parameter is dropped.
    if (at != std::string::npos) out.replace(at, 2, param);
    return out;
}

// Indexed by the numeric error code, so the order has to match the error enum. The empty text at
// index 36 holds its place so that "Divide by Zero" stays at 37. Too few texts would still compile
// and leave empty ones at the end.
constexpr std::array<std::string_view, 42> kErrorTexts = {
    "Unknown identifier '%s'", "Identifier expected", "Comment error", "String error", "Char error",
    "Syntax error", "Unexpected end of file", "Semicolon (';') expected", "'BEGIN' expected",
    "period ('.') expected", "Duplicate identifier '%s'", "colon (':') expected", "Unknown type '%s'",
    "Closing parenthesis expected", "Type mismatch", "Internal error (%s)", "Assignment expected",
    "'THEN' expected", "'DO' expected", "No result", "opening parenthesis ('(')expected", "comma (',') expected",
    "'TO' expected", "is ('=') expected", "'OF' expected", "Closing square bracket (']') expected",
    "Variable Expected", "String Expected", "'END' expected", "Label '%s' not set", "Not in a loop",
    "Invalid jump", "Opening square brackets ('[') expected", "Write-only property", "Read-only property",
    "Class type expected", "", "Divide by Zero", "Math Error", "Unsatisfied Forward %s",
    "Forward Parameter Mismatch", "Invalid number of parameters",
};

} // namespace

std::string TPSPascalCompilerMessage::MessageToString() const {
    // Module Main, row 3 and column 7 give "Main(3:7): " between the bracketed type and the text.
    return "[" + ErrorType() + "] " + FModuleName + "(" + std::to_string(FRow) + ":" + std::to_string(FCol) +
           "): " + ShortMessageToString();
}

// Takes the place of the parser's current token, so it has to be called before Next moves on.
void TPSPascalCompilerMessage::SetParserPos(const TPSPascalParser& Parser) {
    FPosition = Parser.CurrTokenPos();
    FRow = Parser.Row();
    FCol = Parser.Col();
}

std::string TPSPascalCompilerError::ShortMessageToString() const {
    // A custom error has its whole text in the parameter, so it is answered before the table is
    // used and a "%s" in it stays as it is.
    if (FError == ecCustomError) return FParam;
    // Guards the index below against codes past the last text.
    if (size_t(FError) >= kErrorTexts.size()) return "Unknown error";
    return FillParam(kErrorTexts[FError], FParam);
}

std::string TPSPascalCompilerHint::ShortMessageToString() const {
    switch (FHint) {
    case ehVariableNotUsed: return FillParam("Variable '%s' never used", FParam);
    case ehFunctionNotUsed: return FillParam("Function '%s' never used", FParam);
    case ehCustomHint: return FParam;
    }
    // Reached only by a value outside the cases above.
    return "Unknown hint";
}

std::string TPSPascalCompilerWarning::ShortMessageToString() const {
    switch (FWarning) {
    case ewCalculationAlwaysEvaluatesTo: return FillParam("Calculation always evaluates to %s", FParam);
    case ewIsNotNeeded: return FillParam("%s is not needed", FParam);
    // The one fixed text here: the parameter is not used.
    case ewAbstractClass: return "Abstract Class Construction";
    case ewCustomWarning: return FParam;
    }
    return "Unknown warning";
}

} // namespace vesk::script
