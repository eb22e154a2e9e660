// Read traces across runs of the headless player sharing one save folder: the
// lines read in one run count as read in the next (skip mode stops at the
// first line the earlier run did not reach), and the pictures seen feed the
// gallery's seen list of a later run.
#include "story_support.h"

#include "player/game_functions.h"
#include "player/play_thread.h"
#include "player/stage_recording_view.h"
#include "services/store/store.h"

#include "../fake_host.h"

using namespace vesk::test;
using namespace vesk::test::story;

namespace {

// The first chapter, and the story once a second chapter has been added. The
// lines above the written label keep their generated labels in both.
const char* kFirstChapter = "\tbegin\n"
                            "\tbackf('bg_room.png', 'FADE');\n"
                            "One.\n"
                            "\tbackf('bg_room.png', 'FADE');\n"
                            "Two.\n"
                            "\tchapter2:\n"
                            "\tdummyproc();\n"
                            "\tend.\n";
const char* kTwoChapters = "\tbegin\n"
                           "\tbackf('bg_room.png', 'FADE');\n"
                           "One.\n"
                           "\tbackf('bg_room.png', 'FADE');\n"
                           "Two.\n"
                           "\tchapter2:\n"
                           "\tbackf('bg_street.jpg', 'FADE');\n"
                           "Three.\n"
                           "\tbackf('bg_room.png', 'FADE');\n"
                           "Four.\n"
                           "\tend.\n";

// "B" for a background with its transition (code 1), "N" for one set at once
// in skip mode (code 3), and the back-log lines, in the order of the run.
QStringList Flow(const QStringList& transcript)
{
    QStringList flow;
    for (const auto& l : transcript) {
        const QStringList f = l.split(u'\t');
        if (f.value(0) == QStringLiteral("1"))
            flow << QStringLiteral("B ") + f.value(1);
        else if (f.value(0) == QStringLiteral("3"))
            flow << QStringLiteral("N ") + f.value(1);
        else if (f.value(0) == QStringLiteral("21"))
            flow << f.value(1);
    }
    return flow;
}

struct TwoRuns : ::testing::Test {
    std::filesystem::path dir;
    QString archive, longer, save;
    QString Pack(const char* name, const char* scenario)
    {
        Entries entries = StoryTexts(QString::fromUtf8(scenario));
        for (auto& e : StoryMedia())
            entries.push_back(std::move(e));
        return WriteArchive(dir / name, entries) ? QString::fromStdString((dir / name).string()) : QString();
    }
    void SetUp() override
    {
        dir = freshTempDir("story-traces");
        archive = Pack("first.rar", kFirstChapter);
        longer = Pack("second.rar", kTwoChapters);
        if (archive.isEmpty() || longer.isEmpty())
            GTEST_SKIP() << "RAR writer or unrar library not built";
        save = QString::fromStdString((dir / "save").string());
    }
};

TEST_F(TwoRuns, SkipStopsAtTheFirstLineNotReadInAnEarlierRun)
{
    const HeadlessRun first = Headless(archive, save, {});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_TRUE(QFile::exists(save + "/traced.clair"));
    EXPECT_TRUE(QFile::exists(save + "/restraced.clair"));

    // The story with its second chapter, skipped from the start: the first
    // chapter's lines were read, so skip mode runs through them (backgrounds set
    // at once) and ends at the first line of the new chapter.
    const HeadlessRun second = Headless(longer, save, {"--skip"});
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_EQ(Flow(second.lines), (QStringList{"N bg_room.png", "One.", "N bg_room.png", "Two.", "N bg_street.jpg",
                                               "Three.", "B bg_room.png", "Four."}))
        << second.lines.join('\n').toStdString();

    // Without the earlier run's traces the skip ends at the very first line.
    const QString fresh = QString::fromStdString((dir / "fresh").string());
    const HeadlessRun alone = Headless(longer, fresh, {"--skip"});
    ASSERT_EQ(alone.status, 0) << alone.err.toStdString();
    EXPECT_EQ(Flow(alone.lines).mid(0, 3), (QStringList{"N bg_room.png", "One.", "B bg_room.png"}));
}

TEST_F(TwoRuns, DamagedTraceFileIsReportedNotLoadedAndTheGameGoesOn)
{
    ASSERT_EQ(Headless(archive, save, {}).status, 0);
    {
        // Cut inside a character: no longer whole UTF-16 text.
        QFile f(save + "/traced.clair");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(f.size() - 3));
    }
    const HeadlessRun second = Headless(longer, save, {"--skip"});
    EXPECT_EQ(second.status, 0) << "the game goes on";
    EXPECT_TRUE(second.err.contains("traced.clair")) << second.err.toStdString();
    // The damaged list is not trusted: nothing counts as read, so skip mode ends at the first line.
    EXPECT_EQ(Flow(second.lines).mid(0, 3), (QStringList{"N bg_room.png", "One.", "B bg_room.png"}));
}

TEST_F(TwoRuns, PicturesSeenInOneRunAreAcceptedInTheGalleryOfTheNext)
{
    const HeadlessRun first = Headless(archive, save, {});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();

    // A later start over the same archive and save folder, as the window makes it.
    using namespace vesk::player;
    TStageMainView view;
    QObject context;
    auto play = TPlayThread::Create("mainscript.pas", archive, "pw", &view, &context, std::make_unique<FakeHost>());
    auto game = TGameFunctions::Create(play, &view, &view);
    view.Functions = game;
    play->SetSaveDataFolder(save + u'/');
    auto store = std::make_shared<vesk::services::TVeskStore>(archive, QStringLiteral("pw"));
    store->SetDllName((binDir() / "libunrar.so").string());
    ASSERT_TRUE(store->OpenFile());
    game->InitStoreObjectAndData(store, "mainscript.pas", nullptr);
    EXPECT_TRUE(game->LoadTraces().isEmpty()) << "both trace files load";

    TSyncData d;
    d.Data0 = scGallery;
    d.Data1 = QStringLiteral("bg_room.png");
    play->MasterSync(d, [] {});
    QStringList accepted;
    for (const auto& item : view.Gallery)
        if (item.Valid)
            accepted << item.FileName + (item.Accept ? QStringLiteral("+") : QStringLiteral("-"));
    // The first run showed only bg_room.png; bg_street.jpg and the music were never met.
    EXPECT_EQ(accepted, (QStringList{"bg_street.jpg-", "bg_room.png+", "bgm_theme.wav-"}));
}

} // namespace
