/*
 * Shows picture entries as pages of thumbnails, opens one in a full view where up to three
 * characters can be posed, and previews music with a small spectrum. Open takes over the entries
 * and the source and builds the first page; files are then read and music started in background
 * jobs, whose results come back through Post as queued calls. Two counters, FGen for the page and
 * FViewGen for the full view, let late pictures be recognised and dropped. Closing empties the
 * grid, puts the story's music back after a preview, fades out, and then releases the source and
 * calls OnClosed.
 */
#include "ui/gallery.h"

#include "player/gallery_source.h"
#include "ui/style.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace vesk::ui {

namespace {

// Thumbnails are kept at twice their stage size so a zoomed window stays sharp.
constexpr QSize kThumbPixels(250, 188);
constexpr double kBarHeight = 40;
const QColor kBandColor(0xD5, 0xFF, 0xC5);
// The spectrum's frame while music plays, and while none does.
constexpr float kSpectrumFrameMs = 75;
constexpr float kSilentSpectrumFrameMs = 500;
// Looks at a silent spectrum before it sleeps (a music just asked for may take them to start).
constexpr int kSilentLooksBeforeSleep = 4;

} // namespace

// ---- pictures of our own ---------------------------------------------------------

QImage DrawLockedPicture(int w, int h)
{
    // A size of zero would make a null image that a painter cannot draw on, hence at least one
    // pixel each way.
    QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, img.height());
    g.setColorAt(0, QColor(44, 48, 72));
    g.setColorAt(1, QColor(22, 24, 40));
    p.fillRect(img.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 156, 200, 160), std::max(1.0, w / 125.0)));
    p.drawRect(QRectF(0.5, 0.5, img.width() - 1, img.height() - 1));
    // A small padlock in the middle.
    const double s = std::min(img.width(), img.height()) / 3.2;
    // The lock reaches from 0.85 s above this point to 0.25 s below it, so the point is moved down
    // a little to bring the whole shape nearer the middle.
    const QPointF c(img.width() / 2.0, img.height() / 2.0 + s * 0.15);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(190, 196, 235), s / 7));
    // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock: 0 to 180 * 16 is
    // the upper half, the shackle.
    p.drawArc(QRectF(c.x() - s * 0.3, c.y() - s * 0.85, s * 0.6, s * 0.8), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(190, 196, 235));
    p.drawRoundedRect(QRectF(c.x() - s * 0.45, c.y() - s * 0.45, s * 0.9, s * 0.7), s * 0.1, s * 0.1);
    p.setBrush(QColor(32, 34, 56));
    p.drawEllipse(QPointF(c.x(), c.y() - s * 0.15), s * 0.09, s * 0.09);
    return img;
}

QImage DrawBonusPicture(int w, int h)
{
    // A night sea under a lamp's beam: the gallery's hidden picture.
    QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(10, 14, 40));
    // Two stops a hundredth apart make the change of colour look like an edge, the horizon:
    // between y 372 and 378 for a height of 600.
    sky.setColorAt(0.62, QColor(40, 52, 110));
    sky.setColorAt(0.63, QColor(12, 24, 52));
    sky.setColorAt(1, QColor(4, 8, 20));
    p.fillRect(img.rect(), sky);
    // The seed is fixed and unsigned overflow wraps by definition, so the same size yields the
    // same stars each time.
    uint32_t seed = 2654435761u;
    for (int i = 0; i < 90; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after few steps, so they are shifted out before
        // the remainder is taken. The lower bound of 1 keeps the divisor from being zero.
        const double x = (seed >> 8) % static_cast<uint32_t>(std::max(w, 1));
        seed = seed * 1664525u + 1013904223u;
        // Stars stay in the upper six tenths, 0 to 359 for a height of 600, just above the
        // horizon.
        const double y = (seed >> 8) % static_cast<uint32_t>(std::max(h * 6 / 10, 1));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 230, 90 + static_cast<int>(seed % 150)));
        p.drawEllipse(QPointF(x, y), 1.2, 1.2);
    }
    const QPointF lamp(w * 0.78, h * 0.36);
    QPainterPath beam;
    beam.moveTo(lamp);
    beam.lineTo(0, h * 0.22);
    beam.lineTo(0, h * 0.42);
    beam.closeSubpath();
    QLinearGradient bg(lamp, QPointF(0, h * 0.32));
    // The beam runs from the lamp to the left edge and its gradient reaches full transparency
    // there, so it has no visible end.
    bg.setColorAt(0, QColor(255, 240, 170, 150));
    bg.setColorAt(1, QColor(255, 240, 170, 0));
    p.fillPath(beam, bg);
    // The star loop leaves the painter without a pen, so the tower and the glow are filled without
    // an outline.
    p.setBrush(QColor(16, 18, 28));
    p.drawPolygon(QPolygonF({QPointF(w * 0.75, h * 0.63), QPointF(w * 0.765, h * 0.38), QPointF(w * 0.795, h * 0.38),
                             QPointF(w * 0.81, h * 0.63)}));
    // Drawn last so that it lies over the tower's top: the tower begins at 0.38 of the height, the
    // glow reaches down to 0.44.
    QRadialGradient glow(lamp, h * 0.08);
    glow.setColorAt(0, QColor(255, 250, 210, 255));
    glow.setColorAt(1, QColor(255, 250, 210, 0));
    p.setBrush(glow);
    p.drawEllipse(lamp, h * 0.08, h * 0.08);
    return img;
}

// ---- thumbnail -----------------------------------------------------------------------

TGalleryThumb::TGalleryThumb(int item, bool locked, QGraphicsItem* parent)
    : TStageImage(QStringLiteral("GalleryThumb"), parent)
    , FItem(item)
    , FLocked(locked)
{
    // The size is in stage units and is independent of the bitmap, which MakeImageThumbnails asks
    // for with more pixels.
    SetSize(player::kThumbWidth, player::kThumbHeight);
}

// Turns an open thumbnail into a locked one after its picture failed to load. The handlers are
// removed before UpdateMouse, so that call sees the item without them, and FLocked makes
// MoveKeyThumb and IMGClick pass over it from then on.
void TGalleryThumb::Lock(const QImage& placeholder)
{
    FLocked = true;
    SetGlow(false);
    OnClick = nullptr;
    OnMouseEnter = OnMouseLeave = nullptr;
    UpdateMouse();
    unsetCursor();
    SetBitmap(placeholder);
}

