/*
 * Exercises TMemIniFile in memory and on disk: values are written or loaded, then read back by
 * section and key, often in another letter case because lookups ignore it. Expected bytes and
 * foreign input are built with utf16le, the encoding the class saves in. The disk test carries one
 * object through a chain of steps, so their order matters: its first save supplies the content
 * that the interrupted save must leave in place.
 */
#include "services/common/ini_file.h"
#include "services/common/safe_file.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <stdexcept>

using vesk::TMemIniFile;

namespace {

// Gives the UTF-16 form with its FF FE mark, low byte first whatever the host's byte order. A
// character beyond U+FFFF is two QChars and so comes out as its two surrogates, four bytes.
QByteArray utf16le(const QString& s)
{
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : s) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

QString path(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

QByteArray readFile(const QString& p)
{
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

TEST(TMemIniFile, KeepsOrderMatchesCaseInsensitivelyAndRoundTripsUtf16)
{
    TMemIniFile ini;
    ini.WriteString("System", "label", QString::fromUtf8("ラベル\U0001F600"));
    ini.WriteString("Message", "Name", "Alice");
    ini.WriteString("System", "windowvisible", "1");
    ini.WriteString("SYSTEM", "LABEL", "second"); // replaces, keeps position and spelling
    EXPECT_EQ(ini.ReadSections(), QStringList({"System", "Message"}));
    EXPECT_EQ(ini.ReadSection("system"), QStringList({"label", "windowvisible"}));
    EXPECT_EQ(ini.ReadString("system", "Label", "x"), "second");

    ini.WriteString("System", "label", QString::fromUtf8("ラベル\U0001F600"));
    const QByteArray bytes = ini.SaveToMemory();
    // The full saved layout: sections in the order they were first written, bare \n line ends and
    // an empty line after every section, the last one included.
    EXPECT_EQ(bytes, utf16le(QString::fromUtf8("[System]\nlabel=ラベル\U0001F600\nwindowvisible=1\n\n[Message]\nName=Alice\n\n")));

    TMemIniFile back;
    back.LoadFromMemory(bytes);
    EXPECT_EQ(back.GetStrings(), ini.GetStrings());
}

TEST(TMemIniFile, ReadsForeignLineEndsEncodingsAndOddLines)
{
    // Line ends are mixed on purpose: \r\n, a lone \r after novalue, and \n. Blanks around the
    // section name, the key and the value must go, and url=a=b splits at its first equals sign
    // only, which leaves a=b as the value.
    const QString text = QString::fromUtf8(
        "stray=before any section\r\n"
        "; comment\r\n"
        "  [ Chars ]  \r\n"
        "  name = 花子 \r\n"
        "novalue\r"
        "url=a=b\n"
        "[chars]\n" // the same section again continues it
        "more=1\n");
    const auto check = [](const TMemIniFile& ini) {
        EXPECT_EQ(ini.ReadSections(), QStringList({"Chars"}));
        EXPECT_EQ(ini.ReadString("CHARS", "name", ""), QString::fromUtf8("花子"));
        EXPECT_EQ(ini.ReadString("Chars", "url", ""), "a=b");
        EXPECT_EQ(ini.ReadString("Chars", "more", ""), "1");
        EXPECT_TRUE(ini.ValueExists("Chars", "novalue"));
        EXPECT_FALSE(ini.ValueExists("Chars", "stray"));
    };
    // One text in four encodings must read the same. The last entry cuts the two mark bytes off
    // the UTF-16 form, so the loader has to recognise it from the content alone.
    for (const QByteArray& bytes : {utf16le(text), QByteArray("\xEF\xBB\xBF") + text.toUtf8(), text.toUtf8(),
                                    utf16le(text).mid(2)}) {
        TMemIniFile ini;
        ini.LoadFromMemory(bytes);
        check(ini);
    }
}

TEST(TMemIniFile, TypedValues)
{
    TMemIniFile ini;
    ini.WriteBool("S", "on", true);
    ini.WriteBool("S", "off", false);
    // The lowest 32-bit integer is written as a subtraction because 2147483648 does not fit an
    // int, so a plain minus sign would be applied to a wider type.
    ini.WriteInteger("S", "neg", -2147483647 - 1);
    ini.WriteFloat("S", "f1", 0.1);
    ini.WriteFloat("S", "f2", 1e20);
    ini.WriteFloat("S", "f3", -1.5e-5);
    // The length is given because the first byte is zero and would otherwise end the literal as a
    // C string.
    ini.WriteBinary("S", "bin", QByteArray("\x00\xFFz", 3));
    ini.WriteDateTime("S", "when", QDateTime(QDate(2024, 2, 29), QTime(13, 5, 9)));
    ini.WriteDateTime("S", "day", QDateTime(QDate(2024, 3, 1), QTime(0, 0)));
    // Fixes the stored text of every type: 0.1 stays short instead of showing its binary rounding,
    // exponents use a capital E without padding, and a time of midnight is left out, so that day
    // reads back below from its date alone.
    EXPECT_EQ(ini.ReadSectionValues("S"),
              QStringList({"on=1", "off=0", "neg=-2147483648", "f1=0.1", "f2=1E20", "f3=-1.5E-5", "bin=00FF7A",
                           "when=2024/02/29 13:05:09", "day=2024/03/01"}));
    EXPECT_TRUE(ini.ReadBool("S", "on", false));
    EXPECT_FALSE(ini.ReadBool("S", "off", true));
    EXPECT_EQ(ini.ReadInteger("S", "neg", 0), -2147483647 - 1);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "f3", 0), -1.5e-5);
    EXPECT_EQ(ini.ReadBinary("S", "bin"), QByteArray("\x00\xFFz", 3));
    EXPECT_EQ(ini.ReadDateTime("S", "when", {}), QDateTime(QDate(2024, 2, 29), QTime(13, 5, 9)));
    EXPECT_EQ(ini.ReadDateTime("S", "day", {}), QDateTime(QDate(2024, 3, 1), QTime(0, 0)));

    // Readers of hand-written and damaged values.
    struct Case {
        const char* text;
        int32_t asInt; // default 7 when no integer
        bool asBool;   // default true when no integer
    } cases[] = {
        {"0x1F", 31, true}, {"$ff", 255, true}, {"0xFFFFFFFF", -1, true}, {"-12", -12, true},
        {"0", 0, false},    {"2147483648", 7, true}, {"1.5", 7, true}, {"yes", 7, true},
        {"", 7, true},      {"0x", 7, true},
    };
    // Each text replaces the last one under the same key. A result of 7 marks text that is no
    // integer: 2147483648 is one past the int32 range and gives 7, while 0xFFFFFFFF is taken as 32
    // bits and gives -1. The boolean default is true, so the false for "0" can only come from the
    // value itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ini.WriteString("T", "v", c.text);
        EXPECT_EQ(ini.ReadInteger("T", "v", 7), c.asInt);
        EXPECT_EQ(ini.ReadBool("T", "v", true), c.asBool);
    }
    ini.WriteString("T", "f", "1,5");
    // A comma is no decimal point here, so the whole text is refused and the default comes back,
    // not 1.
    EXPECT_EQ(ini.ReadFloat("T", "f", 9.0), 9.0);
    ini.WriteString("T", "b", "0G");
    EXPECT_TRUE(ini.ReadBinary("T", "b").isEmpty());
    EXPECT_EQ(ini.ReadString("T", "missing", "dflt"), "dflt");
}

