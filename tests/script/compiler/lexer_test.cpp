/*
 * Feeds short texts to TPSPascalParser and compares the kind, text and position of the tokens,
 * along with the errors reported. Lex is the shared driver: it sets the options and the error
 * handler, gives the parser its text and collects tokens until the end. SetText already scans the
 * first token, so whatever influences scanning has to be set before it, and loops read the current
 * token before calling Next. An error leaves the parser at CSTI_EOF, which ends such a loop at the
 * bad token. Tests that need the position of an error, or the behaviour at the end, drive the
 * parser themselves.
 */
#include <gtest/gtest.h>

#include <vector>

#include "script/compiler/lexer.h"

using namespace vesk::script;

namespace {

// Both texts stay empty for reserved words and punctuation, where the kind says everything. For
// identifiers they differ: token is in upper case and original is as written. The defaulted
// comparison lets whole token lists be compared at once.
struct Tok {
    TPSPasToken id;
    std::string token;    // GetToken
    std::string original; // OriginalToken
    uint32_t row, col;
    bool operator==(const Tok&) const = default;
};

// GoogleTest finds this through the argument's namespace and uses it in failure messages; without
// it a Tok would be printed as raw bytes.
std::ostream& operator<<(std::ostream& o, const Tok& t) {
    return o << "{" << int(t.id) << ", '" << t.token << "', '" << t.original << "', " << t.row << ":" << t.col << "}";
}

struct Scan {
    std::vector<Tok> toks;
    std::vector<TPSParserErrorKind> errors;
};

// Comments and white space are skipped unless asked for, so most tests see nothing but real
// tokens.
Scan Lex(const std::string& text, bool comments = false, bool spaces = false) {
    Scan s;
    TPSPascalParser p;
    p.EnableComments = comments;
    p.EnableWhitespaces = spaces;
    // Has to be in place before SetText, or an error in the very first token would go unrecorded.
    p.OnParserError = [&](TPSPascalParser&, TPSParserErrorKind k) { s.errors.push_back(k); };
    p.SetText(text);
    // The limit of 100 tokens ends the loop even if the parser stopped advancing and never reached
    // the end.
    while (p.CurrTokenID() != CSTI_EOF && s.toks.size() < 100) {
        s.toks.push_back({p.CurrTokenID(), p.GetToken(), p.OriginalToken(), p.Row(), p.Col()});
        p.Next();
    }
    return s;
}

// Drops texts, positions and errors; tests that care about errors call Lex or the parser itself.
std::vector<TPSPasToken> Kinds(const std::string& text) {
    std::vector<TPSPasToken> k;
    for (auto& t : Lex(text).toks) k.push_back(t.id);
    return k;
}

} // namespace

TEST(Lexer, TokensWithRowsAndColumns) {
    // Mixes the three line endings on purpose. A carriage return with a line feed, a lone line
    // feed and a lone carriage return each count as one break, so end lands on row 6.
    const std::string text = "program Demo;\r\n"
                             "var x: Integer; {note}\n"
                             "begin\r"
                             "  x := $1F + 1.5e+3; // tail\r\n"
                             "  Writeln('it''s', #13#10)\n"
                             "end.";
    // Columns count from 1. In the Writeln line the string fills columns 11 to 17, keeping its
    // outer quotes and the doubled quote inside, so the comma stands at 18. The two character
    // codes stay separate tokens although nothing divides them.
    std::vector<Tok> want = {
        {CSTII_program, "", "", 1, 1},           {CSTI_Identifier, "DEMO", "Demo", 1, 9},
        {CSTI_SemiColon, "", "", 1, 13},         {CSTII_var, "", "", 2, 1},
        {CSTI_Identifier, "X", "x", 2, 5},       {CSTI_Colon, "", "", 2, 6},
        {CSTI_Identifier, "INTEGER", "Integer", 2, 8}, {CSTI_SemiColon, "", "", 2, 15},
        {CSTII_begin, "", "", 3, 1},             {CSTI_Identifier, "X", "x", 4, 3},
        {CSTI_Assignment, "", "", 4, 5},         {CSTI_HexInt, "$1F", "$1F", 4, 8},
        {CSTI_Plus, "", "", 4, 12},              {CSTI_Real, "1.5e+3", "1.5e+3", 4, 14},
        {CSTI_SemiColon, "", "", 4, 20},         {CSTI_Identifier, "WRITELN", "Writeln", 5, 3},
        {CSTI_OpenRound, "", "", 5, 10},         {CSTI_String, "'it''s'", "'it''s'", 5, 11},
        {CSTI_Comma, "", "", 5, 18},             {CSTI_Char, "#13", "#13", 5, 20},
        {CSTI_Char, "#10", "#10", 5, 23},        {CSTI_CloseRound, "", "", 5, 26},
        {CSTII_end, "", "", 6, 1},               {CSTI_Period, "", "", 6, 4},
    };
    Scan s = Lex(text);
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.toks, want);
}

