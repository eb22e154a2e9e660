/*
 * Calls that draw or open something append a "what:text" line to Stage, while the getters answer
 * with fixed sizes or from public fields, some of which a caller sets beforehand. A few setters,
 * such as SetTextWindowLock, only overwrite their field and leave no line. The end callback of an
 * animation is stored in AnimeEnd instead of being run, so the holder of the view decides when the
 * animation is over. Records reaching TStageMainView::ExecuteOther are kept in Others before the
 * game functions see them.
 */
#pragma once
// A stage without a window: keeps the state the executor sets and records
// every call in order, for the tests and the headless player. TStageMainView
// joins it with the recording main view and forwards the picture, sound, menu
// and screen codes to the game functions, as the main window does.
#include "player/game_functions.h"
#include "player/recording_view.h"
#include "player/stage_view.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace vesk::player {

// Nothing here takes time: a picture change is complete when its call returns, and a duration or a
// kind of fade survives only as text in Stage, where it is recorded at all.
class TRecordingStageView : public IVeskStageView {
public:
    QSize BackgroundSize() const override { return {800, 600}; }
    void SetBackground(const QImage& image) override { Background = image; Rec(QStringLiteral("background"), Size(image)); }
    void StartBackgroundTransition(const QString& kind, double seconds, const QImage& target) override
    {
        // The target counts as shown at once, with no picture in between. Kind "FADE" over 1.5
        // seconds to an 800 x 600 image records "transition:FADE 1.5 800x600".
        Background = target;
        Rec(QStringLiteral("transition"), kind + u' ' + QString::number(seconds) + u' ' + Size(target));
    }
    void EnableScreenTransitions(bool) override {}
    // HexArgb puts alpha first, so opaque red is recorded as "fill:#ffff0000".
    void FillColor(const QColor& color) override { Rec(QStringLiteral("fill"), color.name(QColor::HexArgb)); }
    bool NovelStyleVisible() const override { return Novel; }
    void FadeOutNovelView(double) override {}
    QSize CharacterSize(int) const override { return {400, 600}; }
    double CharacterOpacity(int layer) const override { return Opacity[Index(layer)]; }
    void ShowCharacter(int layer, const QImage& image, TCharChange change) override
    {
        // Full opacity applies to every kind of change, so CharacterOpacity answers 1 right after
        // a FadeIn too.
        Opacity[Index(layer)] = 1;
        Characters[Index(layer)] = image;
        // Indexed by the value of TCharChange, so the order must follow the enum, and a new value
        // there needs its word here. Layer 2 with CrossFade gives "char2:crossfade".
        static const char* names[] = {"now", "fadein", "crossfade"};
        Rec(QStringLiteral("char%1").arg(layer), QString::fromLatin1(names[static_cast<int>(change)]));
    }
    void ClearCharacter(int layer, bool animated) override
    {
        // An animated clear also empties the layer immediately; the flag changes only the recorded
        // word.
        Opacity[Index(layer)] = 0;
        Characters[Index(layer)] = QImage();
        Rec(QStringLiteral("char%1").arg(layer), animated ? QStringLiteral("fadeout") : QStringLiteral("clear"));
    }
    void ShowSideImage(const QImage& image, bool) override { Rec(QStringLiteral("side"), Size(image)); }
    void ShowSpriteAnime(const QImage&, int columns, int rows, double duration, bool loop, bool highSpeed,
                         std::function<void()> onEnd) override
    {
        // Held for looping runs as well, and shared with ShowVideoAnime: the next animation of
        // either sort replaces it. HideAnimeLayer leaves it in place.
        AnimeEnd = std::move(onEnd);
        Rec(QStringLiteral("sprite"), QStringLiteral("%1x%2 %3 loop=%4 fast=%5")
                                          .arg(columns).arg(rows).arg(duration).arg(int(loop)).arg(int(highSpeed)));
    }
    void ShowVideoAnime(const QString& filePath, bool loop, std::function<void()> onEnd) override
    {
        AnimeEnd = std::move(onEnd);
        // The path is kept apart from the recorded line, which therefore reads the same for every
        // file.
        VideoPath = filePath;
        Rec(QStringLiteral("video"), QStringLiteral("loop=%1").arg(int(loop)));
    }
    void HideAnimeLayer(bool immediate) override { Rec(QStringLiteral("animehide"), immediate ? QStringLiteral("now") : QStringLiteral("fade")); }
    void ShowInform(const QString& text) override { Rec(QStringLiteral("inform"), text); }
    double StageHeight() const override { return 600; }
    double TextWindowHeight() const override { return 205; }
    void ShowMenu(const std::vector<TMenuButton>& buttons) override
    {
        Menu = buttons;
        // Builds text=value@x,y for each button, joined by bars, such as
        // "menu:Yes=1@175,200|No=2@175,260". Width and height are not recorded.
        QStringList t;
        for (const auto& b : buttons)
            t << b.Text + u'=' + b.Value + u'@' + QString::number(b.X) + u',' + QString::number(b.Y);
        Rec(QStringLiteral("menu"), t.join(u'|'));
    }
    void ClearMenu() override
    {
        Menu.clear();
        Rec(QStringLiteral("menuclear"), QString());
    }
    void ShowLoadPanel() override { Rec(QStringLiteral("loadpanel"), QString()); }
    void ShowLoadingScreen(const QImage& image) override { Rec(QStringLiteral("loading"), Size(image)); }
    // No screen shows here unless a test says when one began to show.
    qint64 LoadingScreenOutAt(qint64 minimumMs) const override
    {
        // Subtracting the fade makes it end exactly when the minimum is reached: shown at 1000
        // with a minimum of 3000 and a fade of 500, the fade may begin at 3500 and is over at
        // 4000.
        return LoadingShownAt < 0 ? -1 : LoadingShownAt + minimumMs - LoadingFadeOutMs;
    }
    void HideLoadingScreen(std::function<void()> onHidden) override
    {
        // Recorded before the callback, which runs inside this call, so whatever the callback
        // records comes after "loading:out".
        Rec(QStringLiteral("loading"), QStringLiteral("out"));
        if (onHidden)
            onHidden();
    }
    void EndingStart(double barDb, bool mute) override
    {
        Rec(QStringLiteral("ending"), QStringLiteral("start %1 %2").arg(barDb).arg(int(mute)));
    }
    void EndingBackground(const QImage& image) override { Rec(QStringLiteral("ending"), QStringLiteral("picture ") + Size(image)); }
    void EndingStaffRoll(const QImage& image, double) override { Rec(QStringLiteral("ending"), QStringLiteral("staff ") + Size(image)); }
    void EndingStopStaff() override { Rec(QStringLiteral("ending"), QStringLiteral("stop")); }
    void EndingEnd() override { Rec(QStringLiteral("ending"), QStringLiteral("end")); }
    bool EndingBarMoved() const override { return BarMoved; }
    bool EndingContinueCheck() const override { return ContinueClicked; }
    // Drops a click stored earlier; one that should count has to be set after this call.
    void EndingContinueInit() override { ContinueClicked = false; }
    void ShowGallery(TGalleryData data) override
    {
        // Copied before the move below, which hands the entries on to GalleryData; in the other
        // order Gallery could end up empty.
        Gallery = data.Items;
        GalleryData = std::move(data);
        Rec(QStringLiteral("gallery"), QString::number(Gallery.size()));
    }
    void DebugRefresh() override { Rec(QStringLiteral("debug"), QString()); }
    bool MenuBarVisible() const override { return MenuBar; }
    void SetMenuBarVisible(bool v) override { MenuBar = v; }
    void SetTextWindowLock(int tag) override { Lock = tag; }
    void SetTextWindowPictureVisible(bool v) override { WindowPicture = v; }