// The item owns its effect: setting another, or null, deletes the old one, so nothing is freed
// here. A locked thumbnail gets no glow even when asked.
void TGalleryThumb::SetGlow(bool on)
{
    if (on && !FLocked) {
        auto* glow = new QGraphicsDropShadowEffect;
        glow->setOffset(0, 0);
        glow->setBlurRadius(22);
        glow->setColor(QColor(255, 236, 160, 230));
        setGraphicsEffect(glow);
    } else {
        setGraphicsEffect(nullptr);
    }
}

// ---- selection -------------------------------------------------------------------------

TGallerySelection::TGallerySelection(const QString& name, QGraphicsItem* parent)
    : QGraphicsObject(parent)
{
    setObjectName(name);
    setAcceptHoverEvents(true);
    // The right button is taken as well, since the pose menu is opened on the slot itself.
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setCursor(Qt::WhatsThisCursor);
    ImgChar = new TStageImage(name == QLatin1String("Selection1")   ? QStringLiteral("ImgChar1")
                              : name == QLatin1String("Selection2") ? QStringLiteral("ImgChar2")
                                                                    : QStringLiteral("ImgChar3"),
                              this);
    ImgChar->SetSize(0, 0);
}

// The outline and the corner grip appear just while the pointer is over the slot, so posed
// characters look like part of the picture otherwise. The grip is drawn 10 units wide;
// mousePressEvent accepts 14, which makes it easier to catch.
void TGallerySelection::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!FHover)
        return;
    p->setRenderHint(QPainter::Antialiasing);
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(QColor(255, 255, 255, 150), 1, Qt::DashLine));
    p->drawRect(boundingRect().adjusted(0.5, 0.5, -0.5, -0.5));
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(255, 255, 255, 170));
    p->drawRect(QRectF(FWidth - 10, FHeight - 10, 10, 10));
}

void TGallerySelection::SetSize(double w, double h)
{
    // The scene must hear of the change while boundingRect still gives the old size; otherwise it
    // would keep a stale area and leave traces behind.
    prepareGeometryChange();
    // The floor of 24 stops a resize drag from turning the slot inside out or making it too small
    // to hold the grip.
    FWidth = std::max(24.0, w);
    FHeight = std::max(24.0, h);
    FitPicture();
}

// The original is kept in FPicture so that each fit starts from its true proportions. TagString is
// left alone: the pose loader sets the resource name itself, and the blush loader depends on the
// plain name staying.
void TGallerySelection::SetPicture(const QImage& image)
{
    FPicture = image;
    ImgChar->SetBitmap(image);
    FitPicture();
    setCursor(Qt::SizeAllCursor);
}

// Empties the slot but keeps its place and size. Clearing TagString matters, as OnReddyMenuClick
// would otherwise bring the removed character back.
void TGallerySelection::ClearPicture()
{
    FPicture = QImage();
    ImgChar->SetBitmap(QImage());
    ImgChar->SetSize(0, 0);
    ImgChar->TagString.clear();
    setCursor(Qt::WhatsThisCursor);
}

void TGallerySelection::FitPicture()
{
    if (FPicture.isNull() || FPicture.width() <= 0 || FPicture.height() <= 0) {
        ImgChar->SetSize(0, 0);
        return;
    }
    // Whole, in proportion, standing on the slot's bottom edge.
    const double s = std::min(FWidth / FPicture.width(), FHeight / FPicture.height());
    const double w = FPicture.width() * s, h = FPicture.height() * s;
    ImgChar->SetSize(w, h);
    ImgChar->setPos((FWidth - w) / 2, FHeight - h);
}

void TGallerySelection::mousePressEvent(QGraphicsSceneMouseEvent* e)
{
    // Other buttons are accepted without starting a drag, so the press does not go on to the items
    // beneath.
    if (e->button() != Qt::LeftButton) {
        e->accept();
        return;
    }
    if (OnMouseDown)
        OnMouseDown(this);
    // A drag is measured from these values and not from the previous event. When the size is held
    // at its floor the pointer can travel back and meet the corner where it left it.
    FPressScene = e->scenePos();
    FPressPos = pos();
    FPressSize = QSizeF(FWidth, FHeight);
    FMoved = false;
    // The lower right 14 units in both directions resize, the rest moves: in a slot of 230 x 470
    // that is from 216, 456 on.
    FDrag = e->pos().x() >= FWidth - 14 && e->pos().y() >= FHeight - 14 ? TDrag::Resize : TDrag::Move;
    e->accept();
}

void TGallerySelection::mouseMoveEvent(QGraphicsSceneMouseEvent* e)
{
    if (FDrag == TDrag::None)
        return;
    QPointF d = e->scenePos() - FPressScene;
    // pos() is in the parent's units, which differ from the scene's when the stage is scaled.
    // Subtracting two mapped points leaves the scale and cancels any shift.
    if (parentItem()) // scene distance in the parent's units
        d = parentItem()->mapFromScene(e->scenePos()) - parentItem()->mapFromScene(FPressScene);
    // Small jitter does not turn a click into a drag: a step of 1, 1 sums to 2 and is ignored, 2,
    // 1 counts. Once passed, the threshold is not applied again, so a drag can return to its
    // start.
    if (!FMoved && std::abs(d.x()) + std::abs(d.y()) < 3)
        return;
    FMoved = true;
    if (FDrag == TDrag::Move)
        setPos(FPressPos + d);
    else
        SetSize(FPressSize.width() + d.x(), FPressSize.height() + d.y());
    // Reported after the threshold, which is how SelectionMouseUp can tell a drag from a click.
    if (OnTrack)
        OnTrack(this);
}

void TGallerySelection::mouseReleaseEvent(QGraphicsSceneMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // The drag ends before the handler is told, so whatever the handler starts finds the slot
    // idle.
    FDrag = TDrag::None;
    if (OnMouseUp)
        OnMouseUp(this);
}

void TGallerySelection::contextMenuEvent(QGraphicsSceneContextMenuEvent* e)
{
    if (OnPopup)
        OnPopup(this, e->screenPos());
    e->accept();
}

void TGallerySelection::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    FHover = true;
    update();
}

void TGallerySelection::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    FHover = false;
    update();
}