TEST(Lexer, TokenKinds) {
    // Many rows are about where a number ends. In 1..5 the first dot must not be taken into the
    // number, while 3.x gives a real and then a name. An exponent without digits is given back, so
    // 7e+ becomes an integer, an identifier and a plus. In the row starting with (*) the bracket
    // does not close the comment, which runs on to the next *) and leaves x alone.
    struct Case {
        const char* text;
        std::vector<TPSPasToken> kinds;
    } cases[] = {
        {"x:=1..5", {CSTI_Identifier, CSTI_Assignment, CSTI_Integer, CSTI_TwoDots, CSTI_Integer}},
        {"1.5e+3", {CSTI_Real}},
        {"2e ", {CSTI_Integer, CSTI_Identifier}},
        {"3.x", {CSTI_Real, CSTI_Identifier}},
        {"1.2.3", {CSTI_Real, CSTI_Period, CSTI_Integer}},
        {"7e-2 7e+ 7E5", {CSTI_Real, CSTI_Integer, CSTI_Identifier, CSTI_Plus, CSTI_Real}},
        {"#13#10", {CSTI_Char, CSTI_Char}},
        {"#$1F #", {CSTI_Char, CSTI_Char}},
        {"(*) (**) x", {CSTI_Identifier}},
        {"{a\nb} // c\n(* d *) y", {CSTI_Identifier}},
        {"<> <= < >= > := : .. . @ ^ [ ] ( ) ; , = + - * /",
         {CSTI_NotEqual, CSTI_LessEqual, CSTI_Less, CSTI_GreaterEqual, CSTI_Greater, CSTI_Assignment, CSTI_Colon,
          CSTI_TwoDots, CSTI_Period, CSTI_AddressOf, CSTI_Dereference, CSTI_OpenBlock, CSTI_CloseBlock,
          CSTI_OpenRound, CSTI_CloseRound, CSTI_SemiColon, CSTI_Comma, CSTI_Equal, CSTI_Plus, CSTI_Minus,
          CSTI_Multiply, CSTI_Divide}},
        {"begin BEGIN Begin Begin1 _x", {CSTII_begin, CSTII_begin, CSTII_begin, CSTI_Identifier, CSTI_Identifier}},
        {"", {}},
        {"  {only} // comments\r\n", {}},
        {"a\0b", {CSTI_Identifier}}, // a NUL ends the text
    };
    for (auto& c : cases) EXPECT_EQ(Kinds(c.text), c.kinds) << c.text;
}

TEST(Lexer, EveryReservedWordHasItsKind) {
    // The position in this list is the expected distance from CSTII_and, so BEGIN at index 2 must
    // equal CSTII_and + 2. A new reserved word has to go in at the same place here as in the token
    // kinds.
    const char* words[] = {"AND", "ARRAY", "BEGIN", "CASE", "CONST", "DIV", "DO", "DOWNTO", "ELSE", "END", "FOR",
                           "FUNCTION", "IF", "IN", "MOD", "NOT", "OF", "OR", "PROCEDURE", "PROGRAM", "REPEAT",
                           "RECORD", "SET", "SHL", "SHR", "THEN", "TO", "TYPE", "UNTIL", "USES", "VAR", "WHILE",
                           "WITH", "XOR", "EXIT", "CLASS", "CONSTRUCTOR", "DESTRUCTOR", "INHERITED", "PRIVATE",
                           "PUBLIC", "PUBLISHED", "PROTECTED", "PROPERTY", "VIRTUAL", "OVERRIDE", "AS", "IS",
                           "UNIT", "TRY", "EXCEPT", "FINALLY", "EXTERNAL", "FORWARD", "EXPORT", "LABEL", "GOTO",
                           "CHR", "ORD", "INTERFACE", "IMPLEMENTATION", "INITIALIZATION", "FINALIZATION", "OUT",
                           "NIL"};
    // The table order follows the token kinds from CSTII_and on.
    for (size_t i = 0; i < std::size(words); ++i) {
        EXPECT_EQ(LookupReservedWord(words[i]), TPSPasToken(CSTII_and + i)) << words[i];
        // The lookup above is given upper case directly; the lower-case spelling goes through the
        // scanner and shows that case does not matter there.
        std::string lower = words[i];
        for (char& ch : lower) ch = char(std::tolower(ch));
        EXPECT_EQ(Kinds(lower), std::vector<TPSPasToken>{TPSPasToken(CSTII_and + i)}) << lower;
    }
    // A longer name that begins with a reserved word is a plain identifier. The other two sort
    // before and after all reserved words, which tests both ends of the table.
    EXPECT_EQ(LookupReservedWord("BEGINX"), CSTI_Identifier);
    EXPECT_EQ(LookupReservedWord("A"), CSTI_Identifier);
    EXPECT_EQ(LookupReservedWord("ZZZ"), CSTI_Identifier);
}

