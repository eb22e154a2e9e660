/*
 * Setters store their values in public fields and the getters hand them back, so a caller can
 * inspect or preset the state directly. Calls receives the speaker, message, icon-loading and
 * trace calls; backlog lines, energy hints and forwarded records go to lists of their own. The
 * order between entries of different lists is therefore not kept. The fields have no lock.
 */
#pragma once
// A main view without a window: keeps the state the executor sets and records
// every call in order. Used by the tests and the headless player.
#include "player/main_view.h"

#include <QStringList>

#include <functional>
#include <mutex>

namespace vesk::player {

class TRecordingView : public IVeskMainView {
public:
    // Adds "speaker:" and the name to Calls, even when the name is unchanged.
    void SetSpeakerText(const QString& name) override { Speaker = name; Log(QStringLiteral("speaker"), name); }
    QString MessageLabelText() const override { return Message; }
    void SetMessageLabelText(const QString& text) override
    {
        Message = text;
        Log(QStringLiteral("message"), text);
    }
    QString SpeakerIconFile() const override { return IconFile; }
    void SetSpeakerIconFile(const QString& file) override { IconFile = file; }
    // Leaves IconFile alone; SetSpeakerIconFile changes that, without an entry in Calls.
    void LoadSpeakerIcon(const QString& file) override { Log(QStringLiteral("icon"), file); }
    // No method sets this flag or NovelActive; whoever owns the view writes the fields.
    bool BackgroundTransitionRunning() const override { return TransitionRunning; }
    void SetNextMarkerVisible(bool v) override { Marker = v; }
    bool NextMarkerVisible() const override { return Marker; }
    void StepNextMarker() override { ++MarkerSteps; }
    QString TextWindowMark() const override { return WindowMark; }
    void SetTextWindowMark(const QString& mark) override { WindowMark = mark; }
    bool NovelViewActive() const override { return NovelActive; }
    bool TextWindowVisible() const override { return WindowVisible; }
    void SetTextWindowVisible(bool v) override { WindowVisible = v; }
    bool NovelViewVisible() const override { return NovelVisible; }
    void SetNovelViewVisible(bool v) override { NovelVisible = v; }
    QString NovelViewText() const override { return NovelText; }
    void SetNovelViewText(const QString& text) override { NovelText = text; }
    void BackLogAdd(const QString& line) override { BackLog << line; }
    int BackLogCount() const override { return static_cast<int>(BackLog.size()); }
    // The list must not be empty, so check BackLogCount() first.
    void BackLogDeleteFirst() override { BackLog.removeFirst(); }
    void SetCompileProgress(std::optional<double> value, std::optional<double> max, const QString& text) override
    {
        // An absent value or maximum keeps the former number, while the text is replaced on each
        // call.
        if (value)
            ProgressValue = *value;
        if (max)
            ProgressMax = *max;
        ProgressText = text;
    }
    void SetTitle(const QString& title) override { Title = title; }
    // Forced lines are told apart by their prefix, "log!:" instead of "log:".
    void LogTrace(const QString& text, bool force) override { Log(force ? QStringLiteral("log!") : QStringLiteral("log"), text); }
    void ShowLog(bool show) override { LogShown = show; }
    void Energy_Change(int NextDivide, double AfterStateTime, int AfterDivide) override
    {
        // One string per call, with the arguments in order, such as "2 0.5 4".
        Energy << QStringLiteral("%1 %2 %3").arg(NextDivide).arg(AfterStateTime).arg(AfterDivide);
    }
    bool ExecuteOther(const TSyncData& record, const std::function<void()>&) override
    {
        // The record is only stored. The callback is not run, and the result is true for every
        // record.
        Others.push_back(record);
        return true;
    }

    void Log(const QString& what, const QString& text) { Calls << what + u':' + text; }

    QString Speaker, Message, IconFile, WindowMark, NovelText, Title, ProgressText;
    bool TransitionRunning = false, Marker = false, NovelActive = false, WindowVisible = false, NovelVisible = false;
    bool LogShown = false;
    int MarkerSteps = 0;
    double ProgressValue = 0, ProgressMax = 0;
    QStringList BackLog, Calls;
    QStringList Energy; // the frame-rate hints, in order
    std::vector<TSyncData> Others;
};

} // namespace vesk::player
