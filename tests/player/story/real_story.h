#pragma once
// A scenario played on the real script engine (translated, compiled, run) with
// the recording stage and the game functions; every wait here is bounded.
#include "player/game_functions.h"
#include "player/play_thread.h"
#include "player/ps_script_host.h"
#include "player/stage_recording_view.h"

#include "../play_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace vesk::test {

using namespace vesk::player;

struct RealStory {
    TStageMainView view;
    QObject context;
    std::shared_ptr<TPlayThread> play;
    std::shared_ptr<TGameFunctions> game;
    std::mutex recLock;
    std::vector<TSyncData> records;

    explicit RealStory(const QStringList& scenario)
    {
        play = TPlayThread::Create("story.txt", "storage.rar", "pw", &view, &context, std::make_unique<TPSScriptHost>());
        game = TGameFunctions::Create(play, &view, &view);
        view.Functions = game;
        game->Register();
        play->OnRecordExecuted = [this](const TSyncData& d) {
            std::lock_guard lock(recLock);
            records.push_back(d);
        };
        play->SetScenario(scenario);
        play->SetSaveDataFolder(QString::fromStdString(vesk::test::freshTempDir("story-save-load").string()) + u'/');
        play->SetDrawTextSpeed(0);
        play->Start();
    }
    ~RealStory()
    {
        play->Terminate();
        PumpUntil([&] { return play->WaitFor(0); }, 10000);
    }
    // Waits until the script shows `line` and waits for a click. (The text
    // record passes the loading lock of a restore; the back-log line does not.)
    bool At(const QString& line, int ms = 20000)
    {
        const bool ok = PumpUntil([&] { return play->EchoWaiting() && play->TextState().CURRENT_MESSAGE == line; }, ms);
        if (!ok)
            ADD_FAILURE() << "waiting=" << play->EchoWaiting() << " runs=" << play->RunsStarted() << "/" << play->RunsEnded()
                          << " message=" << play->TextState().CURRENT_MESSAGE.toStdString()
                          << " backlog=" << view.BackLog.join('|').toStdString();
        return ok;
    }
    bool Next(const QString& line)
    {
        play->GoNext();
        return At(line);
    }
    QVariant Var(const char* name)
    {
        IScriptHost& h = play->ScriptEngine();
        for (int i = 0; i < h.GlobalVarCount(); ++i)
            if (QString::fromStdString(h.GlobalVarName(i)).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return h.GetGlobalVar(i);
        return {};
    }
    QString Snap(const QString& section, const QString& key)
    {
        return play->WithSaveData([&](TMemIniFile& ini) { return ini.ReadString(section, key, QStringLiteral("<none>")); });
    }
    bool Restore(const std::function<void(std::function<void(bool)>)>& start)
    {
        bool done = false, ok = false;
        start([&](bool r) {
            done = true;
            ok = r;
        });
        EXPECT_TRUE(PumpUntil([&] { return done; }, 40000)) << "a restart is bounded";
        return ok;
    }
    // A restart that reports only through the inform text: a new run has begun and the restore is over.
    bool Restarted(uint64_t runsBefore)
    {
        return PumpUntil([&] { return play->RunsStarted() > runsBefore && !game->Restoring(); }, 40000);
    }
    std::size_t RecordCount()
    {
        std::lock_guard lock(recLock);
        return records.size();
    }
    // Codes of the records executed since `from`, text and back-log records left out.
    QList<int> CodesSince(std::size_t from)
    {
        std::lock_guard lock(recLock);
        QList<int> codes;
        for (std::size_t i = from; i < records.size(); ++i) {
            const auto c = static_cast<int>(records[i].Data0);
            if (c != scText && c != scBackLogAdd && c != scBackLogTrim && c != scSaveList && c != scNextMarker)
                codes << c;
        }
        return codes;
    }
};

} // namespace vesk::test