// String tokens of every length around the eight-byte step, with doubled quotes
// inside and other tokens right after them, come out whole.
TEST(Lexer, StringTexts) {
    for (size_t n = 0; n <= 20; ++n)
        for (size_t at = 0; at <= n; ++at) {
            std::string body(n, 'a');
            for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
            // Puts the doubled quote at each place, including right after the opening and right
            // before the closing quote. With n = 2 and at = 1 the body ab becomes a''b, and the
            // token is six characters long.
            body.insert(at, "''");
            const std::string tok = "'" + body + "'";
            // The text right behind the string shows whether the scanner overran the closing
            // quote: x and 'z' must still come out as separate tokens.
            Scan s = Lex(tok + "x'z'");
            ASSERT_EQ(s.toks.size(), 3u) << tok;
            EXPECT_EQ(s.toks[0].id, CSTI_String) << tok;
            EXPECT_EQ(s.toks[0].token, tok);
            EXPECT_EQ(s.toks[1].token, "X") << tok;
            EXPECT_EQ(s.toks[2].token, "'z'") << tok;
            EXPECT_TRUE(s.errors.empty()) << tok;
        }
}

TEST(Lexer, IdentifierTexts) {
    // The accented letter ends the name after caf and is itself a syntax error, so scanning stops
    // and the X behind it is never reached.
    Scan s = Lex("Begin1 caféX");
    ASSERT_GE(s.toks.size(), 2u);
    EXPECT_EQ(s.toks[0], (Tok{CSTI_Identifier, "BEGIN1", "Begin1", 1, 1}));
    EXPECT_EQ(s.toks[1], (Tok{CSTI_Identifier, "CAF", "caf", 1, 8}));
    // The UTF-8 byte after "caf" cannot start a token.
    EXPECT_EQ(s.errors, std::vector<TPSParserErrorKind>{iSyntaxError});
    // Long names are upper-cased a word at a time: every letter, digit and underscore at
    // every place around the eight-byte step; reserved words stay whole words only.
    const std::string all = "abcdefghijklmnopqrstuvwxyz_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Takes each slice of 1 to 20 characters; for example, yz_0 must come back as YZ_0.
    for (size_t n = 1; n <= 20; ++n)
        for (size_t at = 0; at + n <= all.size(); ++at) {
            std::string name = all.substr(at, n);
            // A name cannot start with a digit, since the scanner would read a number, so a letter
            // is put in front.
            if (name[0] >= '0' && name[0] <= '9') name.insert(0, "z");
            std::string upper = name;
            for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            Scan t = Lex(name + ";");
            ASSERT_EQ(t.toks.size(), 2u) << name;
            // A slice that happens to spell a reserved word would have empty texts, so the lookup
            // decides which form to expect.
            const TPSPasToken id = LookupReservedWord(upper);
            if (id == CSTI_Identifier) EXPECT_EQ(t.toks[0], (Tok{id, upper, name, 1, 1})) << name;
            else EXPECT_EQ(t.toks[0], (Tok{id, "", "", 1, 1})) << name;
        }
    EXPECT_EQ(Lex("implementationX").toks[0].token, "IMPLEMENTATIONX");
    EXPECT_EQ(Lex("implementation").toks[0].id, CSTII_Implementation);
}

// Breaks inside comments count as well, and a tab is one column wide: after a tab and a space, x
// is at column 3. A line feed followed by a carriage return is two breaks, unlike the reverse
// order.
TEST(Lexer, LineBreaks) {
    struct Case {
        const char* text;
        uint32_t row, col;
    } cases[] = {
        {"\r\n\r\nx", 3, 1}, {"\rx", 2, 1}, {"\n\nx", 3, 1}, {"\n\rx", 3, 1}, {"{\r\n}\n  x", 3, 3},
        {"(*\n\n*)x", 3, 3}, {"// c\r\nx", 2, 1}, {"\t x", 1, 3},
    };
    for (auto& c : cases) {
        Scan s = Lex(c.text);
        ASSERT_EQ(s.toks.size(), 1u) << c.text;
        EXPECT_EQ(s.toks[0].row, c.row) << c.text;
        EXPECT_EQ(s.toks[0].col, c.col) << c.text;
    }
}

