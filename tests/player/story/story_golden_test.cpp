// The fixture story, which calls every game function, played to its end by
// vesk-headless with the choices 2,1: its transcript (one line per executed
// sync record), its final snapshot and the read traces it leaves must match
// the golden files in golden/.
//
// To regenerate them after a deliberate change, run this test with
// VESK_UPDATE_GOLDEN=1 in the environment, then read the diff line by line:
// every function's record and its effect on the snapshot must be right.
#include "story_support.h"

#include "player/game_functions.h"
#include "player/save_data.h"

#include <QRegularExpression>

using namespace vesk::test;
using namespace vesk::test::story;

namespace {

QString GoldenPath(const QString& name)
{
    return QString::fromStdString((sourceDir() / "tests/player/story/golden").string()) + u'/' + name;
}

// Compares with the golden file, or rewrites it when VESK_UPDATE_GOLDEN is set.
void ExpectGolden(const QString& name, const QString& actual)
{
    const QString path = GoldenPath(name);
    if (qEnvironmentVariableIsSet("VESK_UPDATE_GOLDEN")) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(actual.toUtf8());
        return;
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString() << " (VESK_UPDATE_GOLDEN=1 writes it)";
    const QStringList want = QString::fromUtf8(f.readAll()).split(u'\n');
    const QStringList got = actual.split(u'\n');
    for (qsizetype i = 0; i < std::max(want.size(), got.size()); ++i) {
        const QString w = i < want.size() ? want[i] : QStringLiteral("<missing>");
        const QString g = i < got.size() ? got[i] : QStringLiteral("<missing>");
        if (w != g) {
            ADD_FAILURE() << name.toStdString() << " line " << i + 1 << "\n  golden: " << w.toStdString()
                          << "\n  actual: " << g.toStdString();
            return;
        }
    }
}

// The fixture must keep calling every game function: each registered name
// appears as a call in it ("internalinit" and "passlabel" are written by the
// translation itself, "echo" by every text line).
TEST(StoryGolden, FixtureCallsEveryGameFunction)
{
    QFile f(StoryDataDir() + QStringLiteral("/mainscript.pas"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString story = QString::fromUtf8(f.readAll());
    auto game = vesk::player::TGameFunctions::Create(nullptr, nullptr, nullptr);
    QStringList missing;
    int count = 1; // echo, a text function of the play thread
    for (const auto& fn : game->Functions()) {
        ++count;
        const QString name = QString::fromStdString(fn.Decl).section(u' ', 1).section(u'(', 0, 0).trimmed();
        if (name == QStringLiteral("internalinit") || name == QStringLiteral("passlabel"))
            continue;
        if (!story.contains(QRegularExpression(QStringLiteral("\\b") + name + QStringLiteral("\\s*\\("),
                                               QRegularExpression::CaseInsensitiveOption)))
            missing << name;
    }
    EXPECT_EQ(count, 52);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(' ').toStdString();
}

TEST(StoryGolden, EveryGameFunctionPlaysToTheEnd)
{
    const auto dir = freshTempDir("story-golden");
    const QString archive = QString::fromStdString((dir / "storage.rar").string());
    Entries entries = StoryTexts();
    for (auto& e : StoryMedia())
        entries.push_back(std::move(e));
    if (!WriteArchive(dir / "storage.rar", entries))
        GTEST_SKIP() << "RAR writer or unrar library not built";
    const QString save = QString::fromStdString((dir / "save").string());
    const QString snapshot = QString::fromStdString((dir / "final.vesk").string());
    const HeadlessRun run = Headless(archive, save, {"--choose", "2,1", "--snapshot", snapshot});
    ASSERT_EQ(run.status, 0) << run.err.toStdString() << run.lines.join('\n').toStdString();

    QString transcript = run.lines.join(u'\n') + u'\n';
    transcript.replace(QDir(save).absolutePath(), QStringLiteral("<SAVE>"));
    ExpectGolden(QStringLiteral("story.transcript"), transcript);

    QStringList lines;
    vesk::player::TSlotInfo info;
    QString error;
    ASSERT_EQ(vesk::player::ReadSlotFile(snapshot, lines, info, &error), vesk::player::TSlotState::Valid)
        << error.toStdString();
    ExpectGolden(QStringLiteral("story.snapshot"), lines.join(u'\n') + u'\n');

    // The read traces the run left in the save folder: every line's label, and
    // every picture and piece of music met (character and side pictures too).
    QString traces;
    for (const char* name : {"traced.clair", "restraced.clair"}) {
        QFile f(save + u'/' + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const QByteArray bytes = f.readAll();
        ASSERT_TRUE(bytes.startsWith("\xFF\xFE")) << name << " is UTF-16LE with a byte-order mark";
        traces += QStringLiteral("== ") + QLatin1String(name) + u'\n' +
                  QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    }
    ExpectGolden(QStringLiteral("story.traces"), traces);
}

} // namespace
