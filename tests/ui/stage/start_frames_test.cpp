// The start of a session as the player sees it: the loading frame is there
// from the window's first picture, the first line waits until the frame has
// faded out, the first line is typed at the stored text speed, and a waiting
// line follows a change of view at once.
#include "ui/env_panel.h"
#include "ui/veskwin.h"

#include "player/fake_host.h"
#include "player/game_functions.h"
#include "player/play_test_support.h"
#include "services/common/ini_file.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace vesk;
using namespace vesk::ui;

namespace {

struct StartClock {
    qint64 now = 9000000;
    StartClock()
    {
        TAniDriver::Instance().SetManual(true);
        TAniDriver::Instance().SetClock([this] { return now; });
    }
    ~StartClock() { TAniDriver::Instance().SetClock({}); }
    void Run(int ms)
    {
        for (int t = 0; t < ms; t += TAniDriver::Interval) {
            now += TAniDriver::Interval;
            TAniDriver::Instance().Tick();
        }
    }
};

QImage Grab(TVeskWin& w) { return w.View()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Mean brightness of the picture (0 black .. 255 white).
double Brightness(const QImage& img)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2, ++n)
            sum += qGray(img.pixel(x, y));
    return sum / n;
}

// A window ready to start a story: an archive file beside the program and a
// script host (the fake one plays `body`).
struct StartingWindow {
    TVeskWin w;
    QString folder;
    explicit StartingWindow(const char* name, std::function<bool(test::FakeHost&)> body = {})
        : folder(QString::fromStdString(test::freshTempDir(name).string()))
    {
        w.ProgramDir = folder;
        w.Config.ArchiveName = QStringLiteral("storage.dat");
        w.Config.SaveDataFolder = folder + QStringLiteral("/save");
        QDir().mkpath(w.Config.SaveDataFolder);
        QFile f(folder + QStringLiteral("/storage.dat"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        w.ScriptHostFactory = [body] {
            auto h = std::make_unique<test::FakeHost>();
            h->Body = body;
            return h;
        };
        w.PlayThreadSetup = [](TVeskWin&, const std::shared_ptr<player::TPlayThread>& t) { t->SetScenario({"x"}); };
        w.ShowPlainMessage = [](const QString&) {};
        w.AskQuit = [] { return true; };
    }
    ~StartingWindow() { w.close(); }
};

} // namespace

TEST(UiStartFrames, TheLoadingFrameShowsWithTheWindow)
{
    StartClock clock;
    StartingWindow s("start-loading-with-window");
    s.w.show();
    QApplication::processEvents();
    // Before the story has even been started (half a second after the window
    // shows) the frame fades in: the window is not a black box meanwhile.
    std::vector<double> lit;
    for (int i = 0; i < 4; ++i) {
        clock.Run(300);
        lit.push_back(Brightness(Grab(s.w)));
    }
    EXPECT_EQ(s.w.PlayThread(), nullptr);
    EXPECT_GT(lit.back(), 3) << "the loading frame shows its picture";
    EXPECT_LT(lit.front(), lit.back()) << "and fades in";

    // Without a story to start (no archive) the window shows no loading frame.
    StartingWindow none("start-no-archive");
    QFile::remove(none.folder + QStringLiteral("/storage.dat"));
    none.w.show();
    QApplication::processEvents();
    clock.Run(1200);
    EXPECT_FALSE(none.w.FrameStarting->isVisible());
}

TEST(UiStartFrames, TheFirstLineWaitsForTheLoadingFrameToFadeOut)
{
    StartClock clock;
    TVeskWin w;
    auto game = player::TGameFunctions::Create(nullptr, &w, &w);
    auto exec = [&](const QString& word, std::function<void()> later) {
        player::TSyncData d;
        d.Data0 = player::scLoadingScreen;
        d.Data1 = word;
        return game->Execute(d, later);
    };
    const QImage scene = Grab(w);
    ASSERT_TRUE(exec(QStringLiteral("IN"), [] {}));
    clock.Run(1100);
    ASSERT_GT(Brightness(Grab(w)), 3);
    bool answered = false;
    QImage atAnswer;
    EXPECT_FALSE(exec(QStringLiteral("OUT"), [&] {
        answered = true;
        atAnswer = Grab(w);
    })) << "the record waits for the fade-out";
    int ms = 0;
    while (!answered && ms < 3000) {
        if (Grab(w) == scene) {
            ADD_FAILURE() << "the frame is gone at " << ms << " ms and the record still waits";
            break;
        }
        clock.Run(TAniDriver::Interval);
        ms += TAniDriver::Interval;
    }
    ASSERT_TRUE(answered);
    EXPECT_GT(ms, 900);
    EXPECT_TRUE(atAnswer == scene) << "what follows plays on a clear stage";
    // With no frame showing, "OUT" is answered at once.
    EXPECT_TRUE(exec(QStringLiteral("OUT"), [] { ADD_FAILURE() << "answered twice"; }));
}

// The loading frame as the player sees it over a story already drawn beneath
// it: it darkens the scene a little more at every frame, also after the
// window's thread was held up (the first scene's pictures being read), and
// once in, nothing of the story shows through it.
TEST(UiStartFrames, TheLoadingFrameFadesInSteadilyAndHidesTheStory)
{
    StartClock clock;
    TVeskWin w;
    auto game = player::TGameFunctions::Create(nullptr, &w, &w);
    w.SetBackground([] {
        QImage img(800, 600, QImage::Format_RGB32);
        img.fill(Qt::white);
        return img;
    }());
    // The corner of the stage, away from the frame's picture and its progress bar.
    const auto corner = [&w] { return Brightness(Grab(w).copy(8, 8, 120, 90)); };
    ASSERT_GT(corner(), 250);
    player::TSyncData in;
    in.Data0 = player::scLoadingScreen;
    in.Data1 = QStringLiteral("IN");
    ASSERT_TRUE(game->Execute(in, [] {}));
    std::vector<double> seen{corner()};
    for (int frame = 0; frame < 90; ++frame) {
        if (frame == 20)
            clock.now += 700; // the window's thread held up for 0.7 s
        clock.Run(TAniDriver::Interval);
        seen.push_back(corner());
    }
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_LE(seen[i], seen[i - 1] + 0.5) << "frame " << i << " grew lighter";
        // One frame of a 1 s fade is 1.7 % of the way; two frames' worth at most.
        EXPECT_LT(seen[i - 1] - seen[i], 255 * 0.04) << "frame " << i << " jumped";
    }
    clock.Run(3000);
    EXPECT_LT(corner(), 1) << "the story shows through the loading frame";
}