// The reported position is the start of the bad token, not the place where scanning gave up.
// Offsets count from 0 and columns from 1, so the opening quote in the first row has offset 5 and
// column 6.
TEST(Lexer, ErrorsStopAtTheBadToken) {
    struct Case {
        const char* text;
        TPSParserErrorKind kind;
        uint32_t pos, row, col;
    } cases[] = {
        {"x := 'abc\n';", iStringError, 5, 1, 6},
        // Long texts are scanned eight bytes a step: the break, the end of the text
        // and a NUL (the end of the program) are found wherever they fall.
        {"x := 'abcdefghijklmnopqrst\r\n';", iStringError, 5, 1, 6},
        {"x := 'abcdefghijklmnop''q\n'", iStringError, 5, 1, 6},
        {"x := 'abcdefghijklmnopqrstuvw", iStringError, 5, 1, 6},
        {"x := 'abcdefghijklmnopqrstuvwx", iStringError, 5, 1, 6},
        {"x {never\nclosed", iCommentError, 2, 1, 3},
        {"x (* open", iCommentError, 2, 1, 3},
        {"#65a", iCharError, 0, 1, 1},
        {"a\n  ?", iSyntaxError, 4, 2, 3},
        {"\xE3\x81\x82", iSyntaxError, 0, 1, 1},
        {"}", iSyntaxError, 0, 1, 1},
    };
    for (auto& c : cases) {
        TPSPascalParser p;
        std::vector<TPSParserErrorKind> errors;
        // None of the rows expects 99, so values left unset by the handler cannot pass for a
        // match.
        uint32_t pos = 99, row = 99, col = 99;
        // Reads the position while the error is being reported, when the parser still stands at
        // the bad token.
        p.OnParserError = [&](TPSPascalParser& q, TPSParserErrorKind k) {
            errors.push_back(k);
            pos = q.CurrTokenPos();
            row = q.Row();
            col = q.Col();
        };
        p.SetText(c.text);
        for (int i = 0; i < 10 && p.CurrTokenID() != CSTI_EOF; ++i) p.Next();
        ASSERT_EQ(errors.size(), 1u) << c.text;
        EXPECT_EQ(errors[0], c.kind) << c.text;
        EXPECT_EQ(pos, c.pos) << c.text;
        EXPECT_EQ(row, c.row) << c.text;
        EXPECT_EQ(col, c.col) << c.text;
        EXPECT_EQ(p.CurrTokenID(), CSTI_EOF);
        EXPECT_TRUE(p.GetToken().empty());
        p.Next(); // scanning again reports the same bad token again
        EXPECT_EQ(errors.size(), 2u) << c.text;
        EXPECT_EQ(pos, c.pos) << c.text;
    }
}

// The white space token starts at offset 5 with the line break, while the new row starts at offset
// 6, which gives column 5 - 6 + 1 = 0. The c at offset 7 gets column 2 in the same way.
TEST(Lexer, CommentsAndWhitespaceOnRequest) {
    Scan s = Lex("a {b}\n c", true, true);
    std::vector<Tok> want = {
        {CSTI_Identifier, "A", "a", 1, 1},      {CSTIINT_WhiteSpace, " ", " ", 1, 2},
        {CSTIINT_Comment, "{b}", "{b}", 1, 3},  {CSTIINT_WhiteSpace, "\n ", "\n ", 2, 0},
        {CSTI_Identifier, "C", "c", 2, 2},
    };
    // The white space holding the line break already counts the new row; its column is
    // taken from the new line's start, as every later token's is.
    EXPECT_EQ(s.toks, want);
}

// Calling Next at the end is allowed and changes nothing: the position stays at 1, the length of
// the text.
TEST(Lexer, NextAtEndStaysAtEnd) {
    TPSPascalParser p;
    p.SetText("x");
    p.Next();
    EXPECT_EQ(p.CurrTokenID(), CSTI_EOF);
    p.Next();
    EXPECT_EQ(p.CurrTokenID(), CSTI_EOF);
    EXPECT_EQ(p.CurrTokenPos(), 1u);
}
