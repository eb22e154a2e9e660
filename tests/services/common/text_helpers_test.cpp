/*
 * Checks the text and checksum helpers mostly against tables of expected results, and where a fast
 * routine is involved against a slow one written out here: a bit-by-bit CRC, a byte-by-byte
 * LiteCrypt and an HMAC over one joined message. The scenario splitter is compared with decoding
 * the whole text first. Other tests state properties instead of values, such as no character lost
 * in wrapping and no item lost in shuffling. The tests share no state and can run in any order.
 */
#include "services/common/crc32.h"
#include "services/common/text_helpers.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <vector>

using namespace vesk;

namespace {

QString path(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

TEST(Crc32, CheckValues)
{
    // 0xCBF43926 is the well-known check value of the common CRC-32 for these nine digits.
    EXPECT_EQ(StringCRC32(std::string_view("123456789"), 0), 0xCBF43926u);
    EXPECT_EQ(CRC32byWString(u"A"), 0xA8BB6CBBu); // the two bytes 41 00
    EXPECT_EQ(MemoryCRC32("A\0", 2, 0), 0xA8BB6CBBu);
    EXPECT_EQ(CRC32byWString(u"1.12Windows (x64)"), 0xBAFBBD71u);
    EXPECT_EQ(MemoryCRC32("x", 0, 0), 0u);
    // A length of zero or below reads nothing and hands the seed back unchanged.
    EXPECT_EQ(MemoryCRC32("x", -5, 0x1234u), 0x1234u);
    EXPECT_EQ(CRC32byWString(u""), 0u);
    // A seed continues a running CRC, so chunked input gives the whole value.
    EXPECT_EQ(MemoryCRC32("6789", 4, MemoryCRC32("12345", 5, 0)), 0xCBF43926u);
    // Long wide texts go through in chunks; compare with the byte routine.
    const QString longText = QString(5000, QChar(0x3042)) + QStringLiteral("z");
    // The text has 5001 code units, so this view covers 10002 bytes. It does not copy them first:
    // the QByteArray constructor makes the copy, which keeps the bytes independent of longText.
    const QByteArray le(reinterpret_cast<const char*>(longText.utf16()), longText.size() * 2); // host is little-endian
    EXPECT_EQ(CRC32byWString(longText), MemoryCRC32(le.constData(), le.size(), 0));
}

// Long inputs take a faster path than short ones: every length around its block
// sizes, from odd starts and with running seeds, against the bit-by-bit definition.
TEST(Crc32, LongInputsAgreeWithTheDefinition)
{
    // The plain reflected CRC: invert the seed, shift each byte out bit by bit, invert the result.
    // The expression 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch. Inverting on both ends is what lets one result serve
    // as the seed of the next piece.
    auto reference = [](const unsigned char* p, size_t n, uint32_t seed) {
        uint32_t c = ~seed;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int b = 0; b < 8; ++b)
                c = (c >> 1) ^ (kCrcPolynomial & (0u - (c & 1u)));
        }
        return ~c;
    };
    std::vector<unsigned char> bytes(5000);
    uint32_t x = 12345;
    for (auto& b : bytes) {
        // A fixed recurrence gives the same bytes on every run, so a failure can be repeated. The
        // unsigned arithmetic wraps by definition, and the byte is taken from the upper half
        // because the low bits of such a sequence repeat quickly.
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 200; ++n)
        sizes.push_back(n);
    // The largest length is 4999 - 7 = 4992. With the largest start offset of 7 it ends at 4999,
    // inside the 5000 bytes; a longer entry must come with a larger buffer.
    for (size_t n : {255, 256, 257, 1023, 1024, 1025, 4095, 4096, 4999 - 7})
        sizes.push_back(n);
    for (size_t n : sizes)
        for (size_t at : {0, 1, 7})
            for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
                ASSERT_EQ(MemoryCRC32(bytes.data() + at, static_cast<std::ptrdiff_t>(n), seed),
                          reference(bytes.data() + at, n, seed))
                    << "length " << n << ", offset " << at << ", seed " << seed;
            }
}

