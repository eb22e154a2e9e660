// The resource loader over a real archive, and start-up loading.
#include "rest_support.h"

#include "player/resource_loader.h"
#include "services/sound/sound_fixtures.h"

#include <QFile>

#include <cmath>
#include <mutex>

using namespace vesk;
using namespace vesk::player;
using vesk::test::Entries;
using vesk::test::PngBytes;

namespace {

// Archive entries are held as std::string. Building it from the iterator range keeps zero bytes,
// which would end a C string.
std::string Wav(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Gives each test a fresh archive and a loader over it. What the loader reports is gathered in
// logs, whose exact wording the tests compare.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is named after the running test because MakeStore gives its archive the same
        // file name every time.
        dir = test::freshTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // "broken.png" and "empty.png" are listed in the archive but cannot be decoded, a
        // different failure from a name that is not there.
        store = test::MakeStore(dir, {{"bg.png", PngBytes(8, 6, QColor(0, 0, 255))},
                                      {"a_b.png", PngBytes(4, 4, QColor(0, 255, 0))},
                                      {"chara.png", PngBytes(100, 200, QColor(10, 20, 30))},
                                      {"broken.png", "not a picture"},
                                      {"empty.png", ""},
                                      {"tick.wav", Wav(test::dcSound(0.02, 0.2f, 0.2f))}});
        // A skip in SetUp also keeps the test body from running, so the tests can use loader
        // without checking it for null.
        if (!store)
            GTEST_SKIP() << "the RAR writer or the unrar library is not built";
        loader = std::make_unique<TVeskStoreLoader>(store, [this](const QString& m, bool) {
            std::lock_guard lock(logLock);
            logs << m;
        });
    }
    std::filesystem::path dir;
    std::shared_ptr<services::TVeskStore> store;
    std::unique_ptr<TVeskStoreLoader> loader;
    std::mutex logLock;
    QStringList logs;
};