// ---- the frame -------------------------------------------------------------------------

TFrameGallery::TFrameGallery(QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , FContext(std::make_unique<QObject>())
{
    setObjectName(QStringLiteral("FrameGallery1"));
    setVisible(false);
    setOpacity(0);
    FClock.start();
    // Both pictures are drawn once here and reused; copies of a QImage share their pixels, so a
    // page full of locked entries costs one image.
    UnkImage = DrawLockedPicture(kThumbPixels.width(), kThumbPixels.height());
    BrenloImage = DrawBonusPicture(800, 600);

    Image1 = new TStageImage(QStringLiteral("Image1"), this);
    Image1->SetSize(800, 600);
    Image1->SetFill(QColor(18, 20, 34));
    Image1->OnClick = [] {}; // the frame takes every click while it shows
    Image1->UpdateMouse();

    BottomBar = new TStageRect(QStringLiteral("BottomBar"), QColor(8, 10, 22, 215), this);
    BottomBar->SetSize(800, kBarHeight);
    BottomBar->setPos(0, 600 - kBarHeight);
    BottomBar->setZValue(5);
    BottomBar->OnClick = [] {};

    CornerButton2 = new TStageButton(QStringLiteral("CornerButton2"), QStringLiteral("≪"), BottomBar);
    CornerButton2->SetSize(40, 30);
    CornerButton2->setPos(14, 5);
    CornerButton2->SetFontSize(12);
    CornerButton2->OnClick = [this] { CornerButton2Click(); };
    Label1 = new TStageLabel(QStringLiteral("Label1"), BottomBar);
    Label1->SetSize(70, 24);
    Label1->setPos(58, 9);
    Label1->SetAlignType(0);
    QFont small;
    small.setPixelSize(15);
    Label1->SetFont(small);
    CornerButton3 = new TStageButton(QStringLiteral("CornerButton3"), QStringLiteral("≫"), BottomBar);
    CornerButton3->SetSize(40, 30);
    CornerButton3->setPos(132, 5);
    CornerButton3->SetFontSize(12);
    CornerButton3->OnClick = [this] { CornerButton3Click(); };

    TrackBar2 = new QSlider(Qt::Horizontal);
    TrackBar2->setObjectName(QStringLiteral("TrackBar2"));
    TrackBar2->setFixedWidth(150);
    // A click beside the handle turns one page, not several.
    TrackBar2->setPageStep(1);
    TrackBar2->setAttribute(Qt::WA_TranslucentBackground);
    ApplyGameStyle(*TrackBar2);
    auto* tp = new QGraphicsProxyWidget(BottomBar);
    tp->setWidget(TrackBar2);
    tp->setPos(186, 10);
    // FContext is the receiver on purpose. As a member it goes before the base class deletes the
    // child widgets, so signals sent during that teardown no longer reach this frame.
    QObject::connect(TrackBar2, &QSlider::valueChanged, FContext.get(), [this] { TrackBar2Change(); });

    ComboBox1 = new QComboBox;
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setFixedWidth(210);
    ComboBox1->setMouseTracking(true);
    ComboBox1->setStyleSheet(GameStyleSheet() + QStringLiteral(
        "QComboBox { color: white; background: #23263d; border: 1px solid #6a70a0; border-radius: 3px; padding: 2px 8px; }"
        "QComboBox QAbstractItemView { color: white; background: #1b1e33; selection-background-color: #d9a441; }"));
    ComboBox1->setPlaceholderText(QStringLiteral("♪"));
    // The box and its drop-down list are separate widgets, so both are watched for
    // ComboBox1MouseMove. Mouse tracking is switched on for both, since moves without a pressed
    // button would not be reported otherwise.
    ComboBox1->installEventFilter(this);
    ComboBox1->view()->viewport()->installEventFilter(this);
    ComboBox1->view()->viewport()->setMouseTracking(true);
    // At the top right: its list drops down over the grid (a list opened in
    // the bottom bar would fall off the stage).
    auto* cp = new QGraphicsProxyWidget(this);
    cp->setWidget(ComboBox1);
    cp->setPos(540, 32);
    cp->setZValue(6);
    // activated comes from a choice by the user, also when the same row is picked again. Filling
    // the list or resetting its index by code therefore starts no music.
    QObject::connect(ComboBox1, &QComboBox::activated, FContext.get(), [this](int i) { ComboBox1Activated(i); });

    // Bars 5 wide at a pitch of 8 run from x 671 to 732, short of the close button at 740. They
    // rest on y 31 with no height; Timer1Timer lets them grow upwards from there.
    for (int k = 0; k < 8; ++k) {
        Band[k] = new TStageRect(QStringLiteral("Band%1").arg(k + 1), kBandColor, BottomBar);
        Band[k]->setPos(671 + 8 * k, 31);
        Band[k]->SetSize(5, 0);
    }

    CloseButton = new TStageButton(QStringLiteral("CGModeClosingButton"), QStringLiteral("戻る"), BottomBar);
    CloseButton->SetSize(52, 30);
    CloseButton->setPos(740, 5);
    CloseButton->SetFontSize(12);
    CloseButton->OnClick = [this] { CGModeClosingButtonClick(true); };

    // The full view, above everything of the frame.
    Rectangle2 = new TStageRect(QStringLiteral("Rectangle2"), Qt::black, this);
    Rectangle2->SetSize(800, 600);
    Rectangle2->setZValue(20);
    Rectangle2->setVisible(false);
    Rectangle2->OnClick = [this] { Rectangle2Click(); };
    Image2 = new TStageImage(QStringLiteral("Image2"), Rectangle2);
    Image2->SetSize(800, 600);
    // The slots stand at x 35, 285 and 535, with 20 units between them. Tag is 0 while a slot has
    // just been touched and 1 when it is at rest; SelectionMouseUp decides by it.
    for (int i = 0; i < 3; ++i) {
        auto* s = new TGallerySelection(QStringLiteral("Selection%1").arg(i + 1), Rectangle2);
        s->SetSize(230, 470);
        s->setPos(35 + 250 * i, 600 - 470); // characters stand on the picture's bottom edge
        s->setZValue(2 + i);
        s->OnMouseDown = [this](TGallerySelection* sel) { sel->setZValue(++FZ); };
        s->OnTrack = [](TGallerySelection* sel) { sel->Tag = 0; };
        s->OnMouseUp = [this](TGallerySelection* sel) { SelectionMouseUp(sel); };
        s->OnPopup = [this](TGallerySelection* sel, const QPoint& at) {
            // The slot is recorded first because popup() returns at once; the chosen action runs
            // later and finds its target in FPopupSlot.
            PopupMenu1Popup(sel);
            if (PopupMenu1 && !PopupMenu1->isEmpty())
                PopupMenu1->popup(at);
        };
        Selection[i] = s;
    }
    HintLabel = new TStageLabel(QStringLiteral("HintLabel"), Rectangle2);
    HintLabel->SetSize(780, 20);
    HintLabel->setPos(10, 6); // at the top: posed characters stand on the bottom edge
    HintLabel->SetAlignType(2);
    QFont hint;
    hint.setPixelSize(13);
    HintLabel->SetFont(hint);
    HintLabel->SetColor(QColor(255, 255, 255, 170));
    HintLabel->setZValue(1);
    // Clicks pass through the hint to what lies beneath, so it does not block closing the view.
    HintLabel->setAcceptedMouseButtons(Qt::NoButton);

    PopupMenu1 = new QMenu;
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    ApplyGameStyle(*PopupMenu1);

    FloatAnimation1.Duration = 1;
    FloatAnimation1.StartValue = 0;
    FloatAnimation1.StopValue = 1;
    FloatAnimation1.Setter = [this](double v) { setOpacity(v); };
    FloatAnimation1.OnFinish = [this] { FloatAnimation1Finish(); };
    FloatAnimation2.Duration = 0.5;
    FloatAnimation2.StartValue = 0;
    FloatAnimation2.StopValue = 1;
    FloatAnimation2.Setter = [this](double v) { Rectangle2->setOpacity(v); };
    FloatAnimation2.OnFinish = [this] { FloatAnimation2Finish(); };
    // The spectrum follows the animation driver: 75 ms apart at most, and
    // thinned out with the rest of the stage when the frame rate is lowered.
    Timer1.Duration = 1;
    Timer1.Loop = true;
    Timer1.SetFrameLimit(kSpectrumFrameMs);
    Timer1.Setter = [this](double) { Timer1Timer(); };
    // Half a second after the last drag or pose change the slots count as at rest again, and a
    // click on an empty one may close the view.
    Timer2.setSingleShot(true);
    Timer2.setInterval(500);
    QObject::connect(&Timer2, &QTimer::timeout, FContext.get(), [this] {
        for (auto* s : Selection)
            s->Tag = 1;
    });
    // Guards the release that can follow a context menu: for half a second it is not taken as a
    // click that closes the view.
    Timer3.setSingleShot(true);
    Timer3.setInterval(500);
    QObject::connect(&Timer3, &QTimer::timeout, FContext.get(), [this] { Timer3Tag = 0; });
}

TFrameGallery::~TFrameGallery()
{
    // Workers first: none may post to a frame that is going.
    FJobs.StopAll();
    // The menu was created without a parent, so nothing else deletes it.
    delete PopupMenu1;
}

// A Clock set from outside replaces the built-in timer, so the pauses in ComboBox1MouseMove can be
// driven by another time source.
qint64 TFrameGallery::Now() const { return Clock ? Clock() : FClock.elapsed(); }

// Callable from a worker: the function is queued and runs in FContext's thread. Calls still
// waiting when FContext is destroyed are discarded with it.
void TFrameGallery::Post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(FContext.get(), std::move(fn), Qt::QueuedConnection);
}

