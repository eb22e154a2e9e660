// Base unit: hash, case mapping, word splitting, lists, number text, UTF-8/16, error texts.
#include <gtest/gtest.h>

#include <cmath>

#include "script/runtime/values/ps_errors.h"
#include "script/runtime/values/ps_utils.h"

using namespace vesk::ps;

TEST(BaseUnit, MakeHashAndCaseMapping)
{
    EXPECT_EQ(MakeHash(""), 0);
    EXPECT_EQ(MakeHash("A"), 65);
    // Each step rotates the hash left by 7 bits and adds the next byte, so "AB" gives 65 * 128 +
    // 66 = 8386.
    EXPECT_EQ(MakeHash("AB"), 65 * 128 + 66);
    EXPECT_NE(MakeHash("ab"), MakeHash("AB"));
    // Rotation, not shift: the high bits come back in at the bottom.
    std::uint32_t h = 0;
    for (unsigned char c : std::string("LONG_IDENTIFIER_NAME"))
        h = ((h << 7) | (h >> 25)) + c;
    EXPECT_EQ(MakeHash("LONG_IDENTIFIER_NAME"), static_cast<std::int32_t>(h));

    // Only ASCII letters are mapped. The characters bordering the ranges ({, @ and [) and the
    // bytes of a UTF-8 sequence must come through unchanged.
    EXPECT_EQ(FastUpperCase("az{\xC3\xA9z"), "AZ{\xC3\xA9Z");
    EXPECT_EQ(FastLowerCase("AZ@[\xC3\x89"), "az@[\xC3\x89");
}

TEST(BaseUnit, FirstAndLastWords)
{
    // Both calls return a word and cut it from the string along with the separating blank. With no
    // blank left, they take the whole string and leave it empty.
    std::string s = "one two three";
    EXPECT_EQ(GRFW(s), "one");
    EXPECT_EQ(s, "two three");
    EXPECT_EQ(GRLW(s), "three");
    EXPECT_EQ(s, "two");
    EXPECT_EQ(GRFW(s), "two");
    EXPECT_EQ(s, "");
    std::string t = "single";
    EXPECT_EQ(GRLW(t), "single");
    EXPECT_EQ(t, "");
}

TEST(BaseUnit, ListGrowthDeleteAndSearch)
{
    TPSList l;
    EXPECT_EQ(l.Capacity(), 16u);
    int x = 0, y = 0;
    // The 17th item no longer fits in 16 slots, and the list grows by 32 to 48.
    for (int i = 0; i < 17; ++i)
        l.Add(&x);
    EXPECT_EQ(l.Capacity(), 48u);
    l.Clear();
    EXPECT_EQ(l.Capacity(), 64u);

    l.Add(&x);
    l.Add(&y);
    l.Add(&x);
    // With duplicates, IndexOf reports the highest index, while Remove takes out the lowest.
    EXPECT_EQ(l.IndexOf(&x), 2);
    l.Remove(&x); // the lower one goes
    EXPECT_EQ(l.Count(), 2u);
    EXPECT_EQ(l.GetItem(0), &y);
    EXPECT_EQ(l.GetItem(5), nullptr);
    // Indexes past the end are harmless: reading gives nullptr, and deleting or setting changes
    // nothing.
    l.Delete(9);
    l.SetItem(9, &x);
    EXPECT_EQ(l.Count(), 2u);

    // After 513 modifications the block is rebuilt to the count rounded up to 32, at least 64.
    TPSList big;
    // Growing from 16 in steps of 32 would stop at 528; the rebuild rounds 513 up to 544 instead,
    // which shows that it took place.
    for (int i = 0; i < 513; ++i)
        big.Add(&x);
    EXPECT_EQ(big.Capacity(), 544u);

    TPSStringList sl;
    sl.Add("a");
    EXPECT_EQ(sl.GetItem(3), "");
    sl.SetItem(3, "x");
    EXPECT_EQ(sl.Count(), 1u);
}