TEST(TMemIniFile, EraseDeleteAndRewrite)
{
    TMemIniFile ini;
    ini.SetText("[Vars]\na=1\nb=2\nc=3\n[Items]\n0=key=1\n");
    // Deleting b first is what moves it: a write to an existing key would keep its place, as the
    // first test shows, while a new key goes after c.
    ini.DeleteKey("vars", "B");
    ini.WriteString("Vars", "b", "new"); // appended at the end of its section
    EXPECT_EQ(ini.ReadSectionValues("Vars"), QStringList({"a=1", "c=3", "b=new"}));
    EXPECT_EQ(ini.ReadString("vars", "C", ""), "3");
    ini.EraseSection("VARS");
    EXPECT_FALSE(ini.SectionExists("Vars"));
    ini.WriteString("Vars", "z", "1"); // a new section goes to the end
    EXPECT_EQ(ini.ReadSections(), QStringList({"Items", "Vars"}));
    EXPECT_EQ(ini.ReadString("Items", "0", ""), "key=1");
}

TEST(TMemIniFile, FilesMissingSavedAndInterrupted)
{
    const auto dir = vesk::test::freshTempDir("ini");
    const QString file = path(dir / "settings.ini");

    TMemIniFile missing(file);
    // A file that does not exist counts as an empty one and is no error, so a first start needs no
    // special handling.
    EXPECT_TRUE(missing.ReadSections().isEmpty());
    EXPECT_TRUE(missing.LastError().isEmpty());

    missing.WriteString("Integrity", "check", "123");
    ASSERT_TRUE(missing.UpdateFile()) << missing.LastError().toStdString();
    const QByteArray saved = readFile(file);
    EXPECT_TRUE(saved.startsWith("\xFF\xFE"));
    EXPECT_EQ(TMemIniFile(file).ReadString("Integrity", "check", ""), "123");

    // A crash between writing the temporary file and the rename leaves the old file.
    missing.WriteString("Integrity", "check", "456");
    // The hook is global, so it must be cleared again before the later saves, which would throw as
    // well.
    vesk::SetAtomicWriteHookForTesting([](const QString&) { throw std::runtime_error("power cut"); });
    EXPECT_THROW(missing.UpdateFile(), std::runtime_error);
    vesk::SetAtomicWriteHookForTesting(nullptr);
    EXPECT_EQ(readFile(file), saved);
    // The one entry is settings.ini: the temporary file must be gone even though the save ended in
    // an exception.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

    // A folder that is no file, and a folder that does not exist.
    TMemIniFile notAFile(path(dir));
    EXPECT_FALSE(notAFile.LastError().isEmpty());
    EXPECT_FALSE(missing.SaveToFile(path(dir / "nofolder" / "x.ini")));
    EXPECT_FALSE(missing.LastError().isEmpty());
    // An object made without a file name has nowhere to save to, so this is a plain false.
    EXPECT_FALSE(TMemIniFile().UpdateFile());
}

} // namespace
