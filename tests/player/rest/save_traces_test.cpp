// Read traces, the variable encoding of the save data, slot files and the
// global data in "settings.ini": exact forms, and damaged files refused.
#include "rest_support.h"

#include "player/read_traces.h"
#include "player/save_data.h"
#include "script/runtime/values/ps_utils.h"
#include "services/common/safe_file.h"
#include "services/sysutils/checksum.h"
#include "services/common/text_helpers.h"

#include <QFile>

using namespace vesk;
using namespace vesk::player;
using namespace vesk::ps;

namespace {

// Checks the save data in memory and on disk: trace lists and ini objects are compared as exact
// text, while slots, settings and trace files are written to fresh temporary directories and
// loaded again. Two helpers move whole files as raw bytes, so a test can save through the player
// code, alter or cut the stored bytes, and see what the next load says. The fixture tests change
// or clear the host's globals and the trace lists between save and load, so a restored value must
// come from the file. Order matters for the settings: SaveGlobalDataFile leaves the file alone
// until LoadGlobalDataFile has succeeded once.
QByteArray ReadAll(const std::filesystem::path& p)
{
    QFile f(QString::fromStdString(p.string()));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Neither helper opens with the Text flag, so line ends and NUL bytes pass unchanged; the two-byte
// patterns replaced in the tests below depend on that.
void WriteAll(const std::filesystem::path& p, const QByteArray& b)
{
    QFile f(QString::fromStdString(p.string()));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(b);
}

} // namespace

TEST(TraceList, SortedWithoutDuplicatesMarkerFirst)
{
    TTraceList list(kTraceMarker);
    // Entries that differ only in case are one: B and A come after b and a and are dropped, so six
    // calls leave four entries. The underscore (0x5F) stands before a (0x61) but would follow a
    // capital A (0x41), so the order is that of the lower-case forms.
    for (const char* n : {"b", "B", "a", "_x", "A", "c"})
        list.Add(QString::fromLatin1(n));
    EXPECT_EQ(list.Lines(), QStringList({"!VeskXTraceData", "_x", "a", "b", "c"}));
    EXPECT_TRUE(list.Contains("C"));
    EXPECT_EQ(list.Text(), "!VeskXTraceData\n_x\na\nb\nc\n");
    EXPECT_EQ(list.CheckValue(), static_cast<int32_t>(CRC32byWString(list.Text())));
    // With false the marker goes too, so the text is empty and not a single marker line.
    list.Clear(false);
    EXPECT_TRUE(list.Text().isEmpty());
}

TEST(TraceFile, ExactFormAndDamagedFilesRefused)
{
    TTraceList list(kResourceTraceMarker);
    list.Add("bg.png");
    const QByteArray bytes = TraceFileBytes(list);
    // UTF-16LE: the byte-order mark FF FE, then the marker's first character as two bytes. The
    // length 4 is given because the literal holds a NUL.
    EXPECT_EQ(bytes.left(4), QByteArray("\xFF\xFE!\0", 4));
    QString text, error;
    ASSERT_TRUE(ParseTraceFile(bytes, kResourceTraceMarker, list.CheckValue(), text, &error)) << error.toStdString();
    EXPECT_EQ(text, list.Text());

    // Cutting two bytes keeps the length even, so the row without the mark is not just another
    // odd-length case. The last row leaves the bytes intact and moves only the expected value by
    // one.
    struct Case {
        QByteArray bytes;
        int32_t check;
    } bad[] = {
        {bytes.left(bytes.size() - 1), 0},       // truncated to an odd length
        {bytes.mid(2), 0},                        // no byte-order mark
        {TraceFileBytes(TTraceList(kTraceMarker)), 0}, // the other list's marker
        {bytes, list.CheckValue() + 1},           // edited: the check value differs
    };
    for (const auto& c : bad)
        EXPECT_FALSE(ParseTraceFile(c.bytes, kResourceTraceMarker, c.check, text, &error));
}

TEST(SaveVars, ClassesAndEncodingByBaseType)
{
    test::FakeHost host;
    host.Globals = {{"COUNT", btU32, QVariant::fromValue<uint32_t>(4000000000u)},
                    {"NAME", btUnicodeString, QStringLiteral("Taro")},
                    {"RATE", btDouble, 0.5},
                    {"BIG", btS64, QVariant::fromValue<qint64>(5)},
                    {"__SEEN", btS32, 7},
                    {"_GOLABEL_", btString, QStringLiteral("L1")},
                    {"__TMP_", btS32, 9}};
    // The name begins like __SEEN but also ends in an underscore, which takes it out of the global
    // class; otherwise it would appear in GlobalVars below.
    EXPECT_EQ(VarClassOf("__TMP_"), TVarClass::System);
    TMemIniFile ini;
    WriteVars(host, TVarClass::Local, ini, "Vars");
    // BIG has a local's name but a 64-bit type, so it is not stored. ResetVars must therefore pass
    // it over as well: once set to zero, it could not be brought back from the save.
    EXPECT_EQ(ini.ReadSection("Vars"), QStringList({"COUNT", "NAME", "RATE"}));
    // Unsigned 32-bit values are stored as signed: 4000000000 - 4294967296 = -294967296. Reading
    // wraps the number back, as the check after ReadVars shows.
    EXPECT_EQ(ini.ReadString("Vars", "COUNT", ""), "-294967296");
    EXPECT_EQ(ini.ReadString("Vars", "RATE", ""), "0.5");
    WriteVars(host, TVarClass::Global, ini, "GlobalVars");
    EXPECT_EQ(ini.ReadSection("GlobalVars"), QStringList({"__SEEN"}));

    // Clearing first proves that the values seen after ReadVars come from the ini and were not
    // simply left standing.
    ResetVars(host, TVarClass::Local);
    EXPECT_EQ(host.Globals[0].value.toUInt(), 0u);
    EXPECT_EQ(host.Globals[3].value.toLongLong(), 5) << "64-bit integers are never reset";
    EXPECT_EQ(host.Globals[5].value.toString(), "L1");
    ReadVars(host, TVarClass::Local, ini, "Vars");
    EXPECT_EQ(host.Globals[0].value.toUInt(), 4000000000u);
    EXPECT_EQ(host.Globals[1].value.toString(), "Taro");
}

TEST(SaveItems, OnlyPositiveCountsAndReadUntilTheFirstGap)
{
    TMemIniFile ini;
    WriteItems({"key=2", "coin=0", "map=5", "junk=x"}, ini);
    // Keys are numbered by what is written, not by place in the input: coin (zero) and junk (no
    // number) are dropped, so map gets key 1 and not 2. A gap here would hide the later items from
    // ReadItems.
    EXPECT_EQ(ini.ReadSection("Items"), QStringList({"0", "1"}));
    EXPECT_EQ(ReadItems(ini), QStringList({"key=2", "map=5"}));
    // Keys 0 and 1 exist and 2 does not, so reading stops there and never reaches 3.
    ini.WriteString("Items", "3", "late=1");
    EXPECT_EQ(ReadItems(ini).size(), 2);
}

TEST(SlotFile, RoundTripAndTamperedSlotReported)
{
    const auto dir = test::freshTempDir("SlotFile");
    const QString path = QString::fromStdString((dir / "01.vesk").string());
    TMemIniFile snap;
    snap.WriteString("System", "label", "L_10");
    snap.WriteString("Vars", "A", "1");
    ASSERT_TRUE(WriteSlotFile(path, snap.GetStrings(), {"01.png", "mime://x", "2026/01/02 03:04:05"}, nullptr));
    QStringList lines;
    TSlotInfo info;
    ASSERT_EQ(ReadSlotFile(path, lines, info, nullptr), TSlotState::Valid);
    TMemIniFile back;
    back.SetStrings(lines);
    EXPECT_EQ(back.ReadString("System", "label", ""), "L_10");
    // The check values are taken out of the lines handed back, so the caller gets the snapshot
    // alone.
    EXPECT_FALSE(back.SectionExists("Integrity"));
    EXPECT_EQ(info.ScreenImage, "01.png");

    const QByteArray bytes = ReadAll(dir / "01.vesk");
    QByteArray edited = bytes;
    // In UTF-16LE the digit 1 is the bytes 31 00. The replacement hits each such pair, so A=1 and
    // L_10 both change while the file keeps its length and form.
    edited.replace(QByteArray("1\0", 2), QByteArray("2\0", 2)); // a value changed by hand
    WriteAll(dir / "01.vesk", edited);
    EXPECT_EQ(ReadSlotFile(path, lines, info, nullptr), TSlotState::Damaged);
    // Cut from the untouched bytes, not the edited ones, so the missing half is the only damage.
    WriteAll(dir / "01.vesk", bytes.left(bytes.size() / 2)); // truncated
    EXPECT_EQ(ReadSlotFile(path, lines, info, nullptr), TSlotState::Damaged);
    ASSERT_TRUE(WriteEmptySlotFile(path, nullptr));
    EXPECT_EQ(ReadSlotFile(path, lines, info, nullptr), TSlotState::Empty);
}

// A section name garbled in a slot (its lines intact) is damage too; a slot
// written before section names were covered still loads as good.
TEST(SlotFile, GarbledSectionNameIsDamagedAndOldSlotsStillLoad)
{
    const auto dir = test::freshTempDir("SlotSections");
    const QString path = QString::fromStdString((dir / "02.vesk").string());
    const QStringList snapshot{"[Background]", "Paint=bg.png", "[CHAR1]", "Paint=a.png", "[System]", "label=L_1"};
    ASSERT_TRUE(WriteSlotFile(path, snapshot, TSlotInfo{"02.png", "", ""}, nullptr));
    QStringList lines;
    TSlotInfo info;
    ASSERT_EQ(ReadSlotFile(path, lines, info, nullptr), TSlotState::Valid);
    const QByteArray bytes = ReadAll(dir / "02.vesk");
    QByteArray garbled = bytes;
    // Twelve bytes are the six characters of "[CHAR1" in UTF-16LE. The NUL before the digit is
    // written as three octal digits, since a shorter escape would swallow the 1.
    garbled.replace(QByteArray("[\0C\0H\0A\0R\0001\0", 12), QByteArray("[\0C\0H\0A\0R\0009\0", 12));
    // Had the pattern not been found, the file would be unchanged and the Damaged check below
    // would test nothing.
    ASSERT_NE(garbled, bytes);
    WriteAll(dir / "02.vesk", garbled);
    EXPECT_EQ(ReadSlotFile(path, lines, info, nullptr), TSlotState::Damaged);

    TMemIniFile old; // as slots were written before: "check" alone
    old.SetStrings(snapshot);
    old.WriteInteger("Integrity", "check", static_cast<int32_t>(CalcCheckSum(old)));
    ASSERT_TRUE(old.SaveToFile(path));
    EXPECT_EQ(ReadSlotFile(path, lines, info, nullptr), TSlotState::Valid);
}

TEST(GlobalData, SettingsFileCheckedAndTracesKept)
{
    const auto dir = test::freshTempDir("GlobalData");
    test::RestFixture f;
    f.host->Globals = {{"__SEEN", btS32, 7}, {"LOCAL", btS32, 3}};
    f.play->SetSaveDataFolder(QString::fromStdString(dir.string()) + '/');
    f.game->ResourceTraceData().Add("bg.png");
    const QString settings = QString::fromStdString((dir / "settings.ini").string());
    // This load must come before the save: without it the save would report success but write
    // nothing, and the later load would have no 7 to bring back.
    ASSERT_TRUE(f.game->LoadGlobalDataFile(settings)); // none yet: a first start
    ASSERT_TRUE(f.game->SaveGlobalDataFile(settings));

    f.host->Globals[0].value = 0;
    f.game->ResourceTraceData().Clear();
    ASSERT_TRUE(f.game->LoadGlobalDataFile(settings));
    EXPECT_EQ(f.host->Globals[0].value.toInt(), 7);
    EXPECT_EQ(f.host->Globals[1].value.toInt(), 3) << "locals are not global data";
    EXPECT_TRUE(f.game->ResourceTraceData().Contains("bg.png"));

    // Edited by hand: reported and not loaded; the game goes on with what it has.
    QByteArray bytes = ReadAll(dir / "settings.ini");
    bytes.replace(QByteArray("7\0", 2), QByteArray("9\0", 2));
    WriteAll(dir / "settings.ini", bytes);
    // Zero tells the outcomes apart: 7 would be the old value left standing, 9 the edited value
    // let in.
    f.host->Globals[0].value = 0;
    QString error;
    EXPECT_FALSE(f.game->LoadGlobalDataFile(settings, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(f.host->Globals[0].value.toInt(), 0);
}

TEST(GlobalData, SaveKeepsTheSettingsAndTheTraceChecks)
{
    const auto dir = test::freshTempDir("GlobalDataKeep");
    test::RestFixture f;
    f.host->Globals = {{"__SEEN", btS32, 2}};
    const QString path = QString::fromStdString((dir / "settings.ini").string());
    TMemIniFile before;
    before.SetStrings({"[Window]", "Left=10", "[GlobalVars]", "__OLD=1", "[Integrity]", "check1=5", "check2=7"});
    // The sum leaves the Integrity section out, so check0 can be added after it is computed and
    // still match when the saved file is summed again below.
    before.WriteInteger("Integrity", "check0", static_cast<int32_t>(CalcCheckSum(before)));
    ASSERT_TRUE(before.SaveToFile(path));
    ASSERT_TRUE(f.game->LoadGlobalDataFile(path));
    f.host->Globals[0].value = 2;
    ASSERT_TRUE(f.game->SaveGlobalDataFile(path));
    const TMemIniFile after(path);
    EXPECT_EQ(after.ReadInteger("GlobalVars", "__SEEN", 0), 2);
    // The section is written anew from the host's globals, so a name the host does not have
    // disappears, while other sections such as Window stay.
    EXPECT_FALSE(after.ValueExists("GlobalVars", "__OLD"));
    EXPECT_EQ(after.ReadInteger("Window", "Left", 0), 10);
    EXPECT_EQ(after.ReadInteger("Integrity", "check0", 0), static_cast<int32_t>(CalcCheckSum(after)));
    EXPECT_EQ(after.ReadInteger("Integrity", "check1", 0), 5);
    EXPECT_EQ(after.ReadInteger("Integrity", "check2", 0), 7);

    // Settings that cannot be read are not replaced by the global data alone.
    const auto blocked = dir / "blocked";
    std::filesystem::create_directory(blocked);
    QString error;
    EXPECT_FALSE(f.game->SaveGlobalDataFile(QString::fromStdString(blocked.string()), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
}

TEST(GlobalData, SavesBeforeTheLoadKeepTheStoredDataByteForByte)
{
    const auto dir = test::freshTempDir("GlobalDataEarly");
    const QString path = QString::fromStdString((dir / "settings.ini").string());
    TMemIniFile stored;
    stored.SetStrings({"[Volume]", "BGM=-3", "[GlobalVars]", "__SEEN=5", "[GlobalOther]",
                       "globalresourcetrace=" + QString::fromLatin1(QByteArray("!VeskXResourceTraceData\nbg.png").toHex().toUpper())});
    stored.WriteInteger("Integrity", "check0", static_cast<int32_t>(CalcCheckSum(stored)));
    ASSERT_TRUE(stored.SaveToFile(path));
    const QByteArray before = ReadAll(dir / "settings.ini");

    // The script has not reached the first-run row: its globals hold defaults.
    test::RestFixture f;
    f.host->Globals = {{"__SEEN", btS32, 0}};
    // Success here means that nothing needed writing. A real write would replace the stored 5 with
    // the default 0.
    ASSERT_TRUE(f.game->SaveGlobalDataFile(path)); // the quit, the five-minute save, the end of the script
    EXPECT_EQ(ReadAll(dir / "settings.ini"), before);

    // A file that cannot be read keeps it unloaded: still nothing written.
    const auto blocked = dir / "blocked";
    std::filesystem::create_directory(blocked);
    EXPECT_FALSE(f.game->LoadGlobalDataFile(QString::fromStdString(blocked.string())));
    EXPECT_TRUE(f.game->SaveGlobalDataFile(path));
    EXPECT_EQ(ReadAll(dir / "settings.ini"), before);

    // Once loaded, saving writes the loaded values back.
    ASSERT_TRUE(f.game->LoadGlobalDataFile(path));
    EXPECT_EQ(f.host->Globals[0].value.toInt(), 5);
    EXPECT_TRUE(f.game->ResourceTraceData().Contains("bg.png"));
    ASSERT_TRUE(f.game->SaveGlobalDataFile(path));
    const TMemIniFile after(path);
    EXPECT_EQ(after.ReadInteger("GlobalVars", "__SEEN", 0), 5);
    EXPECT_EQ(after.ReadFloat("Volume", "BGM", 0), -3);
    EXPECT_TRUE(QString::fromUtf8(after.ReadBinary("GlobalOther", "globalresourcetrace")).contains("bg.png"));
}

// The file is edited by hand (a font size): its check value no longer matches,
// the global data is not loaded and the player is told once; the saves of the
// run never write over it, so the gallery's pictures and the globals stay.
TEST(GlobalData, AHandEditKeepsTheRefusedGlobalDataInTheFile)
{
    const auto dir = test::freshTempDir("GlobalDataHandEdit");
    const QString path = QString::fromStdString((dir / "settings.ini").string());
    TMemIniFile stored;
    stored.SetStrings({"[Font]", "Size=20", "[GlobalVars]", "__SEEN=5", "[GlobalOther]",
                       "globalresourcetrace=" + QString::fromLatin1(QByteArray("!VeskXResourceTraceData\nbg.png").toHex().toUpper())});
    // Computed while Size is still 20. The next line makes it 24, so the stored value is stale,
    // and a change to a mere setting is enough to have the global data refused.
    stored.WriteInteger("Integrity", "check0", static_cast<int32_t>(CalcCheckSum(stored)));
    stored.WriteString("Font", "Size", "24"); // the player's edit
    ASSERT_TRUE(stored.SaveToFile(path));

    test::RestFixture f;
    QStringList notices;
    f.game->Notify = [&](const QString& n) { notices << n; };
    f.host->Globals = {{"__SEEN", btS32, 0}};
    EXPECT_FALSE(f.game->LoadGlobalDataFile(path));
    // A picture seen after the refusal: were the list saved now, it would hold new.png without
    // bg.png.
    f.game->ResourceTraceData().Add("new.png");
    for (int save = 0; save < 2; ++save) // the save actions, the five-minute timer, the run's end
        ASSERT_TRUE(f.game->SaveGlobalDataFile(path));
    const TMemIniFile after(path);
    EXPECT_EQ(after.ReadInteger("GlobalVars", "__SEEN", 0), 5);
    EXPECT_TRUE(QString::fromUtf8(after.ReadBinary("GlobalOther", "globalresourcetrace")).contains("bg.png"));
    EXPECT_EQ(after.ReadString("Font", "Size", ""), "24");
    // The condition is never true, so this just gives notices 100 ms to arrive; one for each save
    // would make the list too long.
    test::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(notices, QStringList{GlobalDataRefusedNotice()});
}

TEST(TraceFiles, WrittenWhenChangedAndFailedWriteKeepsCheck)
{
    const auto dir = test::freshTempDir("TraceFiles");
    test::RestFixture f;
    const QString folder = QString::fromStdString(dir.string()) + '/';
    f.play->SetSaveDataFolder(folder);
    f.game->TraceData().Add("L_1");
    f.game->SaveTraces(false);
    EXPECT_EQ(f.game->TraceChecksum(0), f.game->TraceData().CheckValue());
    EXPECT_EQ(ReadAll(dir / "traced.clair"), TraceFileBytes(f.game->TraceData()));

    // A folder that cannot be written: the old check value stays, so the next
    // label writes the file again.
    const int32_t before = f.game->TraceChecksum(0);
    f.play->SetSaveDataFolder(folder + "missing/");
    f.game->TraceData().Add("L_2");
    f.game->SaveTraces(false);
    // The file on disk still holds only L_1. If the value had moved on to the list with L_2, the
    // load below would refuse that good file.
    EXPECT_EQ(f.game->TraceChecksum(0), before);

    // The next run: the file loads; an edited one does not, once its check value is known.
    f.play->SetSaveDataFolder(folder);
    f.game->TraceData().Clear();
    EXPECT_TRUE(f.game->LoadTraces().isEmpty());
    EXPECT_TRUE(f.game->TraceData().Contains("L_1"));
    QByteArray bytes = ReadAll(dir / "traced.clair");
    // L_1 becomes L_9 with mark, marker and length intact, so only the check value can give the
    // edit away.
    bytes.replace(QByteArray("1\0", 2), QByteArray("9\0", 2));
    WriteAll(dir / "traced.clair", bytes);
    EXPECT_EQ(f.game->LoadTraces().size(), 1);
    // The load before had put L_1 in the list, so a refused trace file also empties what was
    // there. Refused global data, by contrast, leaves the running values as they are.
    EXPECT_FALSE(f.game->TraceData().Contains("L_1"));
    EXPECT_FALSE(f.game->TraceData().Contains("L_9"));
}
