// Compiler messages: errors, hints and warnings with a kind, a parameter and a place.
#pragma once
#include <cstdint>
#include <string>

namespace vesk::script {

// Holds what the compiler reports to the user as objects with a common abstract base. The base
// carries the place, module name and parameter, while each subclass adds its own code enum and
// supplies the kind word and the short text. MessageToString joins these into one line, so it
// depends on the subclass overrides. A message gets its place from the parser through
// SetParserPos, and SetCustomPos can then move it to another spot.
class TPSPascalParser;

// TPSBlockCompiler::Error and ErrorAt take this code as a plain int and cast it back without a
// range check, so callers must pass one of these enumerators.
enum TPSPascalCompilerErrorType : uint8_t {
    ecUnknownIdentifier, ecIdentifierExpected, ecCommentError, ecStringError, ecCharError, ecSyntaxError,
    ecUnexpectedEndOfFile, ecSemicolonExpected, ecBeginExpected, ecPeriodExpected, ecDuplicateIdentifier,
    ecColonExpected, ecUnknownType, ecCloseRoundExpected, ecTypeMismatch, ecInternalError, ecAssignmentExpected,
    ecThenExpected, ecDoExpected, ecNoResult, ecOpenRoundExpected, ecCommaExpected, ecToExpected, ecIsExpected,
    ecOfExpected, ecCloseBlockExpected, ecVariableExpected, ecStringExpected, ecEndExpected, ecUnSetLabel,
    ecNotInLoop, ecInvalidJump, ecOpenBlockExpected, ecWriteOnlyProperty, ecReadOnlyProperty, ecClassTypeExpected,
    ecCustomError, ecDivideByZero, ecMathError, ecUnsatisfiedForward, ecForwardParameterMismatch,
    ecInvalidnumberOfParameters
};
enum TPSPascalCompilerHintType : uint8_t { ehVariableNotUsed, ehFunctionNotUsed, ehCustomHint };
enum TPSPascalCompilerWarningType : uint8_t {
    ewCalculationAlwaysEvaluatesTo, ewIsNotNeeded, ewAbstractClass, ewCustomWarning
};

class TPSPascalCompilerMessage {
public:
    virtual ~TPSPascalCompilerMessage() = default;
    virtual std::string ErrorType() const = 0;
    virtual std::string ShortMessageToString() const = 0;
    // "[Kind] module(row:col): text"
    virtual std::string MessageToString() const;

    void SetParserPos(const TPSPascalParser& Parser);
    // Replaces offset, row and column together, so they keep describing one spot; the module name
    // and parameter stay as they were.
    void SetCustomPos(uint32_t Pos, uint32_t Row, uint32_t Col) {
        FPosition = Pos;
        FRow = Row;
        FCol = Col;
    }

    // Row 0 is the value before a place is set; ErrorAt likewise reads row 0 on a node as "no
    // place".
    uint32_t FRow = 0;
    uint32_t FCol = 0;
    std::string FModuleName;
    std::string FParam;
    uint32_t FPosition = 0;
};

class TPSPascalCompilerError : public TPSPascalCompilerMessage {
public:
    explicit TPSPascalCompilerError(TPSPascalCompilerErrorType e) : FError(e) {}
    std::string ErrorType() const override { return "Error"; }
    std::string ShortMessageToString() const override;
    TPSPascalCompilerErrorType FError;
};

class TPSPascalCompilerHint : public TPSPascalCompilerMessage {
public:
    explicit TPSPascalCompilerHint(TPSPascalCompilerHintType h) : FHint(h) {}
    std::string ErrorType() const override { return "Hint"; }
    std::string ShortMessageToString() const override;
    TPSPascalCompilerHintType FHint;
};

class TPSPascalCompilerWarning : public TPSPascalCompilerMessage {
public:
    explicit TPSPascalCompilerWarning(TPSPascalCompilerWarningType w) : FWarning(w) {}
    std::string ErrorType() const override { return "Warning"; }
    std::string ShortMessageToString() const override;
    TPSPascalCompilerWarningType FWarning;
};

} // namespace vesk::script