TEST(Crc32, EqualityAndCacheKey)
{
    EXPECT_TRUE(CRC32EQ(u"", u""));
    EXPECT_FALSE(CRC32EQ(u"ab", u"abc"));
    EXPECT_TRUE(CRC32EQ(u"\u3042\u3044", u"\u3042\u3044"));
    EXPECT_FALSE(CRC32EQ(u"ab", u"ba"));

    // Six digits is the least, not a fixed width: 0xABC is filled up to 000ABC, while a value that
    // needs eight digits keeps them all.
    EXPECT_EQ(CrcHex(0), "000000");
    EXPECT_EQ(CrcHex(0xABCu), "000ABC");
    EXPECT_EQ(CrcHex(0xBAFBBD71u), "BAFBBD71");
    // "line1743\n" has the CRC 0x775E3: padded to six digits.
    EXPECT_EQ(ScriptCacheKey(u"line1743\n", u"1.12Windows (x64)"), "0775E3:BAFBBD71");
}

TEST(LiteCrypt, ScramblesByPositionAndIsItsOwnInverse)
{
    EXPECT_EQ(LiteCrypt("", 0x12345678u), "");
    // Positions 1, 2, 3, 4 use key bytes 1, 2, 0, 1.
    EXPECT_EQ(LiteCrypt(std::string(4, '\0'), 0xAA332211u), "\x22\x33\x11\x22");
    // Zero bytes XORed with the key show the key stream itself. Counting from 1, position p takes
    // key byte p % 3, where byte 0 is the lowest: here 11, 22, 33. Position 5 gives 5 % 3 = 2 and
    // so 33, position 6 gives 11, and the fourth byte AA does not appear.
    EXPECT_EQ(LiteCrypt(std::string(8, '\0'), 0xAA332211u), "\x22\x33\x11\x22\x33\x11\x22\x33");
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // The input holds every byte value once, and its 256 bytes are no multiple of three, so the
    // last round of the key is incomplete.
    for (uint32_t key : {0u, 0xFFFFFFFFu, ScriptCacheCryptKey(), 0x00010203u}) {
        const std::string once = LiteCrypt(all, key);
        EXPECT_EQ(once.size(), all.size());
        EXPECT_EQ(LiteCrypt(once, key), all);
        EXPECT_EQ(LiteCrypt(all, key ^ 0xFF000000u), once); // the top byte is never used
    }
    // Every byte of buffers around the word size, scrambled in place from an odd
    // start, takes the key byte of its own position.
    const uint32_t key = 0x00C3B2A1u;
    const unsigned char k[3] = {0xA1, 0xB2, 0xC3};
    for (size_t size : {0, 1, 2, 3, 23, 24, 25, 47, 48, 49, 100, 1001}) {
        // One byte more than is scrambled: it pushes the start to offset 1 and acts as a guard. It
        // holds 0 * 7 = 0 and must still be 0 afterwards, which shows that the routine does not
        // write before its range.
        std::string buf(size + 1, '\0');
        for (size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<char>(i * 7);
        LiteCryptInPlace(buf.data() + 1, size, key);
        EXPECT_EQ(buf[0], '\0');
        // Byte i of the scrambled range is buf[i + 1], which held (i + 1) * 7, and its position
        // counted from 1 is also i + 1. For i = 0 the result is 7 ^ B2.
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(static_cast<unsigned char>(buf[i + 1]), static_cast<unsigned char>(((i + 1) * 7) ^ k[(i + 1) % 3]))
                << "size " << size << ", byte " << i;
    }
}

// HMAC-SHA-256 over each file preceded by its 64-bit length, keyed by the
// build: computed here over the joined message, as the reader must agree.
TEST(ScriptCache, CheckValueIsTheKeyedHashOfTheLengthPrefixedFiles)
{
    const QString build = QStringLiteral("1.12Linux (x64) test");
    // QByteArrayLiteral takes its length from the array, so the zero byte written at the end of
    // the text is part of the seed and separates it from the build name. A plain C string
    // conversion would drop it and give another key.
    const QByteArray seed = QByteArrayLiteral("vesk script cache check\0") + build.toUtf8();
    unsigned char key[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(seed.constData()), size_t(seed.size()), key);
    const QByteArray big(300000, 'x');
    // Covers all parts empty, short parts, and parts of 300000 bytes, where the last two differ in
    // length by one.
    const QByteArray files[][3] = {{"", "", ""}, {"key", "code", "data"}, {"key", big, big + "y"}};
    for (const auto& f : files) {
        QByteArray message;
        for (const QByteArray& part : f) {
            quint64 n = quint64(part.size());
            // Appends the length low byte first: a size of 4 becomes 04 followed by seven zero
            // bytes. Without these prefixes only the joined bytes would count, and the boundary
            // between two files could shift unnoticed.
            for (int i = 0; i < 8; ++i, n >>= 8)
                message.append(char(n & 0xFF));
            message.append(part);
        }
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int macLen = 0;
        HMAC(EVP_sha256(), key, int(sizeof key), reinterpret_cast<const unsigned char*>(message.constData()),
             size_t(message.size()), mac, &macLen);
        EXPECT_EQ(ScriptCacheCheckValue(build, f[0], f[1], f[2]),
                  QByteArray(reinterpret_cast<const char*>(mac), int(macLen)).toHex());
    }
    // Bytes moved from one file to the next change the value.
    EXPECT_NE(ScriptCacheCheckValue(build, "k", "ab", "c"), ScriptCacheCheckValue(build, "k", "a", "bc"));
}

TEST(FileString, ReaderAndSaver)
{
    const auto dir = test::freshTempDir("filestring");
    const QString file = path(dir / "assembly.veskcode");
    // A file that does not exist reads as empty text, unlike the folder at the end of this test,
    // which exists and throws.
    EXPECT_EQ(FileStringReader(file), "");

    std::string bytes;
    // Since 7 is odd, i * 7 takes every byte value once per 256 steps, so zero bytes, \r and \n
    // are all among the data and any text conversion on the way would show.
    for (int i = 0; i < 512; ++i)
        bytes.push_back(static_cast<char>(i * 7));
    FileStringSaver(file, bytes);
    EXPECT_EQ(FileStringReader(file), bytes);
    // Writing less than before must also shorten the file, or the tail of the 512 bytes would
    // follow the new text.
    FileStringSaver(file, "short");
    EXPECT_EQ(FileStringReader(file), "short");

    const QString nowhere = path(dir / "missing" / "file");
    // A failed save is silent: nothing is thrown, and the missing folder is not created either.
    EXPECT_NO_THROW(FileStringSaver(nowhere, "data"));
    EXPECT_FALSE(QFile::exists(nowhere));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_THROW(FileStringReader(path(dir)), std::runtime_error); // exists, not readable as a file
}

TEST(ScenarioText, SplitIntoLinesAsTheCompilerCountsRows)
{
    // Writes text as UTF-16 with its byte order mark, in either byte order, so that one expected
    // list serves both.
    auto utf16 = [](const QString& text, bool bigEndian) {
        QByteArray b = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
        for (const QChar c : text) {
            const char hi = static_cast<char>(c.unicode() >> 8), lo = static_cast<char>(c.unicode() & 0xFF);
            b.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
        }
        return b;
    };
    // The first \r\n is one break and the \r after it a second one, which makes the empty second
    // line. The final \n leaves an empty last line, because a break separates lines and does not
    // merely end them.
    const QString mixed = QString::fromUtf8("Mika\u300C\u3042\U0001F600\u300D:v1\r\n\rnext\rlast\n");
    const QStringList mixedLines{QString::fromUtf8("Mika\u300C\u3042\U0001F600\u300D:v1"), "", "next", "last", ""};
    const struct {
        QByteArray bytes;
        QStringList lines;
    } cases[] = {
        {"", {""}},
        {"one", {"one"}},
        {"one\n", {"one", ""}},
        {"\n\n", {"", "", ""}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"\r\r\n\n", {"", "", "", ""}},
        {"\xEF\xBB\xBFmarked\r\nline", {"marked", "line"}},
        {mixed.toUtf8(), mixedLines},
        {utf16(mixed, false), mixedLines},
        {utf16(mixed, true), mixedLines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(SplitScenarioText(c.bytes), c.lines);
        // The same lines as the whole text decoded and split.
        QString whole = DecodeScenarioText(c.bytes);
        // The pairs must go first. If lone \r were replaced before them, each \r\n would turn into
        // two breaks and add an empty line.
        whole.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        whole.replace(u'\r', u'\n');
        EXPECT_EQ(SplitScenarioText(c.bytes), whole.split(u'\n'));
    }
}

// A line takes width + 1 characters, so width 3 cuts abcdefgh into abcd and efgh. Closing marks
// and small kana that would begin the next line are added to the current one beyond that limit,
// while a line is cut short to keep an opening bracket with what follows. Text after a zero
// character is dropped.
TEST(WordWrap, Cases)
{
    const QString pair = QString::fromUtf8("\U0001F600"); // one character, two code units
    struct Case {
        QString text;
        int width;
        QStringList lines;
    } cases[] = {
        {"abcdefgh", 3, {"abcd", "efgh"}},
        {QString::fromUtf8("abcd、、xyz"), 3, {QString::fromUtf8("abcd、、"), "xyz"}},
        {QString::fromUtf8("、abc"), 3, {QString::fromUtf8("、abc")}},
        {"", 3, {}},
        {"abc", 3, {"abc"}},
        {QString::fromUtf8("あいうえおかきくけこ"), 3, {QString::fromUtf8("あいうえ"), QString::fromUtf8("おかきく"), QString::fromUtf8("けこ")}},
        {QString::fromUtf8("あいうえっおか"), 3, {QString::fromUtf8("あいうえっ"), QString::fromUtf8("おか")}},
        {QString::fromUtf8("abcd。"), 3, {QString::fromUtf8("abcd。")}},
        {QString::fromUtf8("abc」」」"), 2, {QString::fromUtf8("abc」」」")}},
        // An opening bracket never ends a line: the break goes before it.
        {QString::fromUtf8("あいう「えお」"), 3, {QString::fromUtf8("あいう"), QString::fromUtf8("「えお」")}},
        {QString::fromUtf8("「「「「"), 1, {QString::fromUtf8("「"), QString::fromUtf8("「"), QString::fromUtf8("「"), QString::fromUtf8("「")}},
        // Surrogate pairs count as one character and stay whole.
        {"a" + pair + "b" + pair, 1, {"a" + pair, "b" + pair}},
        {pair + pair + pair, 1, {pair + pair, pair}},
        {QString::fromUtf8("ab\0cd", 5), 3, {"ab"}},
        // Latin text breaks after a blank, or at punctuation where a line has no blank, and
        // a blank never begins a line; a word longer than a line is still cut.
        {"Syntax error in mainscript.pas at line 12", 9, {"Syntax ", "error in ", "mainscript.", "pas at ", "line 12"}},
        {"Storage member cannot be read: bg.png (CRC mismatch)", 33,
         {"Storage member cannot be read: ", "bg.png (CRC mismatch)"}},
        {"a verylongwordwithoutbreaks end", 8, {"a ", "verylongw", "ordwithou", "tbreaks ", "end"}},
        {"don't stop", 4, {"don't ", "stop"}},
        {QString::fromUtf8("これはmainscript.pasです"), 5,
         {QString::fromUtf8("これは"), "mainsc", "ript.", QString::fromUtf8("pasです")}},
    };
    // With width 9 the window is 10 characters. "Syntax err" breaks after its blank, then "error
    // in m" does the same; "mainscript" fills the window without a blank, so the full stop is
    // added to it, and "pas at lin" again falls back to its last blank.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + std::to_string(c.width));
        int count = -1;
        const QString out = WordWrap(c.text, c.width, count);
        EXPECT_EQ(count, c.lines.size());
        QString expected;
        // Every line is closed by a line break, the last one too, so the count equals the number
        // of breaks and empty text gives no output at all.
        for (const QString& l : c.lines)
            expected += l + "\n";
        EXPECT_EQ(out.toStdString(), expected.toStdString());
    }
}

TEST(WordWrap, EveryCharacterExactlyOnceAndNoSplitPair)
{
    const QString pair = QString::fromUtf8("\U00020B9F");
    const QStringList texts = {
        QString::fromUtf8("「こんにちは、世界！」と彼は言った。……そうか？ーーっ"),
        QString::fromUtf8("((((((((aaaa))))))))、、、。。。") + pair + pair,
        QString::fromUtf8("ぁぃぅぇぉっゃゅょゎ々ーァィゥェォッ") + pair + QString::fromUtf8("「『【"),
        pair.repeated(9) + QString::fromUtf8("。") + pair,
        QString::fromUtf8("[Error] main_script.pas(3:2): Syntax error, \"x\" (y) a-b c/d  e."),
    };
    for (const QString& t : texts) {
        // Width 0 is included: it still has to take a character per line, or wrapping would never
        // finish.
        for (int width = 0; width <= 7; ++width) {
            SCOPED_TRACE(t.toStdString() + " / " + std::to_string(width));
            int count = 0;
            const QString out = WordWrap(t, width, count);
            // None of the texts contains a line break, so removing the breaks from the result must
            // give back exactly the input.
            EXPECT_EQ(QString(out).remove('\n'), t);
            EXPECT_EQ(out.count('\n'), count);
            // The result ends in a break, which would leave an empty last part, and front() and
            // back() may not be called on that.
            for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
                EXPECT_FALSE(line.front().isLowSurrogate());
                EXPECT_FALSE(line.back().isHighSurrogate());
            }
        }
    }
}