    static QString Size(const QImage& i) { return i.isNull() ? QStringLiteral("none") : QStringLiteral("%1x%2").arg(i.width()).arg(i.height()); }
    // Maps layers 1..3 to slots 0..2 and any other number to slot 0, which keeps the array
    // accesses in range.
    static int Index(int layer) { return layer >= 1 && layer <= 3 ? layer - 1 : 0; }
    // Stage has no lock, so the recording calls belong on one thread.
    void Rec(const QString& what, const QString& text) { Stage << what + u':' + text; }

    QStringList Stage;
    QImage Background, Characters[3];
    double Opacity[3] = {0, 0, 0};
    std::vector<TMenuButton> Menu;
    std::vector<TGalleryItem> Gallery;
    TGalleryData GalleryData; // the rest of what the gallery got
    std::function<void()> AnimeEnd;
    QString VideoPath;
    bool Novel = false, MenuBar = true, WindowPicture = true, BarMoved = false;
    // Atomic because the Continue check may come from another thread than the one that sets the
    // click.
    std::atomic<bool> ContinueClicked{false};
    int Lock = 0;
    // When a loading screen began to show (SteadyMsecs; -1: none) and how long it fades out.
    std::atomic<qint64> LoadingShownAt{-1};
    // Not atomic itself: set it before storing LoadingShownAt, which LoadingScreenOutAt loads
    // first, so that the script thread sees the new value.
    qint64 LoadingFadeOutMs = 0;
};

// The recording main view and stage in one, forwarding the other codes to the
// game functions as the main window does.
class TStageMainView : public TRecordingView, public TRecordingStageView {
public:
    // Does not keep the game functions alive; their owner must hold them for as long as records
    // are to be forwarded.
    std::weak_ptr<TGameFunctions> Functions;
    bool ExecuteOther(const TSyncData& record, const std::function<void()>& finishLater) override
    {
        Others.push_back(record);
        // The locked pointer keeps the object alive until Execute returns.
        if (auto f = Functions.lock())
            return f->Execute(record, finishLater);
        // Without game functions the record counts as done at once, since nobody would be left to
        // call finishLater.
        return true;
    }
};

} // namespace vesk::player
