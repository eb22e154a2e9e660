#pragma once
// TFrameGallery: the CG and music gallery on the stage. Pages of 20
// thumbnails (seen pictures open, the others locked), a full view on which up
// to three character pictures can be posed, the music heard before with a
// preview on hover, and an 8-band spectrum of the playing music.
//
// Pictures come out of the archive on the frame's worker threads and reach
// the stage through queued calls, so the window never waits for the archive;
// a result that arrives after its page was left is dropped.
#include "player/gallery_model.h"
#include "player/stage_view.h"
#include "services/sysutils/anonymous_thread.h"
#include "ui/animation.h"
#include "ui/stage_items.h"

#include <QElapsedTimer>
#include <QGraphicsObject>
#include <QImage>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QMenu;
class QSlider;
class QGraphicsProxyWidget;

namespace vesk::player {
class IGallerySource;
}

namespace vesk::ui {

// One thumbnail: the entry it shows and whether it is locked.
class TGalleryThumb : public TStageImage {
    Q_OBJECT
public:
    TGalleryThumb(int item, bool locked, QGraphicsItem* parent);
    int Item() const { return FItem; }
    bool Locked() const { return FLocked; }
    // Locks it for good (its picture could not be loaded).
    void Lock(const QImage& placeholder);
    void SetGlow(bool on);

private:
    int FItem;
    bool FLocked;
};

// A slot of the full view: a frame the player moves and resizes, holding one
// posed character picture (ImgChar, whose TagString is the pose's archive name).
class TGallerySelection : public QGraphicsObject {
    Q_OBJECT
public:
    TGallerySelection(const QString& name, QGraphicsItem* parent);
    QRectF boundingRect() const override { return QRectF(0, 0, FWidth, FHeight); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem* o, QWidget* w) override;
    void SetSize(double w, double h);
    double Width() const { return FWidth; }
    double Height() const { return FHeight; }
    // The character picture, fitted into the slot standing on its bottom edge.
    void SetPicture(const QImage& image);
    void ClearPicture();
    bool Empty() const { return ImgChar->Bitmap().isNull() || ImgChar->Width() <= 0; }

    TStageImage* ImgChar;
    int Tag = 1; // 0 right after a move, a resize or a new pose
    std::function<void(TGallerySelection*)> OnMouseDown, OnMouseUp, OnTrack;
    std::function<void(TGallerySelection*, const QPoint& screenPos)> OnPopup;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* e) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* e) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* e) override;

private:
    void FitPicture();
    double FWidth = 230, FHeight = 480;
    QImage FPicture;
    bool FHover = false;
    enum class TDrag { None, Move, Resize } FDrag = TDrag::None;
    QPointF FPressScene, FPressPos;
    QSizeF FPressSize;
    bool FMoved = false;
};

// Which picture the full view shows.
enum class TGalleryView { Thumbnail, Bonus, GreenBack, BlackBack };

class TFrameGallery : public QGraphicsObject {
    Q_OBJECT
public:
    explicit TFrameGallery(QGraphicsItem* parent = nullptr);
    ~TFrameGallery() override;
    QRectF boundingRect() const override { return QRectF(0, 0, 800, 600); }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

    // Code 19: takes the data, fades in, lays out page 0 and starts the spectrum.
    void Open(player::TGalleryData data);
    bool IsOpen() const { return FOpen; }

    void ProcessTraceList(const QStringList& resourceTrace, const QStringList& patterns);
    void MakeImageThumbnails(int APage);
    void PurgeImageThumbnails();
    void BackNextEnableCheck();
    // The full view of thumbnail k of the page, or of a picture of the hidden actions.
    void IMGClick(TGalleryView kind, int thumb = -1);
    // "戻る"; withSender false: at shut-down, hidden at once.
    void CGModeClosingButtonClick(bool withSender = true);
    void CornerButton2Click(); // "≪"
    void CornerButton3Click(); // "≫"
    void TrackBar2Change();
    // The music list's pointer events (mouse move, leave, closing of the list).
    void ComboBox1MouseMove();
    // A choice made in the list: played unless it already plays.
    void ComboBox1Activated(int index);
    void Rectangle2Click();
    void SelectionMouseUp(TGallerySelection* s);
    void PopupMenu1Popup(TGallerySelection* s);
    void Timer1Timer();
    // The spectrum looks again (it sleeps after a while of silence).
    void WakeSpectrum();
    // The frame's keys: the cursor keys walk the open pictures (lit as under
    // the pointer), Enter shows the lit one, PageUp and PageDown turn the
    // page, Esc closes the full view or the frame. False for a key it leaves.
    bool KeyPress(int key);
    int KeyThumb() const; // the picture the keys lit (-1: none)
    // The pose menu's items: a pose (empty resource: "Good-bye") and the blush pair (1 on, 2 off).
    void OnVariMenuClick(TGallerySelection* slot, const QString& resource);
    void OnReddyMenuClick(TGallerySelection* slot, int tag);