TEST(UiStartFrames, TheFirstLineIsTypedAtTheStoredTextSpeed)
{
    for (const QString& line : {QStringLiteral("あいうえ"), QStringLiteral("ハル「あいうえ」")}) {
        SCOPED_TRACE(line.toStdString());
        std::mutex lock;
        std::vector<qint64> typedAt; // when each typed step of the first line showed
        QElapsedTimer clock;
        clock.start();
        StartingWindow s("start-text-speed", [line](test::FakeHost& h) {
            h.Call("echo", {line});
            return true;
        });
        TMemIniFile ini(QDir(s.w.Config.SaveDataFolder).filePath(QStringLiteral("settings.ini")));
        ini.WriteFloat(QStringLiteral("Customize"), QStringLiteral("TextSpeed"), 0.004); // 250 ms a character
        ASSERT_TRUE(ini.UpdateFile());
        s.w.PlayThreadSetup = [&](TVeskWin&, const std::shared_ptr<player::TPlayThread>& t) {
            t->SetScenario({"x"});
            t->OnRecordExecuted = [&](const player::TSyncData& d) {
                if (d.Data0 == player::scText && d.Data2 == QLatin1String("VALUE")) {
                    std::lock_guard g(lock);
                    typedAt.push_back(clock.elapsed());
                }
            };
        };
        s.w.show();
        ASSERT_TRUE(test::PumpUntil([&] { return s.w.PlayThread() && s.w.PlayThread()->EchoWaiting(); }, 20000));
        std::lock_guard g(lock);
        ASSERT_EQ(typedAt.size(), 4u);
        // Three pauses between four characters at the stored speed, not the default.
        EXPECT_GE(typedAt.back() - typedAt.front(), 700);
    }
}

// A line waiting for its click shows at once in the view the player switches
// to, from the settings panel or by the shortcut: the waiting window polls for
// nothing, so the switch itself must bring the line over.
TEST(UiWaitingLine, ShowsAtOnceInTheViewSwitchedTo)
{
    struct Way {
        const char* name;
        std::function<void(TVeskWin&, bool novel)> switchTo;
    };
    const Way ways[] = {
        {"settings panel",
         [](TVeskWin& w, bool novel) {
             w.BtnPreferencesClick();
             (novel ? w.EnvPanel->RadioViewVNov : w.EnvPanel->RadioViewADV)->setChecked(true);
             w.Panel1Click();
         }},
        {"shortcut", [](TVeskWin& w, bool) { w.SH_PLAYMODETOGGLEExecute(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        std::weak_ptr<player::TPlayThread> thread;
        StartingWindow s("waiting-view-switch", [&thread](test::FakeHost& h) {
            if (auto t = thread.lock()) { // started, past the first save point, lines open the text window
                t->SetGameReady(true);
                t->SetEnterTale(true);
                t->SetAutoMsgWin(true);
            }
            h.Call("echo", {QStringLiteral("一行目")});
            h.Call("echo", {QStringLiteral("二行目")});
            return true;
        });
        TMemIniFile ini(QDir(s.w.Config.SaveDataFolder).filePath(QStringLiteral("settings.ini")));
        ini.WriteFloat(QStringLiteral("Customize"), QStringLiteral("TextSpeed"), 0); // lines show whole
        ASSERT_TRUE(ini.UpdateFile());
        s.w.PlayThreadSetup = [&thread](TVeskWin&, const std::shared_ptr<player::TPlayThread>& t) {
            t->SetScenario({"x"});
            thread = t;
        };
        s.w.show();
        auto waitingOn = [&](const QString& line) {
            return test::PumpUntil(
                [&] {
                    return s.w.PlayThread() && s.w.PlayThread()->EchoWaiting() &&
                           s.w.PlayThread()->TextState().CURRENT_MESSAGE == line;
                },
                20000);
        };
        ASSERT_TRUE(waitingOn(QStringLiteral("一行目")));
        test::PumpUntil([] { return false; }, 300); // the window settles into its wait
        ASSERT_TRUE(s.w.TextWindowVisible());
        ASSERT_EQ(s.w.MessageLabelText(), QStringLiteral("一行目"));

        way.switchTo(s.w, true);
        EXPECT_TRUE(s.w.NovelViewVisible());
        EXPECT_TRUE(s.w.NovelViewText().contains(QStringLiteral("一行目"))) << s.w.NovelViewText().toStdString();

        s.w.PlayThread()->GoNext();
        ASSERT_TRUE(waitingOn(QStringLiteral("二行目")));
        ASSERT_TRUE(test::PumpUntil([&] { return s.w.NovelViewText().contains(QStringLiteral("二行目")); }, 5000));
        test::PumpUntil([] { return false; }, 300);

        way.switchTo(s.w, false);
        EXPECT_TRUE(s.w.TextWindowVisible());
        EXPECT_EQ(s.w.MessageLabelText(), QStringLiteral("二行目"));
    }
}