// Music rows are indexes into the old entries, so they go before the entries are replaced.
// Emptying the combo box also has an effect later: MakeImageThumbnails refills the list when it
// finds no rows.
void TFrameGallery::Open(player::TGalleryData data)
{
    // A second code 19 while the gallery shows starts it over with the new entries.
    ComboBox1->clear();
    FMusicItems.clear();
    for (auto* s : Selection)
        s->ClearPicture();
    FItemData = std::move(data.Items);
    FSource = std::move(data.Source);
    FOpen = true;
    // What played in the story, to put back when the gallery closes after a preview.
    FStoryMusic = FSource ? FSource->LoadedMusic() : QString();
    FStoryMusicPlaying = FSource && FSource->MusicPlaying();
    FPreviewed = false;
    // Transparent before visible, so the frame does not flash at full strength ahead of its fade.
    setOpacity(0);
    setVisible(true);
    Rectangle2->setVisible(false);
    // Without a background the bitmap is cleared, or the picture of the last opening would remain.
    if (!data.Background.isNull())
        Image1->SetBitmap(data.Background);
    else
        Image1->SetBitmap(QImage());
    // The archive's list told us which entries exist: say once which pictures are missing.
    if (FSource)
        for (const auto& item : FItemData)
            if (!item.Valid && item.ResType == 0)
                FSource->Log(QStringLiteral("Gallery: the archive has no picture ") +
                             (item.FileName.isEmpty() ? item.Title : item.FileName));
    ProcessTraceList(data.ResourceTrace, data.AcceptCharacters);
    MakeImageThumbnails(0);
    // Needed when the gallery is opened again during its fade-out: Inverse is still true then, and
    // the run would end in closing.
    FloatAnimation1.Inverse = false;
    FloatAnimation1.Enabled = true;
    FloatAnimation1.Start();
    // After setVisible, because WakeSpectrum does nothing for a hidden frame.
    WakeSpectrum();
}

// Returns indexes into FItemData, not pictures. An entry that is neither valid nor has a file name
// is left out, so grid positions and entry numbers can differ and each thumbnail carries its own
// entry number.
std::vector<int> TFrameGallery::PictureItems() const
{
    // Pictures the archive lacks stay in the grid, locked, so the page shows
    // every entry the story defines.
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(FItemData.size()); ++i)
        if (FItemData[i].ResType == 0 && (FItemData[i].Valid || !FItemData[i].FileName.isEmpty()))
            out.push_back(i);
    return out;
}