// The fallback cuts the name at its last underscore and keeps the extension: "a_b_c.png" becomes
// "a_b.png", not "a.png". A name without an underscore has nothing to cut and fails.
TEST_F(LoaderTest, FaultTolerantNamesFallBackToTheBaseName)
{
    struct Case {
        const char* name;
        bool tolerant;
        bool result;
        const char* log;
    } cases[] = {
        {"bg_night.png", true, true, "ImageFile Replaced: bg_night.png \u2192 bg.png"},
        {"a_b_c.png", true, true, "ImageFile Replaced: a_b_c.png \u2192 a_b.png"},
        {"bg_night.png", false, false, "ImageFile Loading-error: bg_night.png (not in the storage)"},
        {"nounderscore.png", true, false, "ImageFile cannot replaced: nounderscore.png"},
        {"broken.png", false, false, "ImageFile Loading-error: broken.png (not a picture that can be decoded)"},
        {"empty.png", false, false, "ImageFile Loading-error: empty.png (not a picture that can be decoded)"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, otherwise a message from an earlier one could satisfy the check.
        logs.clear();
        // No picture in the archive is 2x2, so an unchanged size shows that a failed load did not
        // replace the image.
        QImage img(2, 2, QImage::Format_ARGB32);
        img.fill(Qt::white);
        EXPECT_EQ(loader->LoadImageFromArc(img, QString::fromUtf8(c.name), c.tolerant), c.result) << c.name;
        EXPECT_TRUE(logs.contains(QString::fromUtf8(c.log))) << c.name << " " << logs.join('|').toStdString();
        if (!c.result) {
            EXPECT_EQ(img.size(), QSize(2, 2)) << "a failed load leaves the picture as it was: " << c.name;
        }
    }
}

TEST_F(LoaderTest, EffectsApplyInOrderAndEmptyNameGivesTransparent)
{
    QImage img;
    // Effects follow the colon, separated by commas, and a space around a name does no harm.
    ASSERT_TRUE(loader->LoadImageFromArc(img, "bg.png:gray, flip", false));
    // Grey: every channel equal; flipped: the red marker pixel moved to the right edge.
    const QColor right = img.pixelColor(img.width() - 1, 0);
    EXPECT_EQ(right.red(), right.green());
    EXPECT_EQ(right.green(), right.blue());
    EXPECT_NE(img.pixelColor(0, 0), right);
    // The name is remembered without its effects.
    EXPECT_EQ(loader->GetLoadedFilePath("image"), "bg.png");

    QImage inv;
    // An effect name that is not known is passed over and the load still succeeds. Upper and lower
    // case do not matter, as "Invert" here and "BLUR" below show.
    ASSERT_TRUE(loader->LoadImageFromArc(inv, "bg.png:Invert,unknown", false));
    // Inverting blue (0,0,255) gives (255,255,0). The pixel is taken away from the corner, which
    // holds the red marker.
    EXPECT_EQ(inv.pixelColor(3, 3), QColor(255, 255, 0));
    QImage blur;
    ASSERT_TRUE(loader->LoadImageFromArc(blur, "bg.png:BLUR", false));
    EXPECT_NE(blur.pixelColor(1, 0), QColor(0, 0, 255)) << "the red marker bleeds into its neighbours";

    QImage empty(3, 3, QImage::Format_ARGB32);
    empty.fill(Qt::white);
    // With no name before the colon the result is false, but unlike other failed loads this one
    // does change the picture: it becomes transparent.
    EXPECT_FALSE(loader->LoadImageFromArc(empty, ":gray", false));
    EXPECT_EQ(qAlpha(empty.pixel(1, 1)), 0);
}

TEST_F(LoaderTest, CharacterStandsCentredOnTheBottomEdge)
{
    QImage out;
    // The 100x200 figure in a 400x600 canvas starts at x = (400 - 100) / 2 = 150 and y = 600 - 200
    // = 400. It covers columns 150 to 249 and rows 400 to 599, and the pixels checked lie just
    // inside and just outside these edges.
    ASSERT_TRUE(loader->LoadCharactorFromArc(out, "chara.png", QSize(400, 600), "ImgChar1", false));
    EXPECT_EQ(out.size(), QSize(400, 600));
    EXPECT_EQ(qAlpha(out.pixel(149, 599)), 0);
    EXPECT_EQ(out.pixelColor(150, 599), QColor(10, 20, 30));
    EXPECT_EQ(out.pixelColor(249, 400), QColor(10, 20, 30));
    EXPECT_EQ(qAlpha(out.pixel(250, 599)), 0);
    EXPECT_EQ(qAlpha(out.pixel(200, 399)), 0);
    // The key is "char-" followed by the slot name given to the load.
    EXPECT_EQ(loader->GetLoadedFilePath("char-ImgChar1"), "chara.png");
}

// Each line is a pattern, a tab and a gain in decibels. Lines are tried from the top and the scan
// ends at the first pattern that matches the file name, so "@AUTOVOLUME" counts only when it
// stands above that line.
TEST_F(LoaderTest, VoiceGainAndLevellingFollowTheFirstMatch)
{
    // The factor is 10^(dB/10): -6 gives 0.2512 and 0 gives 1. In the second case the match on
    // "^v_.*" comes first, so the "off" below it is never reached and levelling stays on.
    struct Case {
        QStringList mapping;
        double gain;
        bool level;
    } cases[] = {
        {{"@AUTOVOLUME\toff", "^v_.*\t-6"}, std::pow(10.0, -0.6), false},
        {{"^v_.*\t-6", "@AUTOVOLUME\toff"}, std::pow(10.0, -0.6), true},
        {{"^x\t3", "^v_\t0"}, 1.0, true},
        {{"", "[bad\t3", "^v_\t-6"}, 1.0, true}, // a bad pattern ends the scan
    };
    for (const auto& c : cases) {
        loader->SetVolumeMapping(c.mapping);
        // No case expects a gain of 0, so a call that leaves the variable untouched fails.
        double gain = 0;
        bool level = false;
        loader->VoiceVolumeOf("v_001.ogg", gain, level);
        EXPECT_NEAR(gain, c.gain, 1e-9) << c.mapping.join('|').toStdString();
        EXPECT_EQ(level, c.level) << c.mapping.join('|').toStdString();
    }
    EXPECT_NEAR(std::pow(10.0, -0.6), 0.2512, 1e-4);
}

TEST_F(LoaderTest, SoundsOfUnknownTypeOrMutedVoicePlayNothing)
{
    // The None output kind lets the manager work without a sound device.
    services::TVeskSoundManager sound(nullptr, services::TSoundOutputKind::None);
    // True here means only that nothing went wrong, not that something plays. The file is a
    // picture, yet the unknown type does not make the load fail.
    EXPECT_TRUE(loader->LoadSoundFromArc(sound, "other", "bg.png", 0, 0, false, 0));
    // Muting makes the voice load succeed without recording a loaded path, hence the empty string
    // below.
    sound.SetMuteVoice(true);
    EXPECT_TRUE(loader->LoadSoundFromArc(sound, "voice", "bg.png", 0, 0, false, 0));
    EXPECT_TRUE(loader->GetLoadedFilePath("sound-voice").isEmpty());
    // A known type that is not muted does look for its file, and a missing one is a failure with a
    // log line.
    EXPECT_FALSE(loader->LoadSoundFromArc(sound, "BGM", "missing.ogg", 0, 0, false, 0));
    EXPECT_TRUE(logs.contains("SoundFile Loading-error: missing.ogg (not in the storage)"));
}

// Both kinds of chained effect report their end, so a chain of three goes on
// past its second; a plain effect reports nothing.
TEST_F(LoaderTest, ChainedEffectsReportTheirEnd)
{
    services::TVeskSoundManager sound(nullptr, services::TSoundOutputKind::None);
    int ends = 0;
    loader->OnCallBackChainSound = [&](services::TVeskSoundManager*, services::TSoundEvent, intptr_t) { ++ends; };
    for (const char* type : {"SEQ", "SEQNX", "SE"}) {
        // The count starts again for each type, so a report from the sound before cannot stand in
        // for this one.
        ends = 0;
        ASSERT_TRUE(loader->LoadSoundFromArc(sound, type, "tick.wav", 0, 0, false, 0));
        // Room for 4410 frames of two channels. Rendering them by hand takes the place of a device
        // and carries the short sound past its end.
        std::vector<float> out(2 * 4410);
        sound.Mixer().Render(out.data(), 4410);
        // The check is run several times, and the end must still be counted once only.
        for (int i = 0; i < 4; ++i)
            sound._CheckingBassStream();
        EXPECT_EQ(ends, std::string(type) == "SE" ? 0 : 1) << type;
    }
    // The callback refers to the local variable ends, while the loader belongs to the fixture and
    // lives longer than this body, so it is detached first.
    loader->OnCallBackChainSound = nullptr;
}

TEST_F(LoaderTest, StartupReadsScenarioAndIniLists)
{
    // A folder of its own, because SetUp has already written an archive of the same file name into
    // dir.
    std::filesystem::create_directories(dir / "second");
    auto s = test::MakeStore(dir / "second", {
        {"story.txt", test::Utf16("\tback('bg.png');\n;SCRIPT_BEGIN:\nA\u300Chello\u300D\n\tchar1('late.png');\n")},
        {"bg.png", PngBytes(2, 2, Qt::blue)},
        {"late.png", PngBytes(2, 2, Qt::blue)},
        {"TXT_frame.png", PngBytes(2, 2, Qt::blue)},
        {"VOICECOMP.ini", test::Utf16("header\t1\t2\t3\n^v_\t-20\t4\t6\nbroken line\n^w_\tx\t4\t6\n")},
        {"CGMODE.ini", test::Utf16("[Pic]\nFile=bg.png\n")},
    });
    if (!s)
        GTEST_SKIP();
    int shown = 0;
    QStringList logged;
    // The member is called "story.txt" without a folder, so only the last part of the given path
    // is used to find it.
    const TStartupData d = LoadStartupData(*s, "folder/story.txt", [&] { ++shown; },
                                           [&](const QString& m, bool) { logged << m; });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(d.Scenario.value(0), "\tback('bg.png');");
    // The fourth row fails to parse because its threshold is "x" and not a number, which leaves
    // the "^v_" row alone.
    ASSERT_EQ(d.VoiceComp.size(), 1u) << "the header line and the lines that do not parse are skipped";
    EXPECT_EQ(d.VoiceComp[0].Pattern, "^v_");
    EXPECT_FLOAT_EQ(d.VoiceComp[0].Block->Threshold, -20);
    EXPECT_FLOAT_EQ(d.VoiceComp[0].Block->Ratio, 4);
    EXPECT_FLOAT_EQ(d.VoiceComp[0].Block->Gain, 6);
    // The row has only four columns, pattern, threshold, ratio and gain. Attack and release are
    // not among them and come out as 1 and 100.
    EXPECT_FLOAT_EQ(d.VoiceComp[0].Block->Attack, 1);
    EXPECT_FLOAT_EQ(d.VoiceComp[0].Block->Release, 100);
    EXPECT_EQ(logged.size(), 2);
    EXPECT_TRUE(s->IsCached("bg.png"));
    // No line of the scenario names this picture, yet it is loaded ahead as well.
    EXPECT_TRUE(s->IsCached("TXT_frame.png"));
    EXPECT_TRUE(d.GalleryDefines.contains("File=bg.png"));
}

} // namespace

