#pragma once
// What the sync executor and the idle refresh need of the main window. The
// window implements it; tests and the headless player use a recording view.
// Every call comes on the main thread.
#include "player/sync_data.h"

#include <QString>

#include <functional>
#include <optional>

namespace vesk::player {

class IVeskMainView {
public:
    virtual ~IVeskMainView() = default;

    // Text window (speaker label, message label, speaker icon).
    virtual void SetSpeakerText(const QString& name) = 0;
    virtual QString MessageLabelText() const = 0;
    virtual void SetMessageLabelText(const QString& text) = 0;
    // The icon file shown now (seeded with a TAB at every script start).
    virtual QString SpeakerIconFile() const = 0;
    virtual void SetSpeakerIconFile(const QString& file) = 0;
    // Loads the icon from the archive and shows it; the loader reports failures.
    virtual void LoadSpeakerIcon(const QString& file) = 0;
    virtual bool BackgroundTransitionRunning() const = 0;

    // Next-page marker.
    virtual void SetNextMarkerVisible(bool visible) = 0;
    virtual bool NextMarkerVisible() const = 0;
    virtual void StepNextMarker() = 0;

    // The "SHOWING" mark of the text window and the two views.
    virtual QString TextWindowMark() const = 0;
    virtual void SetTextWindowMark(const QString& mark) = 0;
    virtual bool NovelViewActive() const = 0;
    virtual bool TextWindowVisible() const = 0;
    virtual void SetTextWindowVisible(bool visible) = 0;
    virtual bool NovelViewVisible() const = 0;
    virtual void SetNovelViewVisible(bool visible) = 0;
    virtual QString NovelViewText() const = 0;
    virtual void SetNovelViewText(const QString& text) = 0;

    // Back-log.
    virtual void BackLogAdd(const QString& line) = 0;
    virtual int BackLogCount() const = 0;
    virtual void BackLogDeleteFirst() = 0;

    // Loading screen progress, window title.
    virtual void SetCompileProgress(std::optional<double> value, std::optional<double> max, const QString& text) = 0;
    virtual void SetTitle(const QString& title) = 0;

    // The log of the main window: forced lines always reach the back-log.
    virtual void LogTrace(const QString& text, bool force) = 0;
    virtual void ShowLog(bool show) = 0;

    // Pacing hint of the frame-rate control: divide by NextDivide now and by
    // AfterDivide once AfterStateTime seconds have passed (e.g. 0.7).
    virtual void Energy_Change(int NextDivide, double AfterStateTime, int AfterDivide) = 0;

    // Codes of the picture, sound, menu and screen groups. Returns false when
    // the record completes later (an animation that has still to run); the view
    // then calls finishLater once, on the main thread.
    virtual bool ExecuteOther(const TSyncData& record, const std::function<void()>& finishLater) = 0;
};

} // namespace vesk::player
