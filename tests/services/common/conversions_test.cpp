/*
 * Checks text and number conversions against tables of literal inputs and expected results:
 * integers, floats, hex, UTF-8 to and from UTF-16, and rounding. Rejected input counts as much as
 * accepted input, so the parsing tables pair each text with a success flag and compare the value
 * only on success. The UTF-16 narrowing is also compared with a plain encoder written in the test,
 * over many lengths and positions. The float test changes the process-wide locale and puts it back
 * at its end.
 */
#include "services/common/conversions.h"

#include "base/utf.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace vesk;

namespace {

TEST(Conversions, Integers)
{
    // Leading blanks are accepted, trailing ones are not. Decimal text must fit the signed range,
    // while hex may use all 32 bits and wraps: $FFFFFFFF gives -1, but $100000000 needs a 33rd bit
    // and fails.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0", true, 0},           {"-0", true, 0},          {"  42", true, 42},
        {"+7", true, 7},          {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0}, {"-2147483649", false, 0}, {"$7FFFFFFF", true, 2147483647},
        {"$FFFFFFFF", true, -1},  {"0xffffffff", true, -1}, {"0X10", true, 16},
        {"-$10", true, -16},      {"$100000000", false, 0}, {"", false, 0},
        {"$", false, 0},          {"0x", false, 0},         {"12 ", false, 0},
        {"1e3", false, 0},        {"12a", false, 0},        {"\xEF\xBC\x91", false, 0}, // full-width 1
        {"99999999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t v = 12345;
        EXPECT_EQ(TryStrToInt(std::string_view(c.text), v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
        // No row has -9 as its value, so getting -9 back proves the default was used.
        EXPECT_EQ(StrToIntDef(QString::fromUtf8(c.text), -9), c.ok ? c.value : -9);
    }
    int64_t big = 0;
    // The lowest value has a magnitude one above the highest, so a parser that builds the positive
    // number first and negates it later would overflow here.
    EXPECT_TRUE(TryStrToInt64("-9223372036854775808", big));
    EXPECT_EQ(big, std::numeric_limits<int64_t>::min());
    EXPECT_FALSE(TryStrToInt64("9223372036854775808", big));
}

TEST(Conversions, FloatsIgnoreTheLocale)
{
    // A comma locale must change nothing, where the system has one.
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because the next setlocale call may overwrite the string the pointer refers
    // to.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");

    // Unlike the integers, floats may have trailing blanks. Too large is an error, too small is
    // not: 1e999 fails, while 1e-999 succeeds as 0.
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},     {" -2.25 ", true, -2.25}, {"+3", true, 3},    {"5.", true, 5},
        {".5", true, 0.5},      {"1E20", true, 1e20},     {"1.5e-5", true, 1.5e-5},
        {"1,5", false, 0},      {"", false, 0},           {".", false, 0},    {"inf", false, 0},
        {"nan", false, 0},      {"0x10", false, 0},       {"1e", false, 0},   {"1e999", false, 0},
        {"1e-999", true, 0},    {"0.5e999", false, 0},  {"0.001e-400", true, 0}, {"-1e400", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No accepted row expects -1, so a success that forgets to store its result is noticed.
        double v = -1;
        EXPECT_EQ(TryStrToFloat(std::string_view(c.text), v), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
    // Output keeps at most 15 significant digits. 123456789012345 just fits and stays plain, 1E15
    // would need 16 and takes an exponent; on the small side 0.0001 is plain and 1.5E-5 is not.
    // Negative zero loses its sign.
    struct Out {
        double value;
        const char* text;
    } outs[] = {
        {0.1, "0.1"},       {1e20, "1E20"},        {-1.5e-5, "-1.5E-5"}, {0.0001, "0.0001"},
        {100, "100"},       {1.0 / 3, "0.333333333333333"}, {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},     {0.0, "0"},            {-0.0, "0"},
    };
    for (const Out& o : outs)
        EXPECT_EQ(FloatToStr(o.value), o.text);
    // The checks above do not end the test on failure, so the locale is restored for later tests
    // even then.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Conversions, Hex)
{
    // The second argument is a minimum width: short values are padded with zeros, longer ones such
    // as BAFBBD71 are never cut.
    EXPECT_EQ(IntToHex(uint32_t{0xABCu}, 6), "000ABC");
    EXPECT_EQ(IntToHex(uint32_t{0xBAFBBD71u}, 6), "BAFBBD71");
    EXPECT_EQ(IntToHex(int32_t{-1}, 2), "FFFFFFFF");
    EXPECT_EQ(IntToHex(uint64_t{0}, 0), "0");
    EXPECT_EQ(IntToHexQ(0xFFu, 4), "00FF");
}

TEST(Conversions, Utf8Utf16)
{
    // One character each of one, two, three and four bytes; the last becomes a surrogate pair in
    // UTF-16.
    EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80"), u"a\u00E9\u3042\U0001F600");
    EXPECT_EQ(Utf16ToUtf8(u"a\u00E9\u3042\U0001F600"), "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80");
    // The number of replacement characters matters too: a truncated sequence gives one and keeps
    // the z after it, the overlong pair gives two. The embedded zero needs explicit lengths, or
    // the literals would end at it.
    struct Bad {
        std::string in;
        std::u16string out;
    } bad[] = {
        {"\xFF", u"\uFFFD"},
        {"\xC3", u"\uFFFD"},                  // truncated at the end
        {"\xE3\x81z", u"\uFFFDz"},            // truncated inside
        {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong
        {"\xED\xA0\x80", u"\uFFFD"},           // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},       // beyond U+10FFFF
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(Utf8ToUtf16(b.in), b.out);
    EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
}

// Text is narrowed several units at a time: every length, and a non-ASCII character (or
// half of a pair, or a pair split across a step) at every place, against one character
// encoded at a time.
TEST(Conversions, Utf16ToUtf8AtEveryPlace)
{
    const auto oneByOne = [](std::u16string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            char32_t c = s[i];
            // The bounds test comes before s[i + 1] is read, so a high half at the end stays
            // alone. For D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600, and ++i steps
            // over the low half.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
                c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00u);
            vesk::utf::AppendUtf8(out, c); // lone surrogates become U+FFFD
        }
        return out;
    };
    // Includes both sides of the limits where the encoded length changes: 7F and 80, 7FF and 800.
    const std::u16string odd[] = {u"\u00E9", u"\u3042", u"\U0001F600", u"\xD800", u"\xDC00", u"\u007F", u"\u0080",
                                  u"\u07FF", u"\u0800", u"\uFFFF", u"\u0100"};
    for (std::size_t len = 0; len <= 27; ++len) {
        // Steps of 7 modulo 95 stay within printable ASCII and do not repeat in 27 units, so a
        // lost or swapped unit shows.
        std::u16string ascii;
        for (std::size_t i = 0; i < len; ++i)
            ascii.push_back(static_cast<char16_t>(u' ' + (i * 7) % 95));
        EXPECT_EQ(Utf16ToUtf8(ascii), oneByOne(ascii)) << len;
        for (const std::u16string& c : odd)
            for (std::size_t at = 0; at <= len; ++at) {
                std::u16string s = ascii;
                s.insert(at, c);
                EXPECT_EQ(Utf16ToUtf8(s), oneByOne(s)) << len << " " << at << " " << static_cast<unsigned>(c[0]);
            }
    }
}

TEST(Conversions, RoundHalfEven)
{
    // Only exact ties go to the even neighbour: 2.5 gives 2, but 2.5001 gives 3. A value beyond
    // the 64-bit range is held at the maximum.
    struct Case {
        double in;
        int64_t out;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
                 {2.4999, 2}, {2.5001, 3}, {-2.6, -3}, {1e300, std::numeric_limits<int64_t>::max()}};
    for (const Case& c : cases)
        EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in;
    EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
}

} // namespace