// Turns the resource names and patterns into the pose menu, logs the patterns that were refused,
// and words the hint to match: the right click is mentioned when there is something to place.
void TFrameGallery::ProcessTraceList(const QStringList& resourceTrace, const QStringList& patterns)
{
    for (auto* s : Selection)
        s->Tag = 1;
    QStringList rejected;
    FPoseMenu = player::BuildPoseMenu(resourceTrace, patterns, &rejected);
    if (FSource)
        for (const QString& p : rejected)
            FSource->Log(QStringLiteral("Gallery: pattern skipped (it needs two groups): ") + p);
    BuildPopupMenu();
    HintLabel->SetText(FPoseMenu.empty() ? QStringLiteral("クリックで戻る")
                                         : QStringLiteral("右クリックでキャラクターを置く　クリックで戻る"));
}

void TFrameGallery::BuildPopupMenu()
{
    // The character submenus of the last opening go with their actions.
    for (QMenu* sub : PopupMenu1->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        delete sub;
    // clear() drops the actions but not the submenus, which are children of the menu; that is why
    // the loop above deletes them first.
    PopupMenu1->clear();
    // An empty resource name is the signal for OnVariMenuClick to empty the slot.
    PopupMenu1->addAction(QStringLiteral("Good-bye"), [this] {
        if (FPopupSlot)
            OnVariMenuClick(FPopupSlot, QString());
    });
    for (const auto& c : FPoseMenu) {
        QMenu* sub = PopupMenu1->addMenu(c.Name);
        ApplyGameStyle(*sub);
        for (const auto& pose : c.Poses) {
            // Copied so that the action does not depend on FPoseMenu, which the next opening
            // replaces.
            const QString res = pose.Resource;
            sub->addAction(pose.Pose, [this, res] {
                if (FPopupSlot)
                    OnVariMenuClick(FPopupSlot, res);
            });
        }
    }
    if (!FPoseMenu.empty()) {
        PopupMenu1->addAction(QStringLiteral("頬を染める"), [this] {
            if (FPopupSlot)
                OnReddyMenuClick(FPopupSlot, 1);
        });
        PopupMenu1->addAction(QStringLiteral("頬をもどす"), [this] {
            if (FPopupSlot)
                OnReddyMenuClick(FPopupSlot, 2);
        });
    }
}

// Rebuilds the grid for one page: it fills the music list if it is empty, clamps the page,
// replaces the thumbnails, and asks for the open ones' pictures in one request. Locked entries get
// the padlock at once and are not loaded. A call made while a build is running returns without
// effect.
void TFrameGallery::MakeImageThumbnails(int APage)
{
    if (FBuilding)
        return;
    // Turning a page counts as activity, so a list hover within the next 250 ms does not start a
    // preview.
    FLastBGMTime = Now();
    FBuilding = true;
    // A destructor clears the flag so that the early return below, or an exception, cannot leave
    // the grid refusing further builds.
    struct TUnlock {
        TFrameGallery* f;
        ~TUnlock()
        {
            f->FBuilding = false;
            f->update();
        }
    } unlock{this};

    const std::vector<int> pictures = PictureItems();
    // The music list is filled once per opening, with music heard before.
    if (ComboBox1->count() == 0) {
        QStringList files;
        FMusicItems.clear();
        for (int i = 0; i < static_cast<int>(FItemData.size()); ++i) {
            const auto& it = FItemData[i];
            if (it.Valid && it.ResType == 1 && it.Accept) {
                ComboBox1->addItem(it.Title);
                // Row r of the combo box belongs to entry FMusicItems[r]; the two must be filled
                // together and in the same order.
                FMusicItems.push_back(i);
                files << it.FileName;
            }
        }
        ComboBox1->setCurrentIndex(-1);
        if (FSource && !files.isEmpty()) {
            // The job keeps its own handle to the source, so it can finish even after closing has
            // reset FSource.
            auto src = FSource;
            FJobs.Run([src](const TAnonymousThreadUser::TArgs& a) { src->PreExtract(a[0].toStringList()); },
                      {QVariant(files)});
        }
    }

    FLastPage = player::GalleryLastPage(static_cast<int>(pictures.size()));
    FPage = std::clamp(APage, 0, FLastPage);
    {
        // Setting the range or value would emit valueChanged and call back into this method. With
        // signals blocked, the label and buttons have to be refreshed by hand below.
        const QSignalBlocker block(TrackBar2);
        TrackBar2->setMinimum(0);
        TrackBar2->setMaximum(FLastPage);
        TrackBar2->setValue(FPage);
    }
    BackNextEnableCheck();

    PurgeImageThumbnails();
    // Taken after the purge, which moves the counter too, so this request carries the number that
    // is current from now on.
    const int gen = ++FGen;
    QStringList files;
    std::vector<int> owners; // the thumbnail each file belongs to
    // The last page may be short: with a page size of 12 and 30 pictures, page 2 would run from 24
    // to 30.
    const int first = FPage * player::kGalleryPageSize;
    const int last = std::min(first + player::kGalleryPageSize, static_cast<int>(pictures.size()));
    for (int n = first; n < last; ++n) {
        const int item = pictures[n];
        const auto& entry = FItemData[item];
        const bool open = entry.Valid && entry.Accept;
        auto* thumb = new TGalleryThumb(item, !open, Image1);
        double x = 0, y = 0;
        player::GalleryThumbPos(n - first, x, y);
        thumb->setPos(x, y);
        if (open) {
            // The index is taken before push_back adds the thumbnail, so it names this one in
            // FImgList. Locked thumbnails take up an index as well.
            const int k = static_cast<int>(FImgList.size());
            thumb->setCursor(Qt::PointingHandCursor);
            thumb->OnClick = [this, k] { IMGClick(TGalleryView::Thumbnail, k); };
            thumb->OnMouseEnter = [thumb] { thumb->SetGlow(true); };
            thumb->OnMouseLeave = [thumb] { thumb->SetGlow(false); };
            thumb->UpdateMouse();
            thumb->SetFill(QColor(0, 0, 0, 120));
            files << entry.FileName;
            owners.push_back(k);
        } else {
            thumb->SetBitmap(UnkImage);
        }
        FImgList.push_back(thumb);
    }
    if (files.isEmpty())
        return;
    LoadAsync(files, gen,
              [this, owners](int i, bool ok, const QImage& img) {
                  // i counts files, not thumbnails. If thumbnails 0 and 2 are open and 1 is
                  // locked, owners is {0, 2} and the second file belongs to thumbnail 2.
                  const int k = owners[static_cast<size_t>(i)];
                  if (k >= static_cast<int>(FImgList.size()))
                      return;
                  if (ok)
                      FImgList[k]->SetBitmap(img);
                  else
                      FImgList[k]->Lock(UnkImage); // the source has said why
              },
              kThumbPixels);
}

// The sign of gen picks the counter it is checked against: zero or more is a page number compared
// with FGen, negative is a full view number compared with FViewGen. A view request therefore needs
// FViewGen to be at least 1. An invalid scaleTo keeps the picture's own size.
void TFrameGallery::LoadAsync(QStringList files, int gen, std::function<void(int, bool, const QImage&)> done,
                              QSize scaleTo)
{
    // One worker per request, loading its pictures in order (a page's
    // thumbnails come in reading order); each result is handed over alone.
    FPending += static_cast<int>(files.size());
    auto src = FSource;
    const bool full = gen < 0;
    FJobs.Run(
        [this, src, files, gen, full, done = std::move(done), scaleTo](std::stop_token stop,
                                                                       const TAnonymousThreadUser::TArgs&) {
            for (int k = 0; k < files.size(); ++k) {
                QImage img;
                bool ok = false;
                // Without a source the file still gets its answer, with ok false, so done can
                // react to the failure.
                if (src && !stop.stop_requested()) {
                    ok = src->LoadPicture(files[k], img);
                    if (ok && scaleTo.isValid())
                        img = img.scaled(scaleTo, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                    // Converted here, on the worker, to the formats Qt paints fastest, so the
                    // first paint does not have to do it.
                    if (ok)
                        img = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                        : QImage::Format_RGB32);
                }
                // Asked again because a stop may have come during a long load; nothing should be
                // posted to a frame that is being destroyed.
                if (stop.stop_requested())
                    return;
                Post([this, gen, full, k, ok, img, done] {
                    --FPending;
                    // The counters are read here, in the posted call, and not on the worker. They
                    // are changed on that same thread, so they need no lock.
                    if (full ? -gen != FViewGen : gen != FGen)
                        return; // the page or the view has changed since
                    done(k, ok, img);
                });
            }
        },
        {});
}

// The key selection and the click handlers hold indexes into FImgList, so the selection is dropped
// with the list. Raising FGen makes pictures still on their way to the old thumbnails be ignored.
void TFrameGallery::PurgeImageThumbnails()
{
    FKeyThumb = -1;
    ++FGen;
    for (auto* t : FImgList)
        delete t;
    FImgList.clear();
}

void TFrameGallery::BackNextEnableCheck()
{
    const int value = TrackBar2->value();
    // Pages count from zero inside and from one on the label: value 0 with maximum 4 reads "1 /
    // 5".
    Label1->SetText(QStringLiteral("%1 / %2").arg(value + 1).arg(TrackBar2->maximum() + 1));
    const bool back = value != TrackBar2->minimum();
    const bool next = value != TrackBar2->maximum();
    CornerButton2->setEnabled(back);
    CornerButton2->setOpacity(back ? 1 : 0.35);
    CornerButton3->setEnabled(next);
    CornerButton3->setOpacity(next ? 1 : 0.35);
}

// The slider holds the value within its range, so a step beyond either end changes nothing and
// emits nothing. A real change arrives through valueChanged and builds the page.
void TFrameGallery::CornerButton2Click() { TrackBar2->setValue(TrackBar2->value() - 1); }
void TFrameGallery::CornerButton3Click() { TrackBar2->setValue(TrackBar2->value() + 1); }

void TFrameGallery::TrackBar2Change()
{
    MakeImageThumbnails(TrackBar2->value());
    // MakeImageThumbnails returns early while a build is running; the label and buttons then still
    // follow the slider.
    BackNextEnableCheck();
}

// True means the key is used up and must not reach what lies beneath. The full view swallows keys
// it has no use for, while the grid returns false for those it does not know.
bool TFrameGallery::KeyPress(int key)
{
    if (!FOpen)
        return true; // fading out: nothing beneath takes the keys yet
    if (FullViewVisible()) {
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Space)
            Rectangle2Click();
        return true;
    }
    switch (key) {
    case Qt::Key_Escape:
        CGModeClosingButtonClick(); // "戻る"
        return true;
    case Qt::Key_PageUp:
        CornerButton2Click();
        return true;
    case Qt::Key_PageDown:
        CornerButton3Click();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Space:
        // Nothing is selected until an arrow key is used, so Return does nothing on a fresh page.
        if (FKeyThumb >= 0)
            IMGClick(TGalleryView::Thumbnail, FKeyThumb);
        return true;
    case Qt::Key_Left:
        MoveKeyThumb(-1, 0);
        return true;
    case Qt::Key_Right:
        MoveKeyThumb(1, 0);
        return true;
    case Qt::Key_Up:
        MoveKeyThumb(0, -1);
        return true;
    case Qt::Key_Down:
        MoveKeyThumb(0, 1);
        return true;
    default:
        return false;
    }
}

