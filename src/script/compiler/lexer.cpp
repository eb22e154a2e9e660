/*
 * Scans script text held in a string view, one token per call of Next. SetText and SetTextRef both
 * go through Start, which resets the position and at once makes the first token current, so an
 * error handler has to be set before the text. Next steps over the previous token, lets ParseToken
 * measure the following one without touching any member, and only then commits position, row and
 * text. Names leave ParseToken as plain identifiers; Next upper-cases them and looks them up in a
 * table of reserved words indexed by first letter.
 */
#include "script/compiler/lexer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "script/compiler/ps_base.h"

namespace vesk::script {

namespace {

// Words are stored in upper case, so a lookup has to be given upper-cased text.
struct ReservedWord {
    std::string_view word;
    TPSPasToken token;
};

// Sorted by byte order so that it can be searched by halving.
constexpr ReservedWord kReserved[] = {
    {"AND", CSTII_and}, {"ARRAY", CSTII_array}, {"AS", CSTII_As}, {"BEGIN", CSTII_begin},
    {"CASE", CSTII_case}, {"CHR", CSTII_Chr}, {"CLASS", CSTII_class}, {"CONST", CSTII_const},
    {"CONSTRUCTOR", CSTII_constructor}, {"DESTRUCTOR", CSTII_destructor}, {"DIV", CSTII_div}, {"DO", CSTII_do},
    {"DOWNTO", CSTII_downto}, {"ELSE", CSTII_else}, {"END", CSTII_end}, {"EXCEPT", CSTII_Except},
    {"EXIT", CSTII_exit}, {"EXPORT", CSTII_Export}, {"EXTERNAL", CSTII_External},
    {"FINALIZATION", CSTII_finalization}, {"FINALLY", CSTII_Finally}, {"FOR", CSTII_for},
    {"FORWARD", CSTII_Forward}, {"FUNCTION", CSTII_function}, {"GOTO", CSTII_Goto}, {"IF", CSTII_if},
    {"IMPLEMENTATION", CSTII_Implementation}, {"IN", CSTII_in}, {"INHERITED", CSTII_inherited},
    {"INITIALIZATION", CSTII_initialization}, {"INTERFACE", CSTII_Interface}, {"IS", CSTII_Is},
    {"LABEL", CSTII_Label}, {"MOD", CSTII_mod}, {"NIL", CSTII_nil}, {"NOT", CSTII_not}, {"OF", CSTII_of},
    {"OR", CSTII_or}, {"ORD", CSTII_Ord}, {"OUT", CSTII_out}, {"OVERRIDE", CSTII_override},
    {"PRIVATE", CSTII_private}, {"PROCEDURE", CSTII_procedure}, {"PROGRAM", CSTII_program},
    {"PROPERTY", CSTII_property}, {"PROTECTED", CSTII_protected}, {"PUBLIC", CSTII_public},
    {"PUBLISHED", CSTII_published}, {"RECORD", CSTII_record}, {"REPEAT", CSTII_repeat}, {"SET", CSTII_set},
    {"SHL", CSTII_shl}, {"SHR", CSTII_shr}, {"THEN", CSTII_then}, {"TO", CSTII_to}, {"TRY", CSTII_Try},
    {"TYPE", CSTII_type}, {"UNIT", CSTII_Unit}, {"UNTIL", CSTII_until}, {"USES", CSTII_uses}, {"VAR", CSTII_var},
    {"VIRTUAL", CSTII_virtual}, {"WHILE", CSTII_while}, {"WITH", CSTII_with}, {"XOR", CSTII_xor},
};
// A word added to or removed from the table needs this count changed too. LetterRanges keeps its
// indexes in uint8_t, which leaves room for up to 255 words.
static_assert(std::size(kReserved) == 65);

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// The underscore counts as a letter: it may open a name, and it makes #13_ a char error.
bool IsAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(unsigned char c) { return IsAlpha(c) || IsDigit(c); }

} // namespace

namespace {
// The reserved words by first letter: [first, last) in kReserved, which is sorted.
struct LetterRanges {
    // One entry more than there are letters, so that the range of Z also has an end at start[26],
    // which is 65.
    std::array<uint8_t, 27> start{};
    constexpr LetterRanges() {
        size_t k = 0;
        for (int l = 0; l <= 26; ++l) {
            while (k < std::size(kReserved) && kReserved[k].word[0] - 'A' < l) ++k;
            start[size_t(l)] = uint8_t(k);
        }
    }
};
constexpr LetterRanges kLetters;

// Every identifier of a program comes here: only the few words of its first letter are compared.
TPSPasToken LookupReserved(std::string_view w) {
    // Names opening with an underscore end here, which also keeps the index below within 0..25.
    if (w.empty() || w[0] < 'A' || w[0] > 'Z') return CSTI_Identifier;
    const size_t l = size_t(w[0] - 'A');
    for (size_t k = kLetters.start[l]; k < kLetters.start[l + 1]; ++k)
        if (kReserved[k].word == w) return kReserved[k].token;
    return CSTI_Identifier;
}
// The longest reserved word ("IMPLEMENTATION", "INITIALIZATION"): a longer name is none.
constexpr size_t kLongestReserved = 14;
} // namespace

TPSPasToken LookupReservedWord(const std::string& upperWord) {
    std::string_view w(upperWord);
    // The cut cannot change the answer, since no reserved word is longer than 14 characters.
    if (w.size() > 255) w = w.substr(0, 255);
    return LookupReserved(w);
}

// Scans the token at `start`. Row bookkeeping goes to row/lastEnter, which the caller
// commits only when the scan succeeds, so an error keeps the position of the bad token.
TPSParserErrorKind TPSPascalParser::ParseToken(size_t start, TPSPasToken& kind, size_t& len, uint32_t& row,
                                               uint32_t& lastEnter) {
    size_t p = start;
    // Steps q over one line break and counts it; on any other byte it leaves q alone and returns
    // false, so the caller has to advance itself. CR LF counts as one row, a lone CR or LF as one
    // too. lastEnter becomes the index of the first byte of the new line, which GetCol turns into
    // column 1.
    auto lineBreakAt = [&](size_t& q) -> bool {
        unsigned char c = At(q);
        if (c == '\r') {
            ++row;
            if (At(q + 1) == '\n') ++q;
            ++q;
            lastEnter = uint32_t(q);
            return true;
        }
        if (c == '\n') {
            ++row;
            ++q;
            lastEnter = uint32_t(q);
            return true;
        }
        return false;
    };
    unsigned char c = At(p);
    switch (c) {
    // At answers 0 for every index from FEnd on, so the end of the text arrives here as a
    // character. The zero length keeps Next at this place however often it is called.
    case 0:
        kind = CSTI_EOF;
        len = 0;
        return iNoError;
    case '\t': case '\n': case '\r': case ' ':
        while (true) {
            unsigned char d = At(p);
            if (d == '\t' || d == ' ') ++p;
            else if (!lineBreakAt(p)) break;
        }
        kind = CSTIINT_WhiteSpace;
        len = p - start;
        return iNoError;
    case '{':
        ++p;
        while (At(p) != '}') {
            // The end of the text has to be tested inside the loop: At would go on answering 0 and
            // the closing brace would never come.
            if (At(p) == 0) return iCommentError;
            if (!lineBreakAt(p)) ++p;
        }
        kind = CSTIINT_Comment;
        len = p + 1 - start;
        return iNoError;
    case '\'':
        ++p;
        while (true) {
            // Text of a story line runs long: eight bytes a step while none of them
            // is a quote, a line break or NUL.
            while (FEnd - p >= 8) {
                uint64_t w;
                std::memcpy(&w, FData.data() + p, 8);
                constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
                auto hasByte = [&](unsigned char b) {
                    // The XOR turns each byte equal to b into zero, and the next line is non-zero
                    // exactly when some byte of x is zero. It tells only that there is a match,
                    // not where, so the byte loop below finds the place.
                    const uint64_t x = w ^ (ones * b);
                    return ((x - ones) & ~x & highs) != 0;
                };
                if (hasByte('\'') || hasByte('\r') || hasByte('\n') || hasByte(0))
                    break;
                p += 8;
            }
            // Then byte by byte up to the byte that stopped it.
            unsigned char d;
            while ((d = At(p)) != 0 && d != '\'' && d != '\r' && d != '\n') ++p;
            // A string has to close on its own line: a line break or the end of the text before
            // the quote is an error.
            if (d != '\'') return iStringError;
            // A doubled quote stands for a quote within the string, so the scan goes on behind the
            // pair. The token keeps its raw form: 'it''s' is one token of 7 bytes, with the outer
            // quotes and both inner ones.
            if (At(p + 1) == '\'') {
                p += 2;
                continue;
            }
            ++p;
            break;
        }
        kind = CSTI_String;
        len = p - start;
        return iNoError;
    case '#':
        ++p;
        if (At(p) == '$') {
            ++p;
            while (IsHex(At(p))) ++p;
        } else {
            while (IsDigit(At(p))) ++p;
            // A letter directly after the decimal digits is an error, as in #13a. The hexadecimal
            // form has no such test: it ends at the first byte that is no hex digit.
            if (IsAlpha(At(p))) return iCharError;
        }
        kind = CSTI_Char;
        len = p - start;
        return iNoError;
    case '$':
        ++p;
        while (IsHex(At(p))) ++p;
        kind = CSTI_HexInt;
        len = p - start;
        return iNoError;
    case ':':
        // The longer operator is tried first. Looking one byte ahead needs no bounds check, since
        // At answers 0 past the end.
        if (At(p + 1) == '=') { kind = CSTI_Assignment; len = 2; } else { kind = CSTI_Colon; len = 1; }
        return iNoError;
    case '<':
        if (At(p + 1) == '=') { kind = CSTI_LessEqual; len = 2; }
        else if (At(p + 1) == '>') { kind = CSTI_NotEqual; len = 2; }
        else { kind = CSTI_Less; len = 1; }
        return iNoError;
    case '>':
        if (At(p + 1) == '=') { kind = CSTI_GreaterEqual; len = 2; } else { kind = CSTI_Greater; len = 1; }
        return iNoError;
    case '.':
        if (At(p + 1) == '.') { kind = CSTI_TwoDots; len = 2; } else { kind = CSTI_Period; len = 1; }
        return iNoError;
    case '/':
        if (At(p + 1) == '/') {
            p += 2;
            while (At(p) != 0 && At(p) != '\r' && At(p) != '\n') ++p;
            kind = CSTIINT_Comment;
            len = p - start;
        } else {
            kind = CSTI_Divide;
            len = 1;
        }
        return iNoError;
    case '(':
        if (At(p + 1) == '*') {
            ++p; // the search starts at the asterisk of the opening pair: (*) is a whole comment
            while (!(At(p) == '*' && At(p + 1) == ')')) {
                if (At(p) == 0) return iCommentError;
                if (!lineBreakAt(p)) ++p;
            }
            kind = CSTIINT_Comment;
            len = p + 2 - start;
        } else {
            kind = CSTI_OpenRound;
            len = 1;
        }
        return iNoError;
    case ')': kind = CSTI_CloseRound; len = 1; return iNoError;
    case '[': kind = CSTI_OpenBlock; len = 1; return iNoError;
    case ']': kind = CSTI_CloseBlock; len = 1; return iNoError;
    case ';': kind = CSTI_SemiColon; len = 1; return iNoError;
    case ',': kind = CSTI_Comma; len = 1; return iNoError;
    case '=': kind = CSTI_Equal; len = 1; return iNoError;
    case '+': kind = CSTI_Plus; len = 1; return iNoError;
    case '-': kind = CSTI_Minus; len = 1; return iNoError;
    case '*': kind = CSTI_Multiply; len = 1; return iNoError;
    case '@': kind = CSTI_AddressOf; len = 1; return iNoError;
    case '^': kind = CSTI_Dereference; len = 1; return iNoError;
    default: break;
    }
    // Reads digits, at most one point and an optional exponent. A sign in front is a token of its
    // own.
    if (IsDigit(c)) {
        bool hasPoint = false, isReal = false;
        while (IsDigit(At(p))) {
            if (At(p + 1) == '.') {
                // Looks two bytes ahead to tell a decimal point from a range. In 1.5 the digit and
                // the point are taken together and the number becomes real; in 1..5 the byte after
                // the point is another point, so the token is the integer 1 and the two dots come
                // next.
                if (!hasPoint && At(p + 2) != '.') {
                    p += 2;
                    hasPoint = isReal = true;
                    continue;
                }
                ++p; // 1..5 and a second point end the number after this digit
                break;
            }
            ++p;
        }
        unsigned char e = At(p);
        // The E belongs to the number only when a digit follows, directly or after a sign: 2E-3 is
        // one real of 4 bytes, while 2E is the integer 2 followed by the name E.
        if ((e == 'E' || e == 'e') &&
            (IsDigit(At(p + 1)) || ((At(p + 1) == '+' || At(p + 1) == '-') && IsDigit(At(p + 2))))) {
            p += IsDigit(At(p + 1)) ? 1 : 2;
            while (IsDigit(At(p))) ++p;
            isReal = true;
        }
        kind = isReal ? CSTI_Real : CSTI_Integer;
        len = p - start;
        return iNoError;
    }
    if (IsAlpha(c)) {
        // Reserved words are told apart by Next, on the upper-case text it makes anyway.
        while (IsIdentChar(At(p))) ++p;
        len = p - start;
        kind = CSTI_Identifier;
        return iNoError;
    }
    // Bytes that open no token end here, among them those from 0x80 up; inside strings and
    // comments they are accepted.
    return iSyntaxError;
}

void TPSPascalParser::SetText(const std::string& Data) {
    // The view has to be taken from the member, not from the argument, which may be gone before
    // the scan ends.
    FOwnedData = Data;
    Start(FOwnedData);
}

void TPSPascalParser::SetTextRef(const std::string& Data) {
    // An empty FOwnedData is how DropTextRef recognises a borrowed text.
    FOwnedData.clear();
    Start(Data);
}

void TPSPascalParser::DropTextRef() {
    // A text owned by the parser is kept, and so is an empty one, for which there is nothing to
    // forget.
    if (!FOwnedData.empty() || FData.empty()) return;
    FData = {};
    // With FEnd at 0 Next returns before it reads any text.
    FEnd = 0;
}

void TPSPascalParser::Start(std::string_view Data) {
    FData = Data;
    // A NUL byte ends the program, so whatever follows it is not scanned.
    const void* nul = std::memchr(FData.data(), 0, FData.size());
    FEnd = nul ? size_t(static_cast<const char*>(nul) - FData.data()) : FData.size();
    // Next adds the old token length to the position first, so both have to be 0 for the scan to
    // begin at the first byte.
    FTokenLength = 0;
    FRealPosition = 0;
    FLastEnterPos = 0;
    FTokenId = CSTI_EOF;
    FRow = 1;
    // The call is virtual: an override in a derived class also handles the first token.
    Next();
}

void TPSPascalParser::Next() {
    if (FEnd == 0) {
        FTokenLength = 0;
        FRealPosition = 0;
        FTokenId = CSTI_EOF;
        FOriginalIsToken = false;
        FToken.clear();
        FOriginalToken.clear();
        return;
    }
    while (true) {
        FRealPosition += FTokenLength;
        TPSPasToken kind = CSTI_EOF;
        size_t len = 0;
        // ParseToken works on copies, so a comment left open over several lines does not move the
        // row that gets reported.
        uint32_t row = FRow, lastEnter = FLastEnterPos;
        TPSParserErrorKind err = ParseToken(FRealPosition, kind, len, row, lastEnter);
        if (err != iNoError) {
            // The length of 0 keeps the position on the bad token, so another call of Next scans
            // it again and reports the same error. The state is complete before the handler runs,
            // which can therefore read position, row and column from the parser.
            FTokenLength = 0;
            FTokenId = CSTI_EOF;
            FOriginalIsToken = false;
            FToken.clear();
            FOriginalToken.clear();
            if (OnParserError) OnParserError(*this, err);
            return;
        }
        FRow = row;
        FLastEnterPos = lastEnter;
        FTokenLength = uint32_t(len);
        FTokenId = kind;
        // A skipped token has already been committed, row included; the next round steps over it
        // by its length.
        if ((kind == CSTIINT_Comment && !EnableComments) || (kind == CSTIINT_WhiteSpace && !EnableWhitespaces))
            continue;
        switch (kind) {
        case CSTIINT_Comment: case CSTIINT_WhiteSpace: case CSTI_Integer: case CSTI_Real: case CSTI_String:
        case CSTI_Char: case CSTI_HexInt:
            FToken.assign(FData.data() + FRealPosition, len);
            FOriginalIsToken = true; // the same text: not copied twice
            break;
        case CSTI_Identifier: {
            FOriginalIsToken = false;
            const char* src = FData.data() + FRealPosition;
            FOriginalToken.assign(src, len);
            FToken.resize(len); // written over below: upper-cased straight from the text
            char* dst = FToken.data();
            size_t i = 0;
            // Eight bytes a step: a byte in a..z has its high bit set by the first sum and
            // not by the second, and loses 0x20.
            for (; len - i >= 8; i += 8) {
                constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
                uint64_t w;
                std::memcpy(&w, src + i, 8);
                const uint64_t low7 = w & ~highs;
                // Masking to 7 bits keeps the sums from carrying into the next byte. For 'a'
                // (0x61) the sums are 0x80 and 0x66, so the high bits differ and the byte is
                // marked; for '{' (0x7B) they are 0x9A and 0x80, and the XOR clears the mark. The
                // mark 0x80 shifted right by 2 is 0x20, which turns 0x61 into 0x41, 'A'.
                const uint64_t lower = ((low7 + (0x80 - 'a') * ones) ^ (low7 + (0x80 - 'z' - 1) * ones)) & ~w & highs;
                w ^= lower >> 2;
                std::memcpy(dst + i, &w, 8);
            }
            for (; i < len; ++i) {
                const char ch = src[i];
                dst[i] = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
            }
            if (len <= kLongestReserved) {
                const TPSPasToken word = LookupReserved(FToken);
                if (word != CSTI_Identifier) {
                    // The token id alone identifies a reserved word, so both texts are emptied.
                    FTokenId = word;
                    FToken.clear();
                    FOriginalToken.clear();
                }
            }
            break;
        }
        // Operators, punctuation and the end of the text carry no text either.
        default:
            FOriginalIsToken = false;
            FToken.clear();
            FOriginalToken.clear();
        }
        return;
    }
}

} // namespace vesk::script
