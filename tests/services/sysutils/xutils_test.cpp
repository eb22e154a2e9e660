#include "services/sysutils/xutils.h"

#include <gtest/gtest.h>

using namespace vesk;

TEST(SysUtilsXUtils, Md5Texts)
{
    EXPECT_EQ(MD5AnsiString(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5AnsiString("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5AnsiString("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
    // Bytes, not a C string: an embedded zero counts.
    EXPECT_EQ(MD5AnsiString(std::string_view("a\0b", 3)).size(), 32u);
    EXPECT_NE(MD5AnsiString(std::string_view("a\0b", 3)), MD5AnsiString("a"));
}

TEST(SysUtilsXUtils, CaseInsensitivePrefixAndSuffix)
{
    struct Case {
        const char* text;
        const char* part;
        bool starts;
        bool ends;
    };
    // An empty part matches at both ends, and a part longer than the text at neither. "Ärger"
    // needs Unicode case folding, since folding ASCII letters alone would miss it.
    const Case cases[] = {
        {"__Flag", "__", true, false},
        {"_x", "__", false, false},
        {"FLAG", "fl", true, false},
        {"FLAG", "aG", false, true},
        {"Ärger", "är", true, false},
        {"abc", "", true, true},
        {"", "a", false, false},
        {"ab", "abc", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + std::string(" / ") + c.part);
        EXPECT_EQ(StartsWith(QString::fromUtf8(c.text), QString::fromUtf8(c.part)), c.starts);
        EXPECT_EQ(EndsWith(QString::fromUtf8(c.text), QString::fromUtf8(c.part)), c.ends);
    }
}

TEST(SysUtilsXUtils, MimeRoundTrip)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("a"),
        QStringLiteral("ab"),
        QStringLiteral("セーブデータ　第一章「出会い」"),
        QStringLiteral("絵文字 😀👍🏽 and 𠮷野家"),
        QString(QChar(0xFEFF)) + QStringLiteral("bom first"),
        QStringLiteral("line\nbreak=value!"),
    };
    for (const QString& t : texts) {
        const QString enc = MimeEnc(t);
        EXPECT_TRUE(enc.startsWith(QStringLiteral("mime://")));
        // Base64 padding is written as '!': "a" would be YQ== and becomes YQ!!.
        EXPECT_FALSE(enc.contains(QLatin1Char('=')));
        EXPECT_EQ(MimeDec(enc), t) << enc.toStdString();
    }
    EXPECT_EQ(MimeEnc(QString()), QStringLiteral("mime://"));
    EXPECT_EQ(MimeEnc(QStringLiteral("a")), QStringLiteral("mime://YQ!!"));
    EXPECT_EQ(MimeDec(QStringLiteral("mime://")), QString());
}

TEST(SysUtilsXUtils, MimeEncCutsAtCodePoints)
{
    const QString text = QStringLiteral("ab😀cd"); // 😀 is two UTF-16 units at 2..3
    EXPECT_EQ(MimeDec(MimeEnc(text, 2)), QStringLiteral("ab"));
    EXPECT_EQ(MimeDec(MimeEnc(text, 3)), QStringLiteral("ab")); // never half a pair
    // The limit counts UTF-16 units: 4 takes in the whole pair at 2..3, while 3 would split it and
    // falls back to 2.
    EXPECT_EQ(MimeDec(MimeEnc(text, 4)), QStringLiteral("ab😀"));
    EXPECT_EQ(MimeDec(MimeEnc(text, 100)), text);
    // Zero or a negative limit means no cut.
    EXPECT_EQ(MimeDec(MimeEnc(text, 0)), text);
    EXPECT_EQ(MimeDec(MimeEnc(text, -1)), text);
}

TEST(SysUtilsXUtils, MimeDecLeavesOtherAndDamagedTextsUnchanged)
{
    const QString unchanged[] = {
        QStringLiteral("plain text"),
        QStringLiteral("MIME://YQ!!"),          // the prefix is case-sensitive
        QStringLiteral(" mime://YQ!!"),
        QStringLiteral("mime://Y@Q!!"),         // not Base64
        QStringLiteral("mime://セーブ"),        // not even Latin-1
        QStringLiteral("mime:///w!!"),          // 0xFF: not UTF-8
        QStringLiteral("mime://wKA!"),          // overlong encoding of "/"
        QStringLiteral("mime://4oI!"),          // UTF-8 cut inside a character
        QStringLiteral("mime://7aCA"),          // an encoded surrogate
    };
    for (const QString& t : unchanged)
        EXPECT_EQ(MimeDec(t), t) << t.toStdString();

    // Only the part up to the next "://" is decoded.
    EXPECT_EQ(MimeDec(QStringLiteral("mime://YWJj://rest")), QStringLiteral("abc"));
}