void TFrameGallery::MoveKeyThumb(int dx, int dy)
{
    // The nearest open picture that way, a step across counting double; from
    // none, the first open picture.
    const auto centre = [this](int k) { return FImgList[static_cast<size_t>(k)]->sceneBoundingRect().center(); };
    int best = -1;
    double bestCost = 0;
    for (int k = 0; k < static_cast<int>(FImgList.size()); ++k) {
        if (FImgList[static_cast<size_t>(k)]->Locked() || k == FKeyThumb)
            continue;
        // With no selection the cost is the index itself, so the first unlocked thumbnail wins.
        double cost = k;
        if (FKeyThumb >= 0) {
            const QPointF d = centre(k) - centre(FKeyThumb);
            const double along = d.x() * dx + d.y() * dy;
            // Leaves out what lies behind or level with the selection; half a unit absorbs
            // rounding in the centres.
            if (along <= 0.5)
                continue;
            // Pressing right, a thumbnail 140 to the right costs 140, while one 140 right and 100
            // down costs 140 + 200 = 340, so the row is preferred. On equal cost the lower index
            // stays, as the test below is strict.
            cost = along + 2 * std::abs(dx != 0 ? d.y() : d.x());
        }
        if (best < 0 || cost < bestCost) {
            best = k;
            bestCost = cost;
        }
    }
    // No open thumbnail that way: the selection stays where it is and does not wrap round.
    if (best < 0)
        return;
    if (FKeyThumb >= 0)
        FImgList[static_cast<size_t>(FKeyThumb)]->SetGlow(false);
    FKeyThumb = best;
    FImgList[static_cast<size_t>(best)]->SetGlow(true);
}