    // State the window and the tests read.
    bool FullViewVisible() const;
    int Page() const;
    int LastPage() const;
    QString PageLabel() const;
    const std::vector<TGalleryThumb*>& Thumbnails() const { return FImgList; }
    std::vector<QString> MusicList() const;
    const std::vector<player::TGalleryItem>& ItemData() const { return FItemData; }
    const std::vector<player::TPoseCharacter>& PoseMenu() const { return FPoseMenu; }
    QMenu* PopupMenu() const { return PopupMenu1; }
    // Picture loads asked for and not yet answered (the tests wait for 0).
    int PendingLoads() const { return FPending; }
    // The drawn height of each shown band (0..31) and the band values behind them.
    std::array<double, 8> BandHeights() const;
    const std::array<double, 9>& BandValues() const { return FBandValues; }
    // The clock of the music preview's 250 ms rule (tests set their own).
    std::function<qint64()> Clock;
    // Called once the frame has faded out and hidden itself.
    std::function<void()> OnClosed;

    TStageImage* Image1;    // the gallery's background
    TStageRect* BottomBar;
    TStageButton* CornerButton2;
    TStageButton* CornerButton3;
    TStageButton* CloseButton;
    TStageLabel* Label1;    // page label
    QSlider* TrackBar2 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    std::array<TStageRect*, 8> Band{};
    TStageRect* Rectangle2; // the full view
    TStageImage* Image2;
    TStageLabel* HintLabel;
    std::array<TGallerySelection*, 3> Selection{};
    QMenu* PopupMenu1 = nullptr;
    QImage UnkImage;    // a locked entry
    QImage BrenloImage; // the bonus picture
    TFloatAnimation FloatAnimation1; // frame fade, 1 s
    TFloatAnimation FloatAnimation2; // full view fade, 0.5 s
    TFloatAnimation Timer1;          // the spectrum, at a 75 ms frame limit
    QTimer Timer2, Timer3;
    int Timer3Tag = 0; // 1 from the pose menu's opening until Timer3 fires

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FloatAnimation1Finish();
    void FloatAnimation2Finish();
    void BuildPopupMenu();
    void MoveKeyThumb(int dx, int dy);
    int FKeyThumb = -1;
    // Loads the pictures on a worker; done(index, ok, picture) runs on the main
    // thread for each, unless the page (gen > 0) or the full view (gen < 0) changed.
    void LoadAsync(QStringList files, int gen, std::function<void(int, bool, const QImage&)> done, QSize scaleTo);
    void Post(std::function<void()> fn);
    // Plays a music of the list for the player, then wakes the spectrum.
    void PlayPreview(const QString& file);
    void RestoreStoryMusic();
    qint64 Now() const;
    std::vector<int> PictureItems() const;

    std::vector<player::TGalleryItem> FItemData;
    std::shared_ptr<player::IGallerySource> FSource;
    std::vector<player::TPoseCharacter> FPoseMenu;
    std::vector<TGalleryThumb*> FImgList;
    std::vector<int> FMusicItems; // ComboBox1 row -> item
    bool FOpen = false;
    bool FBuilding = false; // TrackBar2.TagString "LOCK"
    int FPage = 0, FLastPage = 0;
    int FGen = 0;     // page generation: late pictures of an old page are dropped
    int FViewGen = 0; // full-view generation
    int FPending = 0;
    qint64 FLastBGMTime = 0;
    TGallerySelection* FPopupSlot = nullptr;
    int FZ = 10;
    QString FStoryMusic;
    bool FStoryMusicPlaying = false;
    bool FPreviewed = false;
    int FSilentLooks = 0; // silent looks of the spectrum in a row
    std::array<double, 9> FBandValues{};
    QElapsedTimer FClock;
    std::unique_ptr<QObject> FContext; // queued results of the workers land here
    TThreadUserPool FJobs;             // joined before the context goes
};

// The pictures the gallery draws itself.
QImage DrawLockedPicture(int w, int h);
QImage DrawBonusPicture(int w, int h);

} // namespace vesk::ui
