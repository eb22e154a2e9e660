#pragma once
// What the picture, sound, menu and screen executor needs of the main window:
// the stage layers (background with transitions, three character layers, side
// picture, animation layer), the choice buttons, the information pop-up and the
// frames (loading screen, ending roll, gallery, load screen). The window does
// the drawing and the animations; the executor decides what to show and keeps
// the save snapshot. Every call comes on the main thread unless marked.
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace vesk::player {

// One gallery entry of "CGMODE.ini"; a section whose file is not in the archive
// keeps its place with Valid false.
struct TGalleryItem {
    bool Valid = false;
    QString FileName;
    QString Title;
    QString Author;
    int ResType = 0; // 0 picture, 1 music, -1 any other type text
    bool Accept = false;
};

class IGallerySource;

// What code 19 hands the gallery screen: the entries, its background, the
// seen resources and the accepted-character patterns for the pose menu, and
// the source of pictures and music (safe from any thread).
struct TGalleryData {
    std::vector<TGalleryItem> Items;
    QImage Background;
    QStringList ResourceTrace;
    QStringList AcceptCharacters;
    std::shared_ptr<IGallerySource> Source;
};

// One choice button, placed by the executor on the 800 x 600 stage.
struct TMenuButton {
    QString Text;
    QString Value; // the answer, the 1-based position as text
    double X = 0, Y = 0, Width = 450, Height = 45;
};

enum class TCharChange {
    Immediate, // shown at once, opacity 1
    FadeIn,    // from opacity 0 to 1 in 0.45 s
    CrossFade  // over the shown picture in 0.3 s
};

class IVeskStageView {
public:
    virtual ~IVeskStageView() = default;

    // Background (800 x 600). Transition kinds: "BLUR", "BLIND", "CIRCLE", "DISSOLVE", "FADE".
    virtual QSize BackgroundSize() const = 0;
    virtual void SetBackground(const QImage& image) = 0;
    virtual void StartBackgroundTransition(const QString& kind, double seconds, const QImage& target) = 0;
    virtual void EnableScreenTransitions(bool enabled) = 0;
    // Fills the background and the window's own fill colour.
    virtual void FillColor(const QColor& color) = 0;
    // The novel view is shown: every change is immediate.
    virtual bool NovelStyleVisible() const = 0;
    // Lets the novel view fade out for a moment so that a picture change is seen.
    virtual void FadeOutNovelView(double seconds) = 0;

    // Character layers 1..3.
    virtual QSize CharacterSize(int layer) const = 0;
    virtual double CharacterOpacity(int layer) const = 0;
    virtual void ShowCharacter(int layer, const QImage& image, TCharChange change) = 0;
    // animated: fade out in 0.45 s, then hide; otherwise hide at once.
    virtual void ClearCharacter(int layer, bool animated) = 0;

    // Side picture: fades in to 0.9, stays 3 s, fades out (immediate with animated false).
    virtual void ShowSideImage(const QImage& image, bool animated) = 0;

    // Animation layer. onEnd is called once on the main thread when a
    // non-looping run has ended; the view keeps it until then.
    virtual void ShowSpriteAnime(const QImage& sheet, int columns, int rows, double duration, bool loop,
                                 bool highSpeed, std::function<void()> onEnd) = 0;
    virtual void ShowVideoAnime(const QString& filePath, bool loop, std::function<void()> onEnd) = 0;
    // immediate: hidden at once (restore); otherwise a 3 s fade-out.
    virtual void HideAnimeLayer(bool immediate) = 0;

    // Information pop-up: shown, kept 5 s, faded out in 4 s.
    virtual void ShowInform(const QString& text) = 0;

    // Choice buttons; the window answers a click with TGameFunctions::AnswerMenu(button.Value).
    // While they show, the window hides the novel view; with DXWeakFlag their text is drawn plain.
    virtual double StageHeight() const = 0;     // height of the background picture
    virtual double TextWindowHeight() const = 0; // height of the text-window picture
    virtual void ShowMenu(const std::vector<TMenuButton>& buttons) = 0;
    virtual void ClearMenu() = 0;

    virtual void ShowLoadPanel() = 0;

    // Loading screen.
    virtual void ShowLoadingScreen(const QImage& image) = 0;
    // Fades the loading screen out; onHidden runs once it is gone (at once
    // when it does not show), so that nothing plays under the fading frame.
    virtual void HideLoadingScreen(std::function<void()> onHidden) = 0;
    // For a loading screen that must show at least minimumMs from when it
    // began to show, its fade-out counted in: the time (SteadyMsecs) its
    // fade-out may begin; -1 while none shows. Asked from the script thread.
    virtual qint64 LoadingScreenOutAt(qint64 minimumMs) const = 0;

    // Ending roll. barDb: the music bar's value (-16..0).
    virtual void EndingStart(double barDb, bool mute) = 0;
    virtual void EndingBackground(const QImage& image) = 0;
    virtual void EndingStaffRoll(const QImage& image, double seconds) = 0;
    virtual void EndingStopStaff() = 0;
    virtual void EndingEnd() = 0;
    // True when the player moved the music bar of the ending frame.
    virtual bool EndingBarMoved() const = 0;
    // Any thread: the Continue click of the ending frame.
    virtual bool EndingContinueCheck() const = 0;
    virtual void EndingContinueInit() = 0;

    // Gallery; the view owns the data from now on.
    virtual void ShowGallery(TGalleryData data) = 0;

    virtual void DebugRefresh() = 0;

    // Main-window state the game functions and the save code read and write.
    virtual bool MenuBarVisible() const = 0;
    virtual void SetMenuBarVisible(bool visible) = 0;
    virtual void SetTextWindowLock(int tag) = 0; // 1 locked, 0 free
    virtual void SetTextWindowPictureVisible(bool visible) = 0;
};

} // namespace vesk::player
