// The byte check of a scenario file: every kind of broken UTF-8 is found on its
// line and column, and sound text (any valid sequence, with or without a mark)
// passes. (The headless tests show the messages from a folder and an archive.)
#include "player/scenario_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vesk::player::ScenarioTextFaults;

TEST(ScenarioTextFaults, FindsEachBrokenUtf8SequenceOnItsLine)
{
    const struct {
        const char* name;
        QByteArray bytes;
        int line, column; // 0: sound
    } cases[] = {
        {"ASCII, Japanese, a four-byte character and U+FFFD as written",
         QByteArray("a\n\xE3\x81\x82\xF0\x9F\x98\x80\xEF\xBF\xBD\r\nb"), 0, 0},
        {"with the UTF-8 mark", QByteArray("\xEF\xBB\xBF\tbegin\n"), 0, 0},
        {"overlong form of '/'", QByteArray("ab\n\xC0\xAF"), 2, 1},
        {"overlong three-byte form", QByteArray("\xE0\x80\xAF"), 1, 1},
        {"beyond U+10FFFF", QByteArray("x\r\ny\xF4\x90\x80\x80"), 2, 2},
        {"a lone continuation byte", QByteArray("\xE3\x81\x82\x81"), 1, 2},
        {"a sequence cut by the end", QByteArray("ok\n\xE3\x81"), 2, 1},
        {"a sequence cut by a line break", QByteArray("\xE3\x81\nz"), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto faults = ScenarioTextFaults(c.bytes, 5);
        if (c.line == 0) {
            EXPECT_TRUE(faults.empty()) << faults.front().Line << ':' << faults.front().Column;
            continue;
        }
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_EQ(faults[0].Line, c.line);
        EXPECT_EQ(faults[0].Column, c.column);
        EXPECT_TRUE(faults[0].What.startsWith("invalid UTF-8 byte sequence")) << faults[0].What.toStdString();
    }
}

// The check takes ASCII sixteen or eight bytes a step: a fault (or a NUL) at
// any place of a long ASCII run, and a sound character there, are told apart alike.
TEST(ScenarioTextFaults, FindsAFaultAtEveryPlaceOfALongAsciiRun)
{
    const struct {
        const char* name;
        QByteArray inner;
        bool sound;
    } kinds[] = {
        {"a lone continuation byte", QByteArray("\x81"), false},
        {"a NUL byte", QByteArray(1, '\0'), false},
        {"a sequence cut by ASCII", QByteArray("\xE3\x81"), false},
        {"a three-byte character", QByteArray("\xE3\x81\x82"), true},
    };
    for (const auto& k : kinds)
        for (int at = 0; at < 36; ++at) {
            SCOPED_TRACE(std::string(k.name) + " after " + std::to_string(at) + " bytes");
            const QByteArray bytes = QByteArray("x\n") + QByteArray(at, 'a') + k.inner + QByteArray(35 - at, 'b');
            const auto faults = ScenarioTextFaults(bytes, 5);
            if (k.sound) {
                EXPECT_TRUE(faults.empty());
                continue;
            }
            ASSERT_EQ(faults.size(), 1u);
            EXPECT_EQ(faults[0].Line, 2);
            EXPECT_EQ(faults[0].Column, at + 1);
        }
}

} // namespace
