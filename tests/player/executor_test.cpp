/*
 * Feeds single records into MasterSync and checks their effect on the recording view, the play
 * state and the save data's ini, without starting a script run. The expectations follow each call
 * directly with no event pumping, so a record must be fully executed when MasterSync returns.
 * Steps within a test build on each other, while a fresh fixture separates the tests. The last two
 * tests call plain functions and need no fixture.
 */
#include "play_test_support.h"

#include <gtest/gtest.h>

using namespace vesk::player;
using vesk::test::PlayFixture;

namespace {

void Send(PlayFixture& f, int code, const QString& d1 = {}, const QString& d2 = {}, const QString& d3 = {})
{
    TSyncData d;
    d.Data0 = code;
    d.Data1 = d1;
    d.Data2 = d2;
    d.Data3 = d3;
    f.play->MasterSync(d, {});
}

} // namespace

TEST(Executor, BackLogTrimKeepsFifty)
{
    PlayFixture f;
    for (int i = 0; i < 51; ++i)
        Send(f, scBackLogAdd, QString::number(i));
    // The entries are "0" to "50", one too many, so the oldest goes and "1" becomes first. The
    // second trim meets exactly fifty and must drop nothing.
    Send(f, scBackLogTrim);
    ASSERT_EQ(f.view.BackLog.size(), 50);
    EXPECT_EQ(f.view.BackLog.first(), "1");
    Send(f, scBackLogTrim);
    EXPECT_EQ(f.view.BackLog.size(), 50);
}

TEST(Executor, TextRecords)
{
    PlayFixture f;
    f.play->SetIconsDefine({"Mika=icon_mika.png", "_NotFound_=unknown.png", "_DEFAULT_=none.png"});
    f.view.Message = "old";
    Send(f, scText, {}, "init");
    EXPECT_EQ(f.view.Message, "");
    struct Case {
        QString name, icon;
    };
    // The repeated Mika must add no second icon call, so four names give three calls. Ren has no
    // entry and takes _NotFound_; the empty name takes _DEFAULT_.
    const Case cases[] = {{"Mika", "icon_mika.png"}, {"Mika", "icon_mika.png"}, {"Ren", "unknown.png"}, {"", "none.png"}};
    for (const auto& c : cases)
        Send(f, scText, c.name, "NAME");
    EXPECT_EQ(f.view.Calls.filter("icon:"), (QStringList{"icon:icon_mika.png", "icon:unknown.png", "icon:none.png"}));

    Send(f, scText, "Hel", "VALUE");
    EXPECT_EQ(f.play->TextState().CURRENT_MESSAGE, "Hel");
    EXPECT_EQ(f.view.Message, "") << "without a transition the idle refresh shows it";
    f.view.TransitionRunning = true;
    Send(f, scText, "Hello", "VALUE");
    EXPECT_EQ(f.view.Message, "Hello");
    f.play->WithSaveData([](vesk::TMemIniFile& ini) {
        EXPECT_EQ(ini.ReadString("Message", "Value", "?"), "Hello");
        // The last NAME record carried an empty name. The default "?" tells a stored empty value
        // from a missing key.
        EXPECT_EQ(ini.ReadString("Message", "Name", "?"), "");
    });
}

TEST(Executor, TextWindowTitleAndLineCap)
{
    PlayFixture f;
    const std::pair<QString, bool> windows[] = {{"0", false}, {"-1", true}, {"false", false}, {"yes", true}};
    for (const auto& w : windows) {
        const QString text = w.first;
        const bool shown = w.second;
        Send(f, scTextWindow, text);
        EXPECT_EQ(f.view.WindowVisible, shown) << text.toStdString();
        f.play->WithSaveData([&](vesk::TMemIniFile& ini) {
            // The default is the opposite of the expected value, so a key that was never written
            // fails the check.
            EXPECT_EQ(ini.ReadBool("System", "windowvisible", !shown), shown);
        });
    }
    f.play->SetTextAreaParamInternal(20, 10);
    Send(f, scTitle, "My story");
    EXPECT_EQ(f.view.Title, "My story");
    EXPECT_EQ(f.play->TextareaLines(), 15);
    // Set again so that the 15 after INIT cannot be left over from the title record.
    f.play->SetTextAreaParamInternal(20, 10);
    Send(f, scText, {}, "INIT");
    EXPECT_EQ(f.play->TextareaLines(), 15);
}

TEST(Executor, BadBooleanAndNumberRaiseButFinish)
{
    PlayFixture f;
    TSyncData d;
    d.Data0 = scNextMarker;
    d.Data1 = "maybe";
    EXPECT_THROW(f.play->MasterSync(d, {}), std::exception);
    // The same play object must still take records after one has thrown.
    Send(f, scCompileProgress, "25", "", "Compile");
    EXPECT_DOUBLE_EQ(f.view.ProgressValue, 25);
    EXPECT_EQ(f.view.ProgressText, "Compile");
    d.Data0 = scCompileProgress;
    d.Data1 = "x";
    EXPECT_THROW(f.play->MasterSync(d, {}), std::exception);
}

TEST(Executor, NovelViewText)
{
    struct Case {
        QString name, message;
        int length;
        QString expected;
    };
    // The bracket closes and the marker appears only once the message reaches the given length:
    // "H" of 2 stays open, "Hi" of 2 gets both.
    const Case cases[] = {
        {"", "Rain.", 5, "prev\u3000Rain. \u25BD"},
        {"", "Ra", 5, "prev\u3000Ra"},
        {"Mika", "Hi", 2, "prev\u3000\u300CHi\u300D \u25BD"},
        {"Mika", "H", 2, "prev\u3000\u300CH"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NovelViewTextOf("prev", c.name, c.message, c.length), c.expected) << c.message.toStdString();
}

TEST(TextArea, LinesThatFit)
{
    // An exact multiple counts one less: 300 / 30 gives 9, and 301 is enough for 10. Zero stays 0
    // and does not become -1.
    EXPECT_EQ(TextAreaLines(300, 30), 9);
    EXPECT_EQ(TextAreaLines(301, 30), 10);
    EXPECT_EQ(TextAreaLines(0, 30), 0);
}