int TFrameGallery::KeyThumb() const { return FKeyThumb; }

int TFrameGallery::Page() const { return FPage; }
int TFrameGallery::LastPage() const { return FLastPage; }
QString TFrameGallery::PageLabel() const { return Label1->Text(); }
bool TFrameGallery::FullViewVisible() const { return Rectangle2->isVisible(); }

std::vector<QString> TFrameGallery::MusicList() const
{
    std::vector<QString> out;
    for (int i = 0; i < ComboBox1->count(); ++i)
        out.push_back(ComboBox1->itemText(i));
    return out;
}

void TFrameGallery::IMGClick(TGalleryView kind, int thumb)
{
    // Raised before anything is loaded, so a picture or pose asked for by the previous view cannot
    // land in this one.
    const int viewGen = ++FViewGen;
    switch (kind) {
    case TGalleryView::Bonus:
        Image2->SetBitmap(BrenloImage);
        break;
    case TGalleryView::GreenBack:
    case TGalleryView::BlackBack: {
        QImage plain(800, 600, QImage::Format_RGB32);
        plain.fill(kind == TGalleryView::GreenBack ? QColor(0, 0xFF, 0) : QColor(0x33, 0x33, 0x33));
        Image2->SetBitmap(plain);
        break;
    }
    case TGalleryView::Thumbnail: {
        if (thumb < 0 || thumb >= static_cast<int>(FImgList.size()) || FImgList[thumb]->Locked())
            return;
        // The last picture is removed first; until the load is done, or if it fails, the black
        // ground shows and not the wrong picture.
        Image2->SetBitmap(QImage());
        const QString file = FItemData[FImgList[thumb]->Item()].FileName;
        LoadAsync({file}, -viewGen,
                  [this](int, bool ok, const QImage& img) {
                      if (ok)
                          Image2->SetBitmap(img);
                  },
                  QSize());
        break;
    }
    }
    Rectangle2->setPos(0, 0);
    Image2->setPos(0, 0);
    // Transparent before visible, as the fade starts from nothing.
    Rectangle2->setOpacity(0);
    Rectangle2->setVisible(true);
    FloatAnimation2.Inverse = false;
    FloatAnimation2.Enabled = true;
    FloatAnimation2.Start();
}

void TFrameGallery::Rectangle2Click()
{
    if (!Rectangle2->isVisible())
        return;
    // This just starts the inverse fade; the view counts as visible until FloatAnimation2Finish
    // hides it.
    FloatAnimation2.Inverse = true;
    FloatAnimation2.Enabled = true;
    FloatAnimation2.Start();
}

void TFrameGallery::FloatAnimation2Finish()
{
    if (FloatAnimation2.Inverse) {
        Rectangle2->setVisible(false);
        // Loads still under way belong to a view that is gone. The posed characters are not
        // cleared here, so they stand in the next picture too.
        ++FViewGen;
    }
    FloatAnimation2.Enabled = false;
}

void TFrameGallery::SelectionMouseUp(TGallerySelection* s)
{
    // One touched slot is enough to hold back the click: releasing on slot 2 within half a second
    // of dragging slot 1 restarts the wait and closes nothing.
    const bool atRest = std::all_of(Selection.begin(), Selection.end(), [](auto* x) { return x->Tag != 0; });
    if (atRest) {
        // A click on an empty slot is a click on the picture.
        if (s->Empty() && Timer3Tag == 0)
            Rectangle2Click();
    } else {
        Timer2.start();
    }
}

// Starts the pause in which a release on an empty slot is ignored; opening the menu again starts
// it afresh.
void TFrameGallery::PopupMenu1Popup(TGallerySelection* s)
{
    FPopupSlot = s;
    Timer3Tag = 1;
    Timer3.start();
}

void TFrameGallery::OnVariMenuClick(TGallerySelection* slot, const QString& resource)
{
    if (!slot)
        return;
    slot->Tag = 0;
    Timer2.start();
    if (resource.isEmpty()) {
        slot->ClearPicture();
        return;
    }
    // Read without raising it: the pose belongs to the view that is open, and loads for several
    // slots may run side by side. If the view closes meanwhile, the result is dropped.
    const int viewGen = FViewGen;
    LoadAsync({resource}, -viewGen,
              [this, slot, resource](int, bool ok, const QImage& img) {
                  if (!ok)
                      return; // a pose the archive cannot give leaves the slot as it was
                  slot->SetPicture(img);
                  slot->ImgChar->TagString = resource;
                  slot->setZValue(++FZ);
              },
              QSize());
}

// Tag 1 loads the blushing variant of the slot's pose, any other tag the plain one. An empty slot,
// or a variant the source does not have, leaves things as they are.
void TFrameGallery::OnReddyMenuClick(TGallerySelection* slot, int tag)
{
    if (!slot)
        return;
    const QString name = slot->ImgChar->TagString;
    if (name.isEmpty())
        return;
    const QString file = tag == 1 ? player::BlushName(name) : name;
    if (!FSource || !FSource->HasFile(file))
        return;
    slot->Tag = 0;
    Timer2.start();
    const int viewGen = FViewGen;
    LoadAsync({file}, -viewGen,
              [this, slot](int, bool ok, const QImage& img) {
                  if (!ok)
                      return;
                  // TagString is not touched, so from the blushing picture tag 2 can find its way
                  // back and tag 1 does not derive a variant from a variant.
                  slot->SetPicture(img); // the pose keeps its plain name
                  slot->setZValue(++FZ);
              },
              QSize());
}

bool TFrameGallery::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == ComboBox1 || (ComboBox1 && watched == ComboBox1->view()->viewport())) {
        if (e->type() == QEvent::MouseMove || e->type() == QEvent::Leave)
            ComboBox1MouseMove();
    }
    // The event is only observed; passing it on lets the combo box and its list work as usual.
    return QGraphicsObject::eventFilter(watched, e);
}