TEST(BaseUnit, IntegerText)
{
    // Leading blanks are accepted and trailing ones are not. Decimal text must fit a signed 32-bit
    // value, but hex may use all 32 bits, so $FFFFFFFF wraps to -1 while $100000000 falls back to
    // the default.
    struct Case {
        const char* text;
        std::int32_t def;
        std::int32_t want;
    } cases[] = {
        {"12a", 7, 7},        {" $1F", 7, 31},     {"", 7, 7},          {"-2147483648", 0, INT32_MIN},
        {"2147483648", 5, 5}, {"0x10", 0, 16},     {"X10", 0, 16},      {"+42", 0, 42},
        {"$FFFFFFFF", 0, -1}, {"$100000000", 3, 3}, {"1 ", 3, 3},        {"-", 3, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToIntDef(c.text, c.def), c.want) << c.text;
    // Failure returns -1, which a caller can't tell from a parsed -1.
    EXPECT_EQ(StrToInt("12a"), -1);
}

TEST(BaseUnit, FloatText)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.5, "2.500000000000"},
        {-0.5, "-0.500000000000"},
        {0, "0.000000000000"},
        {NAN, "Nan"},
        {INFINITY, "+Inf"},
        {-INFINITY, "-Inf"},
        // scientific: blank or "-", one digit, ".", one digit, "E", sign, four digits
        {1e40, " 1.0E+0040"},
        {-1e40, "-1.0E+0040"},
        {1e-40, " 1.0E-0040"},
        {1e36, " 1.0E+0036"},
        {std::ldexp(1.0, 120), " 1.3E+0036"},
        // fixed up to a decimal exponent of 35 while below 2^119
        {1e35, "100000000000000000000000000000000000.000000000000"},
        {-6e35, "-600000000000000000000000000000000000.000000000000"},
        {1e15 + 0.5, "1000000000000000.500000000000"},
        {1e-35, "0.000000000000"},
    };
    // Fixed text has twelve decimals, so 1e-35 shows as zero. 1e35 has no exact double, yet zeros
    // are expected after its leading digit, not the digits of the stored binary value.
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;

    EXPECT_DOUBLE_EQ(StrToFloat("  -1.5e2"), -150.0);
    EXPECT_DOUBLE_EQ(StrToFloat("3."), 3.0);
    // Unlike StrToIntDef there is no fallback value: malformed text throws. A comma is no decimal
    // separator, and both the number and a started exponent need digits.
    for (const char* bad : {"", "1,5", "e5", "1e", "1.5x", "."})
        EXPECT_THROW(StrToFloat(bad), std::invalid_argument) << bad;
}

TEST(BaseUnit, Utf8Utf16RoundTripAndReplacement)
{
    const std::string text = "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80"; // a é あ 😀
    const std::u16string wide = Utf8ToUtf16(text);
    // The last character, U+1F600, needs a surrogate pair: 0xF600 remains after subtracting
    // 0x10000, its upper ten bits give 0xD83D and its lower ten 0xDE00.
    EXPECT_EQ(wide, (std::u16string{u'a', 0x00E9, 0x3042, 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToUtf8(wide), text);

    struct Bad {
        std::string in;
        std::u16string out;
    } bad[] = {
        {"\xFF", u"\xFFFD"},                 // never a lead byte
        {"\xC3", u"\xFFFD"},                 // truncated
        {"\xC0\xAF", u"\xFFFD\xFFFD"},       // overlong lead
        {"\xED\xA0\x80", u"\xFFFD"},         // encoded surrogate
        {"\xE3\x81x", u"\xFFFDx"},           // cut short by an ASCII byte
    };
    // The number of replacements depends on the fault: the overlong pair gives two, the three-byte
    // surrogate only one. A valid byte that interrupts a sequence is kept.
    for (const auto& b : bad)
        EXPECT_EQ(Utf8ToUtf16(b.in), b.out);
    // A lone surrogate in UTF-16 becomes U+FFFD in UTF-8.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    // Lone halves at the start and end are replaced one by one, while the proper pair between them
    // still joins into one four-byte character.
    EXPECT_EQ(Utf16ToUtf8(u"\xDC00x\xD83D\xDE00\xD800"), "\xEF\xBF\xBDx\xF0\x9F\x98\x80\xEF\xBF\xBD");
    // Lines as stories have them: ASCII runs between other characters; a long run of one script.
    std::string line, kana;
    for (int i = 0; i < 40; ++i) {
        line += "Ren\xE3\x80\x8CHi, " + std::to_string(i) + "\xC3\xA9!\xE3\x80\x8D";
        kana += "\xE3\x81\x82";
    }
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(line)), line);
    // Each round loses five units against its byte count: two for each bracket and one for the é.
    EXPECT_EQ(Utf8ToUtf16(line).size(), line.size() - 40 * 5);
    EXPECT_EQ(Utf8ToUtf16(kana), std::u16string(40, u'\x3042'));
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(kana)), kana);
}

TEST(BaseUnit, ErrorTexts)
{
    struct Case {
        TPSError code;
        const char* param;
        const char* want;
    } cases[] = {
        {ErNoError, "", "No Error"},
        {erCannotImport, "FOO\r\nmore", "Cannot Import FOO"},
        {erCouldNotCallProc, "", "Could not call proc"},
        {erCouldNotCallProc, "X", "Could not call proc (X)"},
        {erCustomError, "", ""},
        {erCustomError, "own text", "own text"},
        {erException, "100%s", "Exception: 100%s"},
        {ErTypeMismatch, "", "Type Mismatch"},
        {erUnexpectedEof, "", "Unexpected End Of File"},
        {ErDivideByZero, "", "divide by Zero"},
        {erOutofRecordRange, "", "Out of Record Fields Range"},
        {erInterfaceNotSupported, "", "Interface not supported"},
        {static_cast<TPSError>(25), "", "Unknown error"},
    };
    // The parameter is cut at a line break for erCannotImport, put in brackets for
    // erCouldNotCallProc, and never treated as a format string, so "100%s" survives. A code
    // without a text gives "Unknown error".
    for (const auto& c : cases)
        EXPECT_EQ(TIFErrorToString(c.code, c.param), c.want) << int(c.code);
}
