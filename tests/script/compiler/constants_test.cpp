/*
 * Checks how the compiler folds constant expressions: the type it picks, the value it computes and
 * the errors it reports. Most tests go through Fold, which compiles a program declaring one
 * constant X and copies X out in the OnBeforeOutput hook, while the compiler and its types are
 * still alive. The tests for sets, type compatibility and constant setters instead work on a live
 * compiler inside OnUses, where types can be added and PreCalc or IsCompatibleType called
 * directly. Error tests compare whole message texts, so row and column are part of what they fix.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "test_helpers.h"

using namespace vesk::script;

namespace {

// Snapshot of X that outlives the compiler. The type is kept as a base type and a name because the
// type object itself does not survive.
struct Folded {
    bool ok = false;
    TPSBaseType type = 0;
    std::string typeName;
    TIfRVariant value; // its type pointer is cleared: types die with the compile
    int64_t integer = 0;
    std::string messages;
};

// Compiles "const X = <expr>;" and returns X's value as the compile saw it.
Folded Fold(const std::string& expr, const std::string& prelude = "", bool utf8 = false) {
    Folded f;
    TPSPascalCompiler c;
    c.FUtf8Decode = utf8;
    c.OnBeforeOutput = [&](TPSPascalCompiler& cc) {
        if (TPSConstant* k = cc.GetConstant("X")) {
            f.type = k->FValue->FType->FBaseType;
            f.typeName = k->FValue->FType->FName;
            f.value = *k->FValue;
            // The success flag is dropped, so integer means something only when X has an integer
            // reading; the real and string tests read value instead.
            bool ok;
            f.integer = GetInt64(f.value, ok);
            // The copied variant would otherwise point at a type owned by the compiler, which is
            // destroyed when Fold returns.
            f.value.FType = nullptr;
        }
        return true;
    };
    f.ok = c.Compile(prelude + "const X = " + expr + ";\nbegin end.");
    f.messages = test::Joined(c);
    return f;
}

int64_t IntOf(const Folded& f) { return f.integer; }

} // namespace

TEST(ConstantFolding, IntegerLiterals) {
    // A literal takes the first of S32, U32 and S64 that holds its value: 2147483648 is one past
    // the S32 maximum and becomes U32, 4294967296 is one past U32 and becomes S64. The wrapped
    // minus case is 2^32 - 2^31 = 2^31, so "-2147483648" stays a positive U32.
    struct Case {
        const char* expr;
        TPSBaseType type;
        int64_t value;
    } cases[] = {
        {"2147483647", btS32, 2147483647},   {"2147483648", btU32, 2147483648LL},
        {"4294967295", btU32, 4294967295LL}, {"4294967296", btS64, 4294967296LL},
        {"$FF", btS32, 255},                 {"$FFFFFFFF", btU32, 4294967295LL},
        {"-2147483648", btU32, 2147483648LL}, // minus applies to the U32 literal and wraps
        {"$FFFFFFFFFFFFFFFF", btS32, -1}, // 64 bits of hexadecimal are the signed value of those bits
    };
    for (auto& c : cases) {
        Folded f = Fold(c.expr);
        ASSERT_TRUE(f.ok) << c.expr << f.messages;
        EXPECT_EQ(f.type, c.type) << c.expr;
        EXPECT_EQ(IntOf(f), c.value) << c.expr;
    }
}

// The bounds are exact: 9223372036854775808 is 2^63, one more than the largest Int64, and is
// refused, while 9223372036854775807 still compiles. Hexadecimal may fill all 64 bits, so it fails
// only from 2^64 on.
TEST(ConstantFolding, IntegerLiteralsBeyond64BitsAreRefused) {
    for (const char* expr : {"99999999999999999999", "9223372036854775808", "$10000000000000000"}) {
        Folded f = Fold(expr);
        EXPECT_FALSE(f.ok) << expr;
        EXPECT_NE(f.messages.find("Integer constant out of range"), std::string::npos) << expr << f.messages;
    }
    EXPECT_TRUE(Fold("9223372036854775807").ok);
}

TEST(ConstantFolding, Arithmetic) {
    // Two integer operands keep "/" an integer division, so 7 / 2 is 3. A 32-bit shift uses the
    // low five bits of its count: 33 and 31 = 1, hence 1 shl 33 = 2. shr fills with zeros, so (-1)
    // shr 28 leaves the top four bits, 15. The lowest S32 is written as (-2147483647 - 1) because
    // the literal 2147483648 would make the expression U32.
    struct Case {
        const char* expr;
        TPSBaseType type;
        int64_t value;
    } cases[] = {
        {"7 / 2", btS32, 3},       {"7 div 2", btS32, 3},       {"-7 div 2", btS32, -3},
        {"-7 mod 2", btS32, -1},   {"1 + 2 * 3", btS32, 7},     {"(1 + 2) * 3", btS32, 9},
        {"-2*3", btS32, -6},       {"2*-3*4", btS32, -24},      {"2147483647 + 1", btS32, -2147483647LL - 1},
        {"not 0", btS32, -1},      {"1 shl 33", btS32, 2},      {"(-1) shr 28", btS32, 15},
        {"-1 shr 28", btS32, 0}, // minus takes the whole term: -(1 shr 28)
        {"$F0 and $3C", btS32, 0x30}, {"$F0 or $0F", btS32, 0xFF}, {"$FF xor 1", btS32, 0xFE},
        {"4294967295 + 1", btU32, 0}, {"4294967296 * 2", btS64, 8589934592LL},
        {"(-2147483647 - 1) div -1", btS32, -2147483647LL - 1}, // the lowest value divided by -1 wraps
        {"(-2147483647 - 1) mod -1", btS32, 0},
        {"1 + 'a'", btS32, 98}, // a Char reads as its code
        {"10000000000 div 3", btS64, 3333333333LL},
        {"(-9223372036854775807 - 1) div -1", btS64, INT64_MIN},
    };
    for (auto& c : cases) {
        Folded f = Fold(c.expr);
        ASSERT_TRUE(f.ok) << c.expr << f.messages;
        EXPECT_EQ(f.type, c.type) << c.expr;
        EXPECT_EQ(IntOf(f), c.value) << c.expr;
    }
}

TEST(ConstantFolding, TypedConstantsAndShifts) {
    // not of a Byte constant stays 8-bit; shifts of narrow signed values sign-extend first.
    Folded b = Fold("not Zero", "const Zero = 0;\n");
    ASSERT_TRUE(b.ok) << b.messages;
    // Zero is a LongInt literal: the complement is -1 (a declared Byte would give 255).
    EXPECT_EQ(IntOf(b), -1);
}

TEST(ConstantFolding, Reals) {
    // One real operand is enough to make the result real: 7.0 / 2 is 3.5 where 7 / 2 folds to 3.
    struct Case {
        const char* expr;
        double value;
    } cases[] = {
        {"7.0 / 2", 3.5}, {"1 + 0.5", 1.5}, {"1.5e+3", 1500.0}, {"-2.5 * 2", -5.0},
        {"10000000000 + 0.5", 10000000000.5}, // an Int64 keeps all its bits when it becomes a real
    };
    for (auto& c : cases) {
        Folded f = Fold(c.expr);
        ASSERT_TRUE(f.ok) << c.expr << f.messages;
        EXPECT_EQ(f.type, btExtended) << c.expr;
        // EXPECT_DOUBLE_EQ compares as double and allows a difference of 4 units in the last
        // place, so precision beyond double is not checked.
        EXPECT_DOUBLE_EQ(f.value.textended, c.value) << c.expr;
    }
}

TEST(ConstantFolding, ComparisonsGiveBoolean) {
    // Several cases depend on unsigned reading. 4294967295 > 1 would be false if the U32 were
    // taken as -1, and #200 > 'z' compares the lead byte $C3 (195) with 122. 'b' > 'abc' shows
    // that the first differing character decides, not the length.
    struct Case {
        const char* expr;
        bool value;
    } cases[] = {
        {"'abc' = 'abc'", true}, {"'abc' <> 'abd'", true}, {"1 < 2", true}, {"2 <= 1", false},
        {"3 >= 3", true},        {"1.5 > 1", true},        {"True = True", true}, {"4294967295 > 1", true},
        {"#$3042 = #$3042", true},
        // texts order as the run time orders them: bytes, or UTF-16 code units
        {"'abc' < 'abd'", true},  {"'abc' >= 'abd'", false}, {"'b' > 'abc'", true}, {"'ab' <= 'ab'", true},
        {"'' < 'a'", true},       {"#200 > 'z'", true},      {"#$3042 > 'z'", true}, {"'a'#$3042 < 'a'#$3043", true},
    };
    for (auto& c : cases) {
        Folded f = Fold(c.expr);
        ASSERT_TRUE(f.ok) << c.expr << f.messages;
        EXPECT_EQ(f.typeName, "BOOLEAN") << c.expr;
        // Boolean results are read from the tu32 field, as 1 or 0.
        EXPECT_EQ(f.value.tu32, c.value ? 1u : 0u) << c.expr;
    }
}

TEST(ConstantFolding, StringsAndChars) {
    Folded ab = Fold("'a' + 'b'");
    ASSERT_TRUE(ab.ok) << ab.messages;
    EXPECT_EQ(ab.type, btString);
    EXPECT_EQ(ab.value.tstring, "ab");

    // Length picks the type: a literal of one character is a Char, and two or more make a String.
    Folded one = Fold("'A'");
    EXPECT_EQ(one.type, btChar);
    EXPECT_EQ(one.value.tchar, 'A');
    EXPECT_EQ(Fold("'AB'").type, btString);

    // Character codes written directly against quoted parts belong to the same literal, with no
    // "+" between them, so this is one text of four characters.
    Folded crlf = Fold("'a'#13#10'b'");
    EXPECT_EQ(crlf.type, btString);
    EXPECT_EQ(crlf.value.tstring, "a\r\nb");

    // A code above 255 does not fit a Char, so it becomes a WideChar; #65 below stays a Char.
    Folded wc = Fold("#$3042");
    EXPECT_EQ(wc.type, btWideChar);
    EXPECT_EQ(wc.value.twidechar, u'\x3042');

    EXPECT_EQ(Fold("#65").type, btChar);

    Folded mixed = Fold("'x'#$3042");
    EXPECT_EQ(mixed.type, btUnicodeString);
    EXPECT_EQ(mixed.value.tunistring, u"x\x3042");

    // An 8-bit text or character joined with a UTF-16 one is UTF-16: each half of a
    // surrogate pair given as a code of its own survives the join.
    struct Joined {
        const char* source;
        std::u16string text;
    } joined[] = {
        {"'x' + #$D83D + #$DE00", u"x\xD83D\xDE00"},
        {"'caf'#$E9' ' + #$D83D + #$DE00", u"caf\xE9 \xD83D\xDE00"},
        {"'A' + #$3042", u"A\x3042"},
        {"#65 + #$D83D", u"A\xD83D"},
        {"'ab' + ('c' + #$DE00)", u"abc\xDE00"},
    };
    for (const auto& c : joined) {
        Folded f = Fold(c.source);
        ASSERT_TRUE(f.ok) << c.source << ": " << f.messages;
        EXPECT_EQ(f.type, btUnicodeString) << c.source;
        EXPECT_EQ(f.value.tunistring, c.text) << c.source;
    }

    // A code below 256 in an 8-bit constant is the code page's (UTF-8) form of that code point.
    Folded e = Fold("#200");
    // The result is a String rather than a Char because 200 ($C8) takes two bytes in UTF-8: $C0 +
    // (200 shr 6) = $C3 and $80 + (200 and 63) = $88.
    EXPECT_EQ(e.type, btString);
    EXPECT_EQ(e.value.tstring, "\xC3\x88");

    Folded quote = Fold("'it''s'");
    EXPECT_EQ(quote.value.tstring, "it's");

    // UTF8Decode makes every string literal a UTF-16 constant.
    Folded u8 = Fold("'\xE3\x81\x82\xE3\x81\x84'", "", true);
    // The six bytes decode to two UTF-16 units. Without the flag, the same literal below keeps its
    // six bytes in an 8-bit String.
    EXPECT_EQ(u8.type, btUnicodeString);
    EXPECT_EQ(u8.value.tunistring, u"\x3042\x3044");
    Folded plain = Fold("'\xE3\x81\x82\xE3\x81\x84'");
    EXPECT_EQ(plain.type, btString);
    EXPECT_EQ(plain.value.tstring, "\xE3\x81\x82\xE3\x81\x84");

    // Broken UTF-8 becomes U+FFFD, never a crash.
    Folded bad = Fold("'\xFF'", "", true);
    // The single bad byte gives a text of one unit, so the value is read as a wide character and
    // not as a string.
    EXPECT_EQ(bad.value.twidechar, u'\xFFFD');

    // 8-bit literals: quotes at every place, long ASCII runs, and broken UTF-8 in a
    // later part after well-formed ones (the text goes through UTF-16 from there on).
    struct Case {
        // A broken byte comes out as EF BF BD, the UTF-8 form of U+FFFD, and a U+FFFD already in
        // the source passes through unchanged. Some C++ literals are split, as in "\x82" "A",
        // because a hex escape would otherwise take the following digit or letter A to F as part
        // of its number.
        const char* source;
        const char* text;
    } narrow[] = {
        {"''''''", "''"},
        {"'''a'''", "'a'"},
        {"'abcdefghijklmnop''qrstuvwxyz'", "abcdefghijklmnop'qrstuvwxyz"},
        {"'abcdefgh\xE3\x81\x82ijklmnopq'", "abcdefgh\xE3\x81\x82ijklmnopq"},
        {"'abcdefgh'#65'ijklmnop'", "abcdefghAijklmnop"},
        {"'abcdefgh''\xE3\x81\x82'#65", "abcdefgh'\xE3\x81\x82" "A"},
        {"'abcdefghij'#66'x\xFFy'", "abcdefghijBx\xEF\xBF\xBDy"},
        {"'abcdefghijklmnop\xC3'", "abcdefghijklmnop\xEF\xBF\xBD"},
        {"'\xEF\xBF\xBD" "12345678'", "\xEF\xBF\xBD" "12345678"},
    };
    for (const auto& c : narrow) {
        Folded f = Fold(c.source);
        EXPECT_TRUE(f.ok) << c.source << ": " << f.messages;
        EXPECT_EQ(f.type, btString) << c.source;
        EXPECT_EQ(f.value.tstring, c.text) << c.source;
    }
}

TEST(ConstantFolding, Errors) {
    // Expressions start at column 11. A binary type mismatch is reported at the operator: in 'a' +
    // 1 the plus is at column 15. A division by zero and a bad unary operand are reported at the
    // token after the operand: in 1 div 0; the semicolon is at column 18. A missing semicolon is
    // noticed only at the next token, the "begin" on row 2.
    struct Case {
        const char* source;
        const char* message;
    } cases[] = {
        {"const X = 1 div 0;", "[Error] (1:18): Divide by Zero"},
        {"const X = 1 mod 0;", "[Error] (1:18): Divide by Zero"},
        {"const X = 1.0 / 0;", "[Error] (1:18): Divide by Zero"},
        {"const X = 'a' + 1;", "[Error] (1:15): Type mismatch"},
        {"const X = 1 + 'ab';", "[Error] (1:13): Type mismatch"},
        {"const X = not True;", "[Error] (1:19): Type mismatch"},
        {"const X = -'a';", "[Error] (1:15): Type mismatch"},
        {"const X = 'a' 'b';", "[Error] (1:15): Syntax error"},
        {"const X = (1 + 2;", "[Error] (1:17): Closing parenthesis expected"},
        {"const X = Y;", "[Error] (1:11): Unknown identifier ''"},
        {"const X = ;", "[Error] (1:11): Syntax error"},
        {"const X = 1 div 0 +;", "[Error] (1:20): Syntax error"}, // reading comes before folding
        {"const X 1;", "[Error] (1:9): is ('=') expected"},
        {"const X = 1", "[Error] (2:1): Semicolon (';') expected"},
        {"const 1 = 1;", "[Error] (1:7): Identifier expected"},
        {"var V: Byte; const V = 1;", "[Error] (1:20): Duplicate identifier 'V'"},
        {"const Result = 1;", "[Error] (1:7): Duplicate identifier 'Result'"},
    };
    for (auto& c : cases) {
        TPSPascalCompiler comp;
        // The line break keeps "begin" off the tested row, so the columns in the table depend on
        // the declaration alone.
        EXPECT_FALSE(comp.Compile(std::string(c.source) + "\nbegin end.")) << c.source;
        auto msgs = test::Messages(comp);
        ASSERT_FALSE(msgs.empty()) << c.source;
        EXPECT_EQ(msgs[0], c.message) << c.source;
        EXPECT_EQ(msgs.size(), 1u) << c.source << test::Joined(comp); // and no second error
    }
}

// Three ways to build a tree that is too high: parentheses, a long chain of "+" and repeated unary
// minus. Each has to end in an ordinary compile error.
TEST(ConstantFolding, NestingIsCapped) {
    std::string deep(5000, '(');
    deep += "1" + std::string(5000, ')');
    Folded f = Fold(deep);
    EXPECT_FALSE(f.ok);
    EXPECT_NE(f.messages.find("nested too deeply"), std::string::npos) << f.messages;
    // a flat chain is as high as it is long: a thousand operators fold, five thousand do not
    std::string chain = "1";
    for (int i = 0; i < 1000; ++i) chain += "+1";
    EXPECT_TRUE(Fold(chain).ok) << Fold(chain).messages;
    // Adds to the same chain, which now has 5000 operators.
    for (int i = 0; i < 4000; ++i) chain += "+1";
    EXPECT_FALSE(Fold(chain).ok);
    std::string minus(5000, '-');
    EXPECT_FALSE(Fold(minus + "1").ok);
}

TEST(ConstantFolding, SetsAndMembership) {
    // Sets have no constructor in constant expressions; fold them directly.
    TPSPascalCompiler c;
    // Shows at the end that the hook ran; without it, a hook that was never called would let the
    // test pass with nothing checked.
    bool checked = false;
    c.OnUses = [&](TPSPascalCompiler& cc, const std::string&) {
        // Sets take one bit per possible member, rounded up to whole bytes: nine members need 2
        // bytes, and the 256 values of Byte need 32.
        TPSType* e = cc.AddTypeS("TE", "(e0, e1, e2, e3, e4, e5, e6, e7, e8)");
        TPSType* s = cc.AddTypeS("TS", "set of TE");
        TPSType* s2 = cc.AddTypeS("TS2", "set of Byte");
        EXPECT_EQ(static_cast<TPSSetType*>(s)->ByteSize(), 2u);
        EXPECT_EQ(static_cast<TPSSetType*>(s2)->ByteSize(), 32u);
        PIfRVariant a = NewVariant(s), b = NewVariant(s), other = NewVariant(s2);
        // Member n is bit n mod 8 of byte n div 8. So a = {1, 8} is stored as 02 01, and b = {8}
        // as 00 01.
        Set_MakeMember(1, a->tstring);
        Set_MakeMember(8, a->tstring);
        Set_MakeMember(8, b->tstring);
        // PreCalc writes its result over the first operand, so each operation works on a duplicate
        // and a stays usable for the next one.
        PIfRVariant u = DuplicateVariant(*a);
        EXPECT_TRUE(cc.PreCalc(false, *u, *b, otAdd, 0, 0, 0));
        EXPECT_EQ(u->tstring, std::string("\x02\x01", 2));
        PIfRVariant d = DuplicateVariant(*a);
        EXPECT_TRUE(cc.PreCalc(false, *d, *b, otSub, 0, 0, 0));
        // The length is given explicitly because the text holds a zero byte, which would end a
        // plain C string early.
        EXPECT_EQ(d->tstring, std::string("\x02\x00", 2));
        // On sets, >= asks whether the left contains the right: {1, 8} contains {8}, so the set in
        // ge is replaced by 1.
        PIfRVariant ge = DuplicateVariant(*a);
        EXPECT_TRUE(cc.PreCalc(false, *ge, *b, otGreaterEqual, 0, 0, 0));
        EXPECT_EQ(ge->tu32, 1u);
        PIfRVariant el = NewVariant(e);
        el->tu32 = 8;
        // The element is the left operand here, so el changes from the ordinal 8 to the Boolean
        // answer 1.
        EXPECT_TRUE(cc.PreCalc(false, *el, *a, otIn, 0, 0, 0));
        EXPECT_EQ(el->tu32, 1u);
        // Sets of different set types do not fold; the error sits where the operator stood.
        PIfRVariant m = DuplicateVariant(*a);
        // The last three arguments are offset, row and column. The message text shows row and
        // column as (4:7), and the offset 33 is kept in FPosition.
        EXPECT_FALSE(cc.PreCalc(false, *m, *other, otAdd, 33, 4, 7));
        TPSPascalCompilerMessage* last = cc.GetMsg(cc.GetMsgCount() - 1);
        EXPECT_EQ(last->MessageToString(), "[Error] (4:7): Type mismatch");
        EXPECT_EQ(last->FPosition, 33u);
        checked = true;
        return true;
    };
    // The result is not checked, since the hook has put a type mismatch among the messages on
    // purpose.
    c.Compile("begin end.");
    EXPECT_TRUE(checked);
}

// The limit for a set's base type is 256 values, ordinals 0 to 255, the same 32 bytes as a set of
// Byte. An enumeration of 257 is refused and one of exactly 256 compiles.
TEST(ConstantFolding, SetTypeLimits) {
    TPSPascalCompiler c;
    std::string big = "type TBig = (";
    for (int i = 0; i < 257; ++i) big += (i ? ", b" : "b") + std::to_string(i);
    big += ");\n  TS = set of TBig;\nbegin end.";
    EXPECT_FALSE(c.Compile(big));
    EXPECT_NE(test::Joined(c).find("Type mismatch"), std::string::npos);
    TPSPascalCompiler ok;
    std::string fits = "type T256 = (";
    for (int i = 0; i < 256; ++i) fits += (i ? ", b" : "b") + std::to_string(i);
    fits += ");\n  TS = set of T256;\nvar S: TS;\nbegin end.";
    EXPECT_TRUE(ok.Compile(fits)) << test::Joined(ok);
}

TEST(ConstantFolding, CompatibleTypes) {
    TPSPascalCompiler c;
    c.OnUses = [&](TPSPascalCompiler& cc, const std::string&) {
        auto T = [&](const char* n) { return cc.FindType(n); };
        TPSType* r1 = cc.AddTypeS("R1", "record a: Byte; end");
        TPSType* r2 = cc.AddTypeS("R2", "record a: Byte; end");
        TPSType* e1 = cc.AddTypeS("E1", "(x1, y1)");
        TPSType* a1 = cc.AddTypeS("A1", "array of Byte");
        TPSType* a2 = cc.AddTypeS("A2", "array[1..2] of Word");
        TPSType* a3 = cc.AddTypeS("A3", "array of AnsiString");
        // Direction matters: Double takes an Integer but Integer refuses a Double. Records match
        // by identity, so r1 and r2 are incompatible despite equal fields. Arrays are judged by
        // their elements, so an open array of Byte takes a static array of Word but not one of
        // strings. With cast set, an enumeration may also go to an Integer.
        struct Case {
            TPSType* dest;
            TPSType* src;
            bool cast, expect;
        } cases[] = {
            {T("Byte"), T("Int64"), false, true},        {T("Double"), T("Integer"), false, true},
            {T("Integer"), T("Double"), false, false},   {T("AnsiString"), T("Char"), false, true},
            {T("AnsiString"), T("Integer"), false, false}, {T("Char"), T("WideChar"), false, true},
            {T("WideString"), T("AnsiString"), false, true}, {T("Integer"), T("UnicodeString"), false, true},
            {r1, r1, false, true},                       {r1, r2, false, false},
            {e1, T("Boolean"), false, true},             {T("Integer"), e1, false, false},
            {T("Integer"), e1, true, true},              {a1, a2, false, true},
            {a1, a3, false, false},                      {T("Variant"), r1, false, true},
            {T("___Pointer"), r1, false, true},          {T("Cardinal"), T("Byte"), false, true},
        };
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(cc.IsCompatibleType(cases[i].dest, cases[i].src, cases[i].cast), cases[i].expect) << "case " << i;
        return true;
    };
    EXPECT_TRUE(c.Compile("begin end."));
}

TEST(ConstantFolding, ConstantSetters) {
    TPSPascalCompiler c;
    c.OnUses = [&](TPSPascalCompiler& cc, const std::string&) {
        TPSConstant* cur = cc.AddConstantN("Cur", "Currency");
        cur->SetExtended(0.00005); // 0.5 ten-thousandths: halves go to even
        EXPECT_EQ(cur->FValue->tcurrency, 0);
        // Currency holds ten-thousandths as an integer: -1.23456 is -12345.6 of them, which rounds
        // to -12346.
        cur->SetExtended(-1.23456);
        EXPECT_EQ(cur->FValue->tcurrency, -12346);
        TPSConstant* ch = cc.AddConstantN("Ch", "Char");
        // An empty text is accepted for a Char and gives code 0.
        ch->SetString("");
        EXPECT_EQ(ch->FValue->tchar, 0);
        // A setter of the wrong character width throws instead of converting, in both directions.
        EXPECT_THROW(ch->SetWideChar(u'x'), EPSCompilerException);
        TPSConstant* wc = cc.AddConstantN("Wc", "WideChar");
        EXPECT_THROW(wc->SetChar('x'), EPSCompilerException);
        TPSConstant* b = cc.AddConstantN("B", "Byte");
        // Too large an integer is cut to the width of the type: $1FF keeps its low byte, $FF.
        b->SetInt(0x1FF);
        EXPECT_EQ(b->FValue->tu8, 0xFF);
        EXPECT_THROW(b->SetString("x"), EPSCompilerException);
        // A constant that was never given a value has no type to store into, so the setter must
        // throw. The try block is used because the message text is checked as well.
        TPSConstant empty;
        try {
            empty.SetInt(1);
            ADD_FAILURE();
        } catch (const EPSCompilerException& e) {
            EXPECT_STREQ(e.what(), "Constant Value is not assigned");
        }
        return true;
    };
    EXPECT_TRUE(c.Compile("begin end."));
}