TEST(OpeningScan, StopsAtTheFirstDialogueOrTheLimit)
{
    // Stands for the question whether a name is in the archive; here the answer is yes for
    // whatever is asked.
    auto all = [](const QString&) { return true; };
    // The dialogue line is still scanned, nothing after it.
    EXPECT_EQ(OpeningScanList({"x('a.png')", "N\u300Ct('b.png')\u300D", "c('c.png')"}, all, {}),
              QStringList({"a.png", "b.png"}));
    // A commented dialogue line does not stop the scan.
    EXPECT_EQ(OpeningScanList({"//N\u300Ct\u300D", "c('c.png')"}, all, {}), QStringList({"c.png"}));
    // Without a begin line or dialogue the whole scenario is scanned; members only.
    QStringList lines;
    for (int i = 0; i < 400; ++i)
        lines << QStringLiteral("f('p%1.png')").arg(i);
    EXPECT_EQ(OpeningScanList(lines, all, {}).size(), 400);
    auto some = [](const QString& n) { return n != "p1.png"; };
    // Names from the extra list come before those found in the scenario. "x.ogg" is left out
    // although the archive has it, and "p1.png" is dropped because the archive lacks it.
    EXPECT_EQ(OpeningScanList({"f('p1.png','p2.png')"}, some, {"On_click.wav", "x.ogg", "item1.png"}),
              QStringList({"On_click.wav", "item1.png", "p2.png"}));
    // ";SCRIPT_BEGIN:" limits the scan to 250 more lines.
    lines.prepend(";SCRIPT_BEGIN:");
    // The begin line names no file, so the 250 lines after it give p0 to p249.
    EXPECT_EQ(OpeningScanList(lines, all, {}).size(), 250);
}