// The cut is made only where the text has a single full stop and it stands at the end: two
// sentences keep both of theirs, and so does a doubled stop.
TEST(JpPeriodCutter, Cases)
{
    struct Case {
        bool cut;
        const char* in;
        const char* out;
    } cases[] = {
        {true, "はい。", "はい"},  {true, "はい。いいえ。", "はい。いいえ。"}, {false, "はい。", "はい。"},
        {true, "はい", "はい"},    {true, "", ""},                           {true, "。", ""},
        {true, "。。", "。。"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JpPeriodCutter(c.cut, QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(StringListShuffle, PermutesInPlace)
{
    QStringList empty, one{"x"};
    StringListShuffle(empty);
    StringListShuffle(one);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(one, QStringList{"x"});

    QStringList list;
    for (int i = 0; i < 50; ++i)
        list << QString::number(i);
    // A shuffle may by chance return the original order, so a round without change is repeated up
    // to five times. Each round starts from the ordered list and must keep the items complete.
    bool moved = false;
    for (int round = 0; round < 5 && !moved; ++round) {
        QStringList shuffled = list;
        StringListShuffle(shuffled);
        QStringList sorted = shuffled;
        // Compares as numbers, since as text "10" would sort before "2" and the result would not
        // match the list.
        std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
        EXPECT_EQ(sorted, list);
        moved = shuffled != list;
    }
    EXPECT_TRUE(moved);

    // Items carrying objects move with them.
    std::vector<std::pair<QString, int>> items{{"a", 1}, {"b", 2}, {"c", 3}};
    StringListShuffle(items);
    // The letter gives the number that belongs to it, a to 1, b to 2 and c to 3, so a name parted
    // from its number is noticed in any order.
    for (const auto& [name, obj] : items)
        EXPECT_EQ(name.front().unicode() - u'a' + 1, obj);
}

} // namespace
