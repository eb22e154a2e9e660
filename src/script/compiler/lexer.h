// Lexer of the script language: turns the 8-bit program text into tokens, one at a
// time, keeping the row and column of each for messages and the debug stream.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vesk::script {

enum TPSPasToken : uint8_t {
    CSTI_EOF, CSTIINT_Comment, CSTIINT_WhiteSpace, CSTI_Identifier, CSTI_SemiColon, CSTI_Comma, CSTI_Period,
    CSTI_Colon, CSTI_OpenRound, CSTI_CloseRound, CSTI_OpenBlock, CSTI_CloseBlock, CSTI_Assignment, CSTI_Equal,
    CSTI_NotEqual, CSTI_Greater, CSTI_GreaterEqual, CSTI_Less, CSTI_LessEqual, CSTI_Plus, CSTI_Minus, CSTI_Divide,
    CSTI_Multiply, CSTI_Integer, CSTI_Real, CSTI_String, CSTI_Char, CSTI_HexInt, CSTI_AddressOf, CSTI_Dereference,
    CSTI_TwoDots,
    CSTII_and, CSTII_array, CSTII_begin, CSTII_case, CSTII_const, CSTII_div, CSTII_do, CSTII_downto, CSTII_else,
    CSTII_end, CSTII_for, CSTII_function, CSTII_if, CSTII_in, CSTII_mod, CSTII_not, CSTII_of, CSTII_or,
    CSTII_procedure, CSTII_program, CSTII_repeat, CSTII_record, CSTII_set, CSTII_shl, CSTII_shr, CSTII_then,
    CSTII_to, CSTII_type, CSTII_until, CSTII_uses, CSTII_var, CSTII_while, CSTII_with, CSTII_xor, CSTII_exit,
    CSTII_class, CSTII_constructor, CSTII_destructor, CSTII_inherited, CSTII_private, CSTII_public,
    CSTII_published, CSTII_protected, CSTII_property, CSTII_virtual, CSTII_override, CSTII_As, CSTII_Is,
    CSTII_Unit, CSTII_Try, CSTII_Except, CSTII_Finally, CSTII_External, CSTII_Forward, CSTII_Export, CSTII_Label,
    CSTII_Goto, CSTII_Chr, CSTII_Ord, CSTII_Interface, CSTII_Implementation, CSTII_initialization,
    CSTII_finalization, CSTII_out, CSTII_nil
};

enum TPSParserErrorKind : uint8_t { iNoError, iCommentError, iStringError, iCharError, iSyntaxError };

class TPSPascalParser;
using TPSParserErrorEvent = std::function<void(TPSPascalParser& Parser, TPSParserErrorKind Kind)>;

class TPSPascalParser {
public:
    TPSPascalParser() = default;
    // The text view may point into the parser itself: no copies.
    TPSPascalParser(const TPSPascalParser&) = delete;
    TPSPascalParser& operator=(const TPSPascalParser&) = delete;
    virtual ~TPSPascalParser() = default;

    // Moves to the next token the caller wants to see; stays at CSTI_EOF at the end.
    virtual void Next();
    // Stores the text and makes its first token current.
    virtual void SetText(const std::string& Data);
    // The same, reading Data where it lies: it must outlive the scan. A long story's
    // program is megabytes, and a copy of it is that much fresh memory.
    void SetTextRef(const std::string& Data);
    // Forgets a text given by SetTextRef, keeping the position and token; Next then
    // answers CSTI_EOF.
    void DropTextRef();

    uint32_t GetCol() const { return FRealPosition - FLastEnterPos + 1; }
    const std::string& GetToken() const { return FToken; }
    const std::string& OriginalToken() const { return FOriginalIsToken ? FToken : FOriginalToken; }
    uint32_t CurrTokenPos() const { return FRealPosition; }
    TPSPasToken CurrTokenID() const { return FTokenId; }
    uint32_t Row() const { return FRow; }
    uint32_t Col() const { return GetCol(); }

    bool EnableComments = false;
    bool EnableWhitespaces = false;
    TPSParserErrorEvent OnParserError;

private:
    unsigned char At(size_t i) const { return i < FEnd ? static_cast<unsigned char>(FData[i]) : 0; }
    TPSParserErrorKind ParseToken(size_t start, TPSPasToken& kind, size_t& len, uint32_t& row, uint32_t& lastEnter);

    void Start(std::string_view Data);

    std::string FOwnedData; // the text when SetText copied it
    std::string_view FData;
    size_t FEnd = 0; // first NUL byte or the text's length: the text ends there
    uint32_t FLastEnterPos = 0;
    uint32_t FRow = 1;
    uint32_t FRealPosition = 0;
    uint32_t FTokenLength = 0;
    TPSPasToken FTokenId = CSTI_EOF;
    std::string FToken;
    std::string FOriginalToken;
    bool FOriginalIsToken = false; // OriginalToken is FToken (all but identifiers)
};

// Reserved-word lookup on an upper-case word; CSTI_Identifier when it is none.
TPSPasToken LookupReservedWord(const std::string& upperWord);

} // namespace vesk::script