// An archive the player cannot use: the reason, with the archive's name, goes
// to the log and to the window's message, and nothing is compiled.
TEST(StartupLoading, UnusableStorageIsReportedAndNothingIsBuilt)
{
    const auto dir = test::freshTempDir("startup-unusable");
    // The store that was opened is let go at once; the test needs only the file it leaves on disk.
    if (!test::MakeStore(dir, {{"mainscript.pas", "Hello."}}, "right"))
        GTEST_SKIP() << "the RAR writer or the unrar library is not built";
    const QString archive = QString::fromStdString((dir / "storage.rar").string());
    const QString lib = QString::fromStdString((test::binDir() / "libunrar.so").string());
    // The reason names the archive without its folder.
    const struct {
        QString path, password, reason;
    } cases[] = {
        {archive, "wrong", "storage.rar: wrong password"},
        {archive + ".gone", "right", "storage.rar.gone: not found"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so calls, notices and the count of runs start empty.
        test::RestFixture f;
        QStringList notices;
        f.game->Notify = [&](const QString& n) { notices << n; };
        // Installed before the run, because the loading takes place as the play thread starts. The
        // run must still come to its end when it fails.
        f.game->InstallStartupLoading(c.path, c.password, "mainscript.pas", lib, nullptr);
        ASSERT_TRUE(f.Run(10000));
        const QString line = "Storage cannot be used: " + c.reason;
        EXPECT_TRUE(f.view.Calls.contains("log!:" + line)) << f.view.Calls.join('\n').toStdString();
        EXPECT_EQ(notices, QStringList{line});
        EXPECT_EQ(f.play->RunsStarted(), 0u) << "no script built from a member not read whole";
    }
}

// A member the archive lists but cannot deliver whole (one flipped byte: its check
// fails) is named once, forced into the error log, for a picture as for a sound,
// however often the story asks for it. A missing member is named once too, but
// is no damage.
TEST(LoaderDamage, DamagedPictureAndSoundAreNamedOnce)
{
    const auto dir = test::freshTempDir("loader-damage");
    // Both are kept in variables because their exact bytes are searched for in the finished
    // archive below.
    const std::string png = PngBytes(8, 6, QColor(0, 0, 255));
    const std::string wav = Wav(test::dcSound(0.02, 0.2f, 0.2f));
    if (!test::MakeStore(dir, {{"bg.png", png}, {"tick.wav", wav}, {"ok.png", PngBytes(4, 4, QColor(0, 255, 0))}}, ""))
        GTEST_SKIP() << "the RAR writer or the unrar library is not built";
    const QString path = QString::fromStdString((dir / "storage.rar").string());
    {
        // The block closes the file, which writes out the changes before the archive is opened
        // again.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Stored without encryption: each member's bytes are there as they are.
        for (const std::string& member : {png, wav}) {
            const qsizetype at = bytes.indexOf(QByteArray::fromStdString(member));
            // The archive begins with its own header, so a member never starts at 0; the -1 for
            // "not found" fails here too.
            ASSERT_GT(at, 0);
            // Exclusive-or with 0x20 flips one bit, so the byte is sure to change while the length
            // stays the same.
            bytes[at + 30] = char(bytes[at + 30] ^ 0x20);
        }
        // readAll leaves the position at the end, and without going back the bytes would be
        // appended instead of overwriting the old ones.
        f.seek(0);
        f.write(bytes);
    }
    // A new store opened after the change. OpenFile still succeeds, as the damage lies in the
    // members' data and not in the list of names.
    auto store = std::make_shared<services::TVeskStore>(path, QString());
    store->SetDllName((test::binDir() / "libunrar.so").string());
    ASSERT_TRUE(store->OpenFile());
    std::mutex lock;
    QStringList forced, plain;
    TVeskStoreLoader loader(store, [&](const QString& m, bool force) {
        std::lock_guard g(lock);
        (force ? forced : plain) << m;
    });
    services::TVeskSoundManager sound(nullptr, services::TSoundOutputKind::None);
    QImage img;
    // Over two rounds "bg.png" is asked for twice and "tick.wav" four times, since CheckSound
    // reads it too, yet each may appear only once in the forced log.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(loader.LoadImageFromArc(img, "bg.png", false));
        EXPECT_FALSE(loader.LoadSoundFromArc(sound, "SE", "tick.wav", 0, 0, false, 0));
        EXPECT_FALSE(loader.CheckSound("tick.wav"));
        EXPECT_FALSE(loader.LoadImageFromArc(img, "missing.png", false));
    }
    // A member that was not touched still loads from the same archive.
    EXPECT_TRUE(loader.LoadImageFromArc(img, "ok.png", false));
    EXPECT_EQ(forced.filter("bg.png").size(), 1) << forced.join('\n').toStdString();
    EXPECT_EQ(forced.filter("tick.wav").size(), 1) << forced.join('\n').toStdString();
    EXPECT_EQ(forced.filter("missing.png").size(), 1) << forced.join('\n').toStdString();
    EXPECT_EQ(forced.size(), 3) << forced.join('\n').toStdString();
    // The two lists stay apart: a name that is not in the archive never counts as damaged.
    EXPECT_EQ(loader.DamagedMembers(), (QStringList{"bg.png", "tick.wav"}));
    EXPECT_EQ(loader.MissingMembers(), QStringList{"missing.png"});
}