void TFrameGallery::ComboBox1MouseMove()
{
    const qint64 now = Now();
    // Each event moves the time on, so steady movement starts nothing and the first move after a
    // pause does. With events at 0, 100, 200 and 600 ms, the last follows a gap of 400 and passes.
    const bool quiet = now - FLastBGMTime > 250;
    FLastBGMTime = now;
    if (!quiet || !FSource)
        return;
    int row = ComboBox1->currentIndex();
    // While the list is open, the row highlighted in it counts, not the one last chosen.
    if (ComboBox1->view()->isVisible() && ComboBox1->view()->currentIndex().isValid())
        row = ComboBox1->view()->currentIndex().row();
    if (row < 0 || row >= static_cast<int>(FMusicItems.size()))
        return;
    const QString file = FItemData[FMusicItems[row]].FileName;
    // Unlike a choice in the list, hovering does not restart a piece that is loaded but stopped.
    if (file == FSource->LoadedMusic())
        return;
    PlayPreview(file);
}

// A deliberate choice needs no pause before it. Setting the time keeps mouse moves that follow
// closely from starting another preview.
void TFrameGallery::ComboBox1Activated(int index)
{
    FLastBGMTime = Now();
    if (!FSource || index < 0 || index >= static_cast<int>(FMusicItems.size()))
        return;
    const QString file = FItemData[FMusicItems[index]].FileName;
    if (file == FSource->LoadedMusic() && FSource->MusicPlaying())
        return;
    PlayPreview(file);
}

void TFrameGallery::PlayPreview(const QString& file)
{
    // Tells RestoreStoryMusic on closing that there is something to put back; without a preview
    // the story's music is left alone.
    FPreviewed = true;
    auto src = FSource;
    FJobs.Run(
        [this, src](const TAnonymousThreadUser::TArgs& a) {
            src->PlayMusic(a[0].toString());
            // Posted after PlayMusic has returned, since the spectrum may have gone to sleep and
            // its animation must be started from the frame's own thread.
            Post([this] { WakeSpectrum(); });
        },
        {QVariant(file)});
}

void TFrameGallery::WakeSpectrum()
{
    // Reset even when the animation is running, so a spectrum about to fall asleep gets its full
    // count of looks for the new music.
    FSilentLooks = 0;
    if (isVisible() && !Timer1.Running()) {
        Timer1.Enabled = true;
        Timer1.Start();
    }
}

void TFrameGallery::Timer1Timer()
{
    if (!isVisible() || !FSource)
        return;
    std::array<float, 1024> buffer{};
    const bool playing = FSource->MusicFFT(buffer.data());
    // Without music the bars lie flat and the spectrum looks only twice a
    // second; after a while of silence it sleeps, so an open gallery in
    // silence wakes the window for nothing. Music the gallery starts wakes it.
    FSilentLooks = playing ? 0 : FSilentLooks + 1;
    // The fifth silent look in a row stops the ticks, roughly two seconds after the first at 500
    // ms each. This look still runs to its end, so the bars are flat before the rest.
    if (FSilentLooks > kSilentLooksBeforeSleep)
        Timer1.StopAtCurrent();
    Timer1.SetFrameLimit(playing ? kSpectrumFrameMs : kSilentSpectrumFrameMs);
    FBandValues = player::SpectrumBands(buffer.data());
    for (int k = 0; k < 8; ++k) {
        // Quiet bins give a negative mean (about -332 in silence): such a band lies flat.
        const double h = std::clamp(FBandValues[k], 0.0, 31.0);
        // A bar that keeps its height is not touched: in silence nothing repaints.
        if (h == Band[k]->Height())
            continue;
        // Top and height change together to keep the foot at y 31: a height of 10 starts at 21,
        // the full 31 at 0.
        Band[k]->setPos(671 + 8 * k, 31 - h);
        Band[k]->SetSize(5, h);
    }
}

std::array<double, 8> TFrameGallery::BandHeights() const
{
    std::array<double, 8> out{};
    for (int k = 0; k < 8; ++k)
        out[k] = Band[k]->Height();
    return out;
}

void TFrameGallery::RestoreStoryMusic()
{
    if (!FPreviewed || !FSource)
        return;
    // Cleared first, so that the music is put back once per preview session.
    FPreviewed = false;
    auto src = FSource;
    // The job works on copies, as a new opening may overwrite these members before it runs.
    const QString story = FStoryMusic;
    const bool playing = FStoryMusicPlaying;
    FJobs.Run(
        [src, story, playing](const TAnonymousThreadUser::TArgs&) {
            if (playing && !story.isEmpty())
                src->PlayMusic(story);
            else
                src->StopMusic(0.2);
        },
        {});
}

void TFrameGallery::CGModeClosingButtonClick(bool withSender)
{
    if (!FOpen)
        return;
    // Set before any clearing: a second click during the fade returns at once, and KeyPress
    // swallows keys until the frame is gone.
    FOpen = false;
    try {
        PurgeImageThumbnails();
        FItemData.clear();
        FMusicItems.clear();
        ComboBox1->clear();
        // Must come while FSource is still held; FloatAnimation1Finish releases it.
        RestoreStoryMusic();
    } catch (...) {
        // The frame closes whatever failed above.
    }
    Timer1.StopAtCurrent();
    for (auto* b : Band)
        b->SetSize(5, 0);
    // With a fade, the animation's end calls FloatAnimation1Finish. Without one it is called
    // directly, and Inverse has to be true by then or it would take this for the end of an
    // opening.
    if (withSender) {
        FloatAnimation1.Inverse = true;
        FloatAnimation1.Enabled = true;
        FloatAnimation1.Start();
    } else {
        FloatAnimation1.StopAtCurrent();
        FloatAnimation1.Inverse = true;
        FloatAnimation1Finish();
    }
}

// Ends both directions of the fade. After an opening it just rests the animation; after a closing
// it hides the frame, empties the slots and lets go of the source.
void TFrameGallery::FloatAnimation1Finish()
{
    if (!FloatAnimation1.Inverse) {
        FloatAnimation1.Enabled = false;
        return;
    }
    FloatAnimation1.Inverse = false;
    FloatAnimation1.Enabled = false;
    PurgeImageThumbnails();
    Rectangle2->setVisible(false);
    for (auto* s : Selection)
        s->ClearPicture();
    setVisible(false);
    // Released before OnClosed, since a handler that opens the gallery again would otherwise have
    // its new source taken away.
    FSource.reset();
    if (OnClosed)
        OnClosed();
}

} // namespace vesk::ui
