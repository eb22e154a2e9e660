#include "ui/veskwin.h"
#include "ui/gallery.h"

#include "player/play_thread.h"
#include "services/common/process_flags.h"
#include "ui/memo_helper.h"
#include "ui/transitions.h"
#include "ui/view_geometry.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QGraphicsVideoItem>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QRegion>
#include <QResizeEvent>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace vesk::ui {

using player::TSyncData;

namespace {
// One line of the notice under the menu bar, in its box 6 from the top and 2
// from the bottom.
constexpr double kInformLabelHeight = 26;
constexpr double kInformBoxMargins = 8;
}

// ---- view --------------------------------------------------------------------------

TVeskView::TVeskView(QGraphicsScene* scene, QWidget* parent)
    : QGraphicsView(scene, parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    setBackgroundBrush(Qt::black);
    setFocusPolicy(Qt::NoFocus);
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    // Only what changed is painted: a whole-stage repaint for each step of the
    // waiting marker cost more than everything else of the idle window.
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    setSceneRect(0, 0, kStageWidth, kStageHeight);
    setMouseTracking(true);
    // drawBackground covers every exposed pixel: a fill of the whole window
    // before it would be one more full-screen pass per frame.
    viewport()->setAutoFillBackground(false);
    // ... and the viewport says so: a widget that is not opaque makes the view and the
    // window under it paint each update too (three paints for each blink of the marker).
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

void TVeskView::drawBackground(QPainter* p, const QRectF& rect)
{
    if (FBlinkPaint)
        return; // drawItems draws the picture of what lies under the blinker
    const bool groundOpaque = Ground && Ground->isVisible() && Ground->effectiveOpacity() >= 1 &&
                              Ground->Fill().alpha() == 255 && Ground->sceneBoundingRect().contains(sceneRect());
    if (!groundOpaque) {
        QGraphicsView::drawBackground(p, rect);
        return;
    }
    // At full screen the stage is most of the window: fill only what lies
    // beside it, in whole device pixels so no seam shows at its edges.
    const QRect exposed = mapFromScene(rect).boundingRect().adjusted(-1, -1, 1, 1) & viewport()->rect();
    const QRect stage = mapFromScene(sceneRect()).boundingRect();
    const QRect inner(stage.left() + 1, stage.top() + 1, std::max(0, stage.width() - 2), std::max(0, stage.height() - 2));
    const QRegion bars = QRegion(exposed) - QRegion(inner);
    p->save();
    p->resetTransform();
    for (const QRect& r : bars)
        p->fillRect(r, backgroundBrush());
    p->restore();
}

void TVeskView::paintEvent(QPaintEvent* e)
{
    FBlinkPaint = BlinkerAlone(e);
    // Anything else repainted where the picture lies may have changed under it.
    if (!FBlinkPaint && !FUnderlay.isNull() && e->region().intersects(FUnderlayRect))
        FUnderlay = QImage();
    // The items are then drawn here (drawItems), and the view still keeps
    // its account of what it painted where.
    setOptimizationFlag(QGraphicsView::IndirectPainting, FBlinkPaint);
    QGraphicsView::paintEvent(e);
    setOptimizationFlag(QGraphicsView::IndirectPainting, false);
    FBlinkPaint = false;
}

bool TVeskView::BlinkerAlone(QPaintEvent* e)
{
    if (!Blinker || !scene() || !Blinker->isVisible() || devicePixelRatioF() != 1)
        return false;
    const QRectF blinkRect = Blinker->sceneBoundingRect() | Blinker->mapRectToScene(Blinker->childrenBoundingRect());
    // What the scene repaints for an item: its rect, two pixels wider for
    // antialiasing (or three, after a change of its opacity).
    const QRect area = viewportTransform().mapRect(blinkRect).toAlignedRect().adjusted(-4, -4, 4, 4);
    // Inside the stage (no bars beside it), and nothing but the blinker to repaint.
    const QRect stage = mapFromScene(sceneRect()).boundingRect().adjusted(4, 4, -4, -4);
    if (!stage.contains(area) || !area.contains(e->region().boundingRect()))
        return false;
    FBlinkArea = area;
    return true;
}

void TVeskView::MakeUnderlay(const QRect& area)
{
    FUnderlay = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
    FUnderlay.fill(Qt::transparent);
    FUnderlayRect = area;
    // The scene leaves out a fully transparent item and what it holds: the
    // blinker is drawn by itself over the picture.
    const qreal opacity = Blinker->opacity();
    Blinker->setOpacity(0);
    {
        QPainter p(&FUnderlay);
        p.setRenderHints(renderHints());
        render(&p, QRectF(FUnderlay.rect()), area, Qt::IgnoreAspectRatio);
    }
    Blinker->setOpacity(opacity);
}

void TVeskView::drawItems(QPainter* p, int numItems, QGraphicsItem* items[], const QStyleOptionGraphicsItem options[])
{
    if (!FBlinkPaint) {
        QGraphicsView::drawItems(p, numItems, items, options);
        return;
    }
    // The items come in the order they are drawn: the blinker's must be the
    // last (what is drawn over it is not in the picture), the ones before
    // them are what the picture shows.
    std::vector<const QGraphicsItem*> under;
    int first = -1;
    for (int i = 0; i < numItems; ++i) {
        const bool blinker = items[i] == Blinker || Blinker->isAncestorOf(items[i]);
        if (blinker && first < 0)
            first = i;
        else if (!blinker && first >= 0)
            first = numItems; // something over the blinker
        if (first < 0)
            under.push_back(items[i]);
    }
    if (first < 0 || first == numItems) {
        // Drawn the usual way, ground first.
        FBlinkPaint = false;
        p->save();
        drawBackground(p, mapToScene(FBlinkArea).boundingRect());
        p->restore();
        QGraphicsView::drawItems(p, numItems, items, options);
        return;
    }
    const QTransform vt = p->worldTransform();
    if (FUnderlay.isNull() || FUnderlayRect != FBlinkArea || FUnderlayTransform != vt || FUnderlayItems != under) {
        MakeUnderlay(FBlinkArea);
        FUnderlayTransform = vt;
        FUnderlayItems = std::move(under);
    }
    p->save();
    p->resetTransform();
    p->setCompositionMode(QPainter::CompositionMode_Source);
    p->drawImage(FUnderlayRect.topLeft(), FUnderlay);
    p->restore();
    // Then the blinker's items, each as the scene draws it: its transform and
    // opacity, inside the shapes of the items that clip what they hold (the stage).
    for (int i = first; i < numItems; ++i) {
        QGraphicsItem* it = items[i];
        p->save();
        for (QGraphicsItem* a = it->parentItem(); a; a = a->parentItem())
            if (a->flags() & QGraphicsItem::ItemClipsChildrenToShape) {
                p->setWorldTransform(a->deviceTransform(vt));
                p->setClipPath(a->shape(), Qt::IntersectClip);
            }
        p->setWorldTransform(it->deviceTransform(vt));
        p->setOpacity(it->effectiveOpacity());
        it->paint(p, &options[i], viewport());
        p->restore();
    }
}

void TVeskView::SetStageScale(double s)
{
    FScale = s;
    setTransform(QTransform::fromScale(s, s));
    centerOn(kStageWidth / 2.0, kStageHeight / 2.0);
}

void TVeskView::resizeEvent(QResizeEvent* e)
{
    QGraphicsView::resizeEvent(e);
    centerOn(kStageWidth / 2.0, kStageHeight / 2.0);
}

void TVeskView::wheelEvent(QWheelEvent* e)
{
    e->accept(); // the stage never scrolls; the wheel has no command
}

// ---- window -------------------------------------------------------------------------

TVeskWin::TVeskWin(QWidget* parent)
    : QWidget(parent)
    , FScene(std::make_unique<QGraphicsScene>(0, 0, kStageWidth, kStageHeight))
    , FContext(std::make_unique<QObject>())
{
    setObjectName(QStringLiteral("VeskWin"));
    setWindowTitle(QStringLiteral("Vesk"));
    setFocusPolicy(Qt::StrongFocus);
    FView = new TVeskView(FScene.get(), this);
    FView->setObjectName(QStringLiteral("RootView"));
    BuildStage();
    BuildTextWindow();
    BuildNovelView();
    BuildMenus();
    BuildSaveScreens();
    BuildActions();
    BuildViewExtras();
    BuildGallery();
    ApplyClientSize(QSize(kStageWidth, kStageHeight));
    // What hides the marker or shows it again decides whether it blinks (not
    // while the window goes: the context goes first).
    for (QGraphicsObject* cover : {static_cast<QGraphicsObject*>(Panel2), static_cast<QGraphicsObject*>(FrameGallery1),
                                   static_cast<QGraphicsObject*>(Image2)})
        connect(cover, &QGraphicsObject::visibleChanged, FContext.get(), [this] { UpdateMarkerBlink(); });

    FTimer3.setSingleShot(true);
    FTimer3.setInterval(500);
    connect(&FTimer3, &QTimer::timeout, this, &TVeskWin::Timer3Timer);
    FTimer4.setSingleShot(true);
    FTimer4.setInterval(3000);
    connect(&FTimer4, &QTimer::timeout, this, [this] {
        if (GraphicsMode == 2)
            SubImage->setVisible(false);
        else {
            FloatAnimation4.Inverse = true;
            FloatAnimation4.Enabled = true;
            FloatAnimation4.Start();
        }
    });
    FTimer7.setInterval(1000);
    connect(&FTimer7, &QTimer::timeout, this, &TVeskWin::Timer7Timer);
    FTimer7.start();
    Energy_Timer.setSingleShot(true);
    connect(&Energy_Timer, &QTimer::timeout, this, [this] { FAniDivide = Energy_TimerTag; });
    FIdleTimer.setInterval(kIdleBusyMs);
    connect(&FIdleTimer, &QTimer::timeout, this, &TVeskWin::SetPlayerIdle);
    FIdleTimer.start();
    FInformTimer.setSingleShot(true);
    FInformTimer.setInterval(5000);
    connect(&FInformTimer, &QTimer::timeout, this, [this] {
        FloatAnimationInform.Inverse = true;
        FloatAnimationInform.Duration = 4;
        FloatAnimationInform.Start();
    });
}

TVeskWin::~TVeskWin()
{
    if (FGlobalDataLoader.joinable())
        FGlobalDataLoader.join(); // a short file read; it posts its log lines through the player
    TAniDriver::Instance().SetTickOverride({});
    FControl.reset();
    if (FPlayThread) {
        // Normally stopped by the close question; a window destroyed without it
        // still never leaves a player behind that calls into it.
        FPlayThread->Terminate();
        FPlayThread->WaitFor(3000);
        FPlayThread.reset();
    }
    FContext.reset();
    FScene->clear();
}

void TVeskWin::SetPlayerIdle()
{
    if (!FPlayThread) {
        // Nothing to pump until a player exists; starting one wakes the pump.
        FIdleTimer.stop();
        return;
    }
    const bool passed = FPlayThread->IdleProc();
    // A line typed out and waiting for a click has nothing to copy: once a
    // whole pass has copied it, the pump sleeps. What ends the wait wakes it
    // at once: input, and every record of the script thread (the next line
    // starts with some); a change of view copies the line itself.
    const bool waiting = FPlayThread->EchoWaiting() && !FPlayThread->FlagOfSkipping();
    if (waiting && passed)
        FIdleTimer.stop();
}

void TVeskWin::WakeIdle()
{
    if (!FIdleTimer.isActive())
        FIdleTimer.start(kIdleBusyMs);
}

void TVeskWin::ResyncPlayerText()
{
    if (FPlayThread)
        FPlayThread->ResyncText();
}

void TVeskWin::ApplyClientSize(QSize client)
{
    resize(client);
    FView->setGeometry(0, 0, client.width(), client.height());
}

QGraphicsObject* TVeskWin::FindComponent(const QString& name) const
{
    const auto items = FScene->items();
    for (QGraphicsItem* it : items) {
        // The gallery's controls carry its own names (Image1, Label1 ...), not the window's.
        if (FrameGallery1 && FrameGallery1->isAncestorOf(it))
            continue;
        if (auto* o = it->toGraphicsObject(); o && o->objectName() == name)
            return o;
    }
    return nullptr;
}

// ---- stage construction -----------------------------------------------------------

void TVeskWin::BuildStage()
{
    RootLayout = new TStageRect(QStringLiteral("RootLayout"), Qt::black);
    RootLayout->SetSize(kStageWidth, kStageHeight);
    RootLayout->setFlag(QGraphicsItem::ItemClipsChildrenToShape);
    FScene->addItem(RootLayout);
    FView->Ground = RootLayout;

    Image1 = new TTransitionImage(QStringLiteral("Image1"), RootLayout);
    Image1->SetSize(kStageWidth, kStageHeight);
    Image1->SetFill(Qt::black);
    Image1->OnClick = [this] { Image1Click(); };
    Image1->UpdateMouse();
    Image1->setZValue(0);
    RootLayout->CoveredBy = Image1;
    FloatAnimation2.StartValue = 0;
    FloatAnimation2.StopValue = 100;
    FloatAnimation2.Setter = [this](double v) { Image1->SetProgress(v); };
    FloatAnimation2.OnFinish = [this] { FloatAnimation2Finish(); };

    for (int i = 0; i < 3; ++i) {
        CharLayer[i] = new TTransitionImage(QStringLiteral("ImgChar%1").arg(i + 1), RootLayout);
        CharLayer[i]->setZValue(10 + i);
        CharLayer[i]->setVisible(false);
        CharAnimation[i].Setter = [this, i](double v) { CharLayer[i]->setOpacity(v); };
        CharTransitionAnimation[i].StartValue = 0;
        CharTransitionAnimation[i].StopValue = 100;
        CharTransitionAnimation[i].Duration = 0.3;
        CharTransitionAnimation[i].Setter = [this, i](double v) { CharLayer[i]->SetProgress(v); };
        CharTransitionAnimation[i].OnFinish = [this, i] { CharAnimateTransitionFinish(i + 1); };
    }

    SubImage = new TStageImage(QStringLiteral("SubImage"), RootLayout);
    SubImage->setZValue(20);
    SubImage->setVisible(false);
    FloatAnimation4.Duration = 2;
    FloatAnimation4.StartValue = 0;
    FloatAnimation4.StopValue = 0.9;
    FloatAnimation4.Setter = [this](double v) { SubImage->setOpacity(v); };
    FloatAnimation4.OnFinish = [this] {
        FloatAnimation4.Enabled = false;
        if (!FloatAnimation4.Inverse)
            FTimer4.start();
        else {
            SubImage->setVisible(false);
            SubImage->setOpacity(0);
            FloatAnimation4.Inverse = false;
        }
        FloatAnimation4.Enabled = true;
    };

    ImageAnime = new TStageImage(QStringLiteral("ImageAnime"), RootLayout);
    ImageAnime->SetSize(kStageWidth, kStageHeight);
    ImageAnime->setZValue(30);
    ImageAnime->setVisible(false);
    ImageAnimeMain = new TStageImage(QStringLiteral("ImageAnimeMain"), ImageAnime);
    ImageAnimeMain->SetSize(kStageWidth, kStageHeight);
    FloatAnimation6.Duration = 3;
    FloatAnimation6.Setter = [this](double v) { ImageAnime->setOpacity(v); };
    FloatAnimation6.OnFinish = [this] { FloatAnimation6Finish(); };
    BitmapListAnimation2.SetFrameLimit(1000.0f / 12);
    BitmapListAnimation2.Setter = [this](const QImage& f) { ImageAnimeMain->SetBitmap(f); };
    BitmapListAnimation2.OnFinish = [this] {
        if (!BitmapListAnimation2.Loop) {
            FloatAnimation6.Inverse = true;
            FloatAnimation6.Enabled = true;
            FloatAnimation6.Start();
            if (auto end = std::exchange(FAnimeEnd, {}))
                end();
        }
    };

    InformBox = new TStageRect(QStringLiteral("InformBox"), QColor(0, 0, 0, 170), RootLayout);
    InformBox->Radius = 6;
    InformBox->SetSize(500, kInformLabelHeight + kInformBoxMargins);
    InformBox->setPos(150, 44);
    InformBox->setZValue(75);
    InformBox->setVisible(false);
    LabelInform = new TStageLabel(QStringLiteral("LabelInform"), InformBox);
    LabelInform->SetSize(480, kInformLabelHeight);
    LabelInform->setPos(10, 6);
    LabelInform->SetAlignType(0);
    FloatAnimationInform.Duration = 0.3;
    FloatAnimationInform.Setter = [this](double v) { InformBox->setOpacity(v); };
    FloatAnimationInform.OnFinish = [this] {
        if (FloatAnimationInform.Inverse)
            InformBox->setVisible(false);
        else
            FInformTimer.start();
    };

    Pie1 = new TStageRect(QStringLiteral("Pie1"), QColor(255, 220, 120), RootLayout);
    Pie1->Radius = 8;
    Pie1->SetSize(16, 16);
    Pie1->setZValue(61);
    Pie1->setVisible(false);

    FrameEnding1 = new TFrameEnding(RootLayout);
    FrameEnding1->setZValue(95);
    FrameEnding1->setVisible(false);

    FloatAnimation7.Duration = 5;
    FloatAnimation7.Setter = [this](double v) { FrameEnding1->setOpacity(v); };
    FloatAnimation7.OnFinish = [this] {
        if (FloatAnimation7.Inverse)
            FrameEnding1->setVisible(false);
    };

    FrameStarting = new TFrameStarting(RootLayout);
    FrameStarting->setZValue(100);

    RoundRect1 = new TStageRect(QStringLiteral("RoundRect1"), QColor(0, 0, 0, 200), RootLayout);
    RoundRect1->Radius = 10;
    RoundRect1->SetSize(120, 50);
    RoundRect1->setPos(340, 275);
    RoundRect1->setZValue(110);
    RoundRect1->setVisible(false);
    ZoomLabel = new TStageLabel(QStringLiteral("ZoomLabel"), RoundRect1);
    ZoomLabel->SetSize(120, 40);
    ZoomLabel->setPos(0, 10);
    ZoomLabel->SetAlignType(0);
    FloatAnimation10.Delay = 0.5;
    FloatAnimation10.Duration = 0.75;
    FloatAnimation10.StartValue = 0.8;
    FloatAnimation10.StopValue = 0;
    FloatAnimation10.Setter = [this](double v) { RoundRect1->setOpacity(v); };
    FloatAnimation10.OnFinish = [this] {
        RoundRect1->setVisible(false);
        RoundRect1->setOpacity(0.8);
    };

    Rectangle1 = new TStageRect(QStringLiteral("Rectangle1"), Qt::white, RootLayout);
    Rectangle1->SetSize(kStageWidth, kStageHeight);
    Rectangle1->setZValue(120);
    Rectangle1->setVisible(false);
    FloatAnimation12.Duration = 2;
    FloatAnimation12.StartValue = 1;
    FloatAnimation12.StopValue = 0;
    FloatAnimation12.Interpolation = TInterpolation::Exponential;
    FloatAnimation12.Setter = [this](double v) { Rectangle1->setOpacity(v); };
    FloatAnimation12.OnFinish = [this] { Rectangle1->setVisible(false); };
}

void TVeskWin::BuildTextWindow()
{
    Image2 = new TStageImage(QStringLiteral("Image2"), RootLayout);
    Image2->SetSize(800, 205);
    Image2->setPos(0, 390);
    Image2->setZValue(40);
    Image2->setOpacity(0.9);
    Image2->SetBitmap(DrawTextWindowPicture(800, 205));
    Image2->Tag = 1;
    Image2->OnClick = [this] { Image2Click(TAdvanceSender::TextWindow); };
    Image2->UpdateMouse();
    Image2->setVisible(false);

    ImageCharIcon = new TStageImage(QStringLiteral("ImageCharIcon"), Image2);
    ImageCharIcon->SetSize(185, 185);
    ImageCharIcon->setPos(8, 8);
    ImageCharIcon->setOpacity(0.7);

    QFont textFont(QStringLiteral("ぼくたちのゴシック２レギュラー"));
    textFont.setPixelSize(22);
    Label2 = new TStageLabel(QStringLiteral("Label2"), Image2);
    Label2->SetSize(145, 41);
    Label2->setPos(24, 14);
    QFont nameFont = textFont;
    nameFont.setPixelSize(20);
    Label2->SetFont(nameFont);
    Label1 = new TStageLabel(QStringLiteral("Label1"), Image2);
    Label1->SetSize(753, 113);
    Label1->setPos(34, 56);
    Label1->SetFont(textFont);

    LayoutNextLabel = new TStageRect(QStringLiteral("LayoutNextLabel"), Qt::transparent, Image2);
    LayoutNextLabel->setPos(728, 168);
    LayoutNextLabel->setOpacity(0.8);
    LayoutNextLabel->setVisible(false);
    FView->Blinker = LayoutNextLabel;
    ImageContinue = new TStageImage(QStringLiteral("ImageContinue"), LayoutNextLabel);
    ImageContinue->SetSize(18, 18);
    ImageContinue->SetHighSpeed(true);
    Label17 = new TStageLabel(QStringLiteral("Label17"), LayoutNextLabel);
    Label17->SetText(QStringLiteral("NEXT"));
    // Left of the marker, so neither runs over the window's right edge.
    Label17->setPos(-46, 0);
    Label17->SetSize(42, 18);
    Label17->SetAlignType(2);
    QFont nextFont(QStringLiteral("Times New Roman"));
    nextFont.setPixelSize(14);
    Label17->SetFont(nextFont);
    // The view draws a blink's items itself, where the scene's cache is not
    // used: the label keeps a copy of its own text, drawn the same on both ways.
    Label17->setCacheMode(QGraphicsItem::NoCache);
    Label17->SetOwnCopy(true);
    BitmapListAnimation1.AnimationBitmap = DrawMarkerStrip(8, 18);
    BitmapListAnimation1.AnimationCount = 8;
    BitmapListAnimation1.SetAnimationRowCount(1);
    BitmapListAnimation1.HighSpeed = true;
    BitmapListAnimation1.Loop = true;
    BitmapListAnimation1.Duration = 1.2;
    BitmapListAnimation1.SetFrameLimit(static_cast<float>(1000 / 6.5));
    BitmapListAnimation1.Setter = [this](const QImage& f) { ImageContinue->SetBitmap(f); };
    FloatAnimation5.SetFrameLimit(static_cast<float>(1000 / 6.5));
    FloatAnimation5.Loop = true;
    FloatAnimation5.Duration = 1.6;
    FloatAnimation5.Setter = [this](double v) { Label17->setOpacity(0.4 + 0.6 * std::abs(1 - 2 * v)); };

    // Quick menu (right end of the window).
    static const char* const names[] = {"ImageQSAVE", "ImageQLOAD", "ImageSAVE", "ImageLOAD", "ImageASKIP", "ImageWayback"};
    static const char* const hints[] = {"クイックセーブ", "クイックロード", "通常セーブ", "通常ロード", "オートスキップ", "タイムマシン"};
    for (int i = 0; i < 6; ++i) {
        auto* img = new TStageImage(QString::fromLatin1(names[i]), Image2);
        img->SetSize(26, 26);
        img->setPos(560 + i * 36, 10);
        img->SetBitmap(DrawQuickMenuIcon(i, 52));
        img->setToolTip(QString::fromUtf8(hints[i]));
        img->OnMouseEnter = [this] { PlaySystemSound(QStringLiteral("OnMouseOver")); };
        img->OnMouseUp = [this] { PlaySystemSound(QStringLiteral("OnClick")); };
        img->OnClick = [this, i] {
            if (!FPlayThread)
                return;
            QuickMenuClick(i);
        };
        img->UpdateMouse();
    }
}

void TVeskWin::BuildNovelView()
{
    VLStyleLayout = new TStageRect(QStringLiteral("VLStyleLayout"), QColor(0, 0, 0, 200), RootLayout);
    VLStyleLayout->SetSize(kStageWidth, kStageHeight);
    VLStyleLayout->setZValue(50);
    VLStyleLayout->setVisible(false);
    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setFocusPolicy(Qt::NoFocus);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setTextInteractionFlags(Qt::NoTextInteraction);
    Memo1->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: white; }"));
    QFont f(QStringLiteral("ぼくたちのゴシック２レギュラー"));
    f.setPixelSize(22);
    Memo1->setFont(f);
    auto* proxy = new QGraphicsProxyWidget(VLStyleLayout);
    proxy->setWidget(Memo1);
    proxy->setGeometry(QRectF(40, 30, 720, 520));
    VNovEventCatcher = new TStageRect(QStringLiteral("VNovEventCatcher"), Qt::transparent, VLStyleLayout);
    VNovEventCatcher->SetSize(kStageWidth, kStageHeight);
    VNovEventCatcher->OnClick = [this] { Image2Click(TAdvanceSender::NovelCatcher); };
    VNovEventCatcher->setAcceptedMouseButtons(Qt::LeftButton);
    FloatAnimationVNov.Duration = 0.3;
    FloatAnimationVNov.StartValue = 1;
    FloatAnimationVNov.StopValue = 0;
    FloatAnimationVNov.Setter = [this](double v) { VLStyleLayout->setOpacity(v); };
}

// ---- IVeskMainView ---------------------------------------------------------------

void TVeskWin::SetSpeakerText(const QString& name)
{
    // Every line starts here (its speaker, or none for narration), before the
    // player takes the text speed for it: the stored speed types the first line.
    if (FFirstLineCheck)
        FirstLineCheck();
    Label2->SetText(name);
}
QString TVeskWin::MessageLabelText() const { return Label1->Text(); }
void TVeskWin::SetMessageLabelText(const QString& text)
{
    if (FFirstLineCheck && !text.isEmpty())
        FirstLineCheck();
    Label1->SetText(text);
}

void TVeskWin::FirstLineCheck()
{
    // Layout and stored settings reach the text window before its first line,
    // not only once the script is a hundred lines in.
    if (!FPlayThread && !FControl)
        return;
    FFirstLineCheck = false;
    PlayThread_OnAfterRun_Sync();
    StartTrace(QStringLiteral("first line"));
}

void TVeskWin::LoadSpeakerIcon(const QString& file)
{
    // The icon picture comes from the archive through the player's loader;
    // a missing one leaves the icon empty (the loader tells it).
    if (file.isEmpty() || file == QStringLiteral("\t")) {
        ImageCharIcon->SetBitmap(QImage());
        return;
    }
    QImage icon;
    if (!LoadArchiveImage || !LoadArchiveImage(file, icon)) {
        ImageCharIcon->SetBitmap(QImage());
        return;
    }
    ImageCharIcon->SetBitmap(icon);
}

bool TVeskWin::BackgroundTransitionRunning() const { return FloatAnimation2.Running(); }

void TVeskWin::SetNextMarkerVisible(bool visible)
{
    LayoutNextLabel->setVisible(visible);
    UpdateMarkerBlink();
}

void TVeskWin::UpdateMarkerBlink()
{
    // Under an open screen or the gallery the marker cannot be seen: it keeps
    // still there, so nothing wakes the window or repaints under the panel.
    // It blinks on from where it stood once they close.
    const bool seen = LayoutNextLabel->isVisible() && !Panel2->isVisible() && !GalleryShown();
    if (seen) {
        if (!BitmapListAnimation1.Running())
            BitmapListAnimation1.Start();
        if (!FloatAnimation5.Running())
            FloatAnimation5.Start();
    }
    else {
        BitmapListAnimation1.StopAtCurrent();
        FloatAnimation5.StopAtCurrent();
    }
}

bool TVeskWin::NextMarkerVisible() const { return LayoutNextLabel->isVisibleTo(Image2); }

void TVeskWin::StepNextMarker()
{
    // The marker animates itself; the step only makes sure it runs where it is seen.
    UpdateMarkerBlink();
}

bool TVeskWin::TextWindowVisible() const { return Image2->isVisible(); }
void TVeskWin::SetTextWindowVisible(bool visible) { Image2->setVisible(visible); }
bool TVeskWin::NovelViewVisible() const { return VLStyleLayout->isVisible(); }

void TVeskWin::SetNovelViewVisible(bool visible)
{
    VLStyleLayout->setVisible(visible);
    if (visible)
        VLStyleLayout->setOpacity(1);
    PlaceInform();
}

void TVeskWin::PlaceInform()
{
    // At the top over the picture; the novel view's text fills the top, so
    // there the notice goes under the text, in the view's bottom margin.
    const double y = VLStyleLayout->isVisible() ? kStageHeight - InformBox->Height() - 8 : 44;
    InformBox->setPos(150, y);
}

QString TVeskWin::NovelViewText() const { return Memo1->toPlainText(); }

void TVeskWin::SetNovelViewText(const QString& text)
{
    if (Memo1->toPlainText() != text)
        FastAdd(*Memo1, text, true);
}

void TVeskWin::BackLogDeleteFirst()
{
    if (!BackLogList.isEmpty())
        BackLogList.removeFirst();
}

void TVeskWin::SetCompileProgress(std::optional<double> value, std::optional<double> max, const QString& text)
{
    FrameStarting->SetProgress(value, max, text);
}

void TVeskWin::SetTitle(const QString& title) { setWindowTitle(title); }

void TVeskWin::LogTrace(const QString& text, bool force)
{
    if (QThread::currentThread() != thread()) {
        // The back-log belongs to the main thread.
        QMetaObject::invokeMethod(FContext.get(), [this, text, force] { LogTrace(text, force); }, Qt::QueuedConnection);
        return;
    }
    if (Switches.ErrorOut || force)
        BackLogList << QStringLiteral("<ERR>\t") + text;
    // The author running with the switch reads every error line where the
    // program was started too.
    if (Switches.ErrorOut)
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

void TVeskWin::ShowLog(bool show)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(FContext.get(), [this, show] { ShowLog(show); }, Qt::QueuedConnection);
        return;
    }
    SetMenuBarVisible(show);
    ListBoxItem3Click(false);
}

void TVeskWin::Energy_Change(int NextDivide, double AfterStateTime, int AfterDivide)
{
    FAniDivide = NextDivide;
    if (AfterStateTime > 0 && AfterDivide > 0) {
        const int ms = static_cast<int>(std::nearbyint((AfterStateTime + 10) * 1000));
        auto arm = [this, ms, AfterDivide] {
            Energy_TimerTag = AfterDivide;
            Energy_Timer.start(ms);
        };
        if (QThread::currentThread() == thread())
            arm();
        else
            QMetaObject::invokeMethod(FContext.get(), arm, Qt::QueuedConnection);
    }
}

void TVeskWin::Timer7Timer()
{
    auto& driver = TAniDriver::Instance();
    driver.SetTickOverride([this] { AniThreadOverrideProc(); });
    FTimer7.stop();
}

void TVeskWin::AniThreadOverrideProc()
{
    // Slow ticks (only the waiting marker runs) are already thinned.
    TAniDriver& driver = TAniDriver::Instance();
    if (driver.SlowTicks() || AniTickPasses(FEnableFrameRateControl, FAniDivide, FAniCounter))
        driver.OrigTick();
    ++FAniCounter;
    if (FAniCounter == std::numeric_limits<int64_t>::max())
        FAniCounter = 0;
}

bool TVeskWin::ExecuteOther(const TSyncData& record, const std::function<void()>& finishLater)
{
    if (StageExecutor)
        return StageExecutor(record, finishLater);
    return true; // no stage executor yet: the record is done
}

// ---- IVeskStageView ----------------------------------------------------------------

QSize TVeskWin::BackgroundSize() const { return QSize(qRound(Image1->Width()), qRound(Image1->Height())); }

void TVeskWin::SetBackground(const QImage& image)
{
    FloatAnimation2.StopAtCurrent();
    Image1->ClearTransition();
    Image1->SetBitmap(image);
}

void TVeskWin::StartBackgroundTransition(const QString& kind, double seconds, const QImage& target)
{
    const TTransitionKind k = TransitionKindOf(kind);
    if (FloatAnimation2.Running())
        FloatAnimation2.Stop(); // the running one lands first
    // The settings panel's "transitions off" reaches here as graphics mode 2.
    if (k == TTransitionKind::None || seconds <= 0 || GraphicsMode == 2 || GraphicsMode == 3) {
        SetBackground(target);
        return;
    }
    Energy_ChangeD(1, seconds, 3);
    Image1->SetTransition(static_cast<int>(k), target);
    Image1->SetProgress(0);
    FloatAnimation2.Duration = seconds;
    FloatAnimation2.Enabled = true;
    FloatAnimation2.Start();
}

void TVeskWin::EnableScreenTransitions(bool enabled)
{
    // Switching the effects off is no standing order: it ends the one under
    // way on its new picture, and the next change starts its own.
    if (!enabled && FloatAnimation2.Running())
        FloatAnimation2.Stop();
}

void TVeskWin::FloatAnimation2Finish()
{
    if (Image1->TransitionEnabled()) {
        const QImage target = Image1->Target();
        Image1->ClearTransition();
        Image1->SetBitmap(target);
    }
}

void TVeskWin::FillColor(const QColor& color)
{
    RootLayout->SetFill(color);
    Image1->SetFill(color);
}

void TVeskWin::FadeOutNovelView(double seconds)
{
    if (!VLStyleLayout->isVisible())
        return;
    FloatAnimationVNov.Inverse = false;
    FloatAnimationVNov.OnFinish = [this, seconds] {
        if (FloatAnimationVNov.Inverse)
            return;
        QTimer::singleShot(static_cast<int>(seconds * 1000), FContext.get(), [this] {
            FloatAnimationVNov.OnFinish = nullptr;
            FloatAnimationVNov.Inverse = true;
            FloatAnimationVNov.Start();
        });
    };
    FloatAnimationVNov.Start();
}

QSize TVeskWin::CharacterSize(int layer) const
{
    (void)layer;
    return QSize(kStageWidth, kStageHeight);
}

double TVeskWin::CharacterOpacity(int layer) const
{
    if (layer < 1 || layer > 3)
        return 0;
    const TStageImage* c = CharLayer[layer - 1];
    return c->isVisible() ? c->opacity() : 0;
}

void TVeskWin::ShowCharacter(int layer, const QImage& image, player::TCharChange change)
{
    if (layer < 1 || layer > 3)
        return;
    TTransitionImage* c = CharLayer[layer - 1];
    TFloatAnimation& a = CharAnimation[layer - 1];
    TFloatAnimation& t = CharTransitionAnimation[layer - 1];
    a.StopAtCurrent();
    t.Stop(); // a cross-fade under way lands on its picture first
    // Fixed places: two speakers stand side by side, a third between them.
    static constexpr double centreX[3] = {250, 550, 400};
    auto place = [&] {
        c->SetSize(image.width(), image.height());
        c->setPos(centreX[layer - 1] - image.width() / 2.0, kStageHeight - image.height());
    };
    const bool animated = change != player::TCharChange::Immediate && !NovelViewVisible();
    if (animated && change == player::TCharChange::CrossFade && c->isVisible() && !c->Bitmap().isNull() &&
        c->Bitmap().size() == image.size()) {
        // The new picture fades in over the one shown, which fades out under it.
        c->setOpacity(1);
        c->SetTransition(static_cast<int>(TTransitionKind::Fade), image);
        c->SetProgress(0);
        t.Enabled = true;
        Energy_ChangeD(1, t.Duration, 3);
        t.Start();
        return;
    }
    c->ClearTransition();
    c->SetBitmap(image);
    place();
    c->setVisible(true);
    if (!animated) {
        c->setOpacity(1);
        return;
    }
    a.OnFinish = nullptr;
    a.StartValue = change == player::TCharChange::FadeIn ? 0 : c->opacity();
    a.StopValue = 1;
    a.Inverse = false;
    a.Duration = 0.45;
    c->setOpacity(a.StartValue);
    Energy_ChangeD(1, a.Duration, 3);
    a.Start();
}

void TVeskWin::CharAnimateTransitionFinish(int layer)
{
    TTransitionImage* c = CharLayer[layer - 1];
    if (!c->TransitionEnabled())
        return;
    const QImage target = c->Target();
    c->ClearTransition();
    c->SetBitmap(target);
}

void TVeskWin::ClearCharacter(int layer, bool animated)
{
    if (layer < 1 || layer > 3)
        return;
    TTransitionImage* c = CharLayer[layer - 1];
    TFloatAnimation& a = CharAnimation[layer - 1];
    a.StopAtCurrent();
    CharTransitionAnimation[layer - 1].Stop();
    if (!animated || !c->isVisible() || NovelViewVisible()) {
        c->setVisible(false);
        c->setOpacity(0);
        return;
    }
    a.StartValue = c->opacity();
    a.StopValue = 0;
    a.Inverse = false;
    a.Duration = 0.45;
    a.OnFinish = [c] {
        c->setVisible(false);
        c->setOpacity(0);
    };
    Energy_ChangeD(1, a.Duration, 3);
    a.Start();
}

void TVeskWin::ShowSideImage(const QImage& image, bool animated)
{
    FTimer4.stop();
    FloatAnimation4.StopAtCurrent();
    SubImage->SetBitmap(image);
    SubImage->SetSize(image.width(), image.height());
    SubImage->setPos(0, kStageHeight - image.height());
    SubImage->setVisible(true);
    if (!animated) {
        SubImage->setOpacity(0.9);
        FTimer4.start();
        return;
    }
    SubImage->setOpacity(0);
    FloatAnimation4.Inverse = false;
    FloatAnimation4.Enabled = true;
    Energy_ChangeD(1, 2, 3);
    FloatAnimation4.Start();
}

void TVeskWin::ShowSpriteAnime(const QImage& sheet, int columns, int rows, double duration, bool loop,
                               bool highSpeed, std::function<void()> onEnd)
{
    HideAnimeLayer(true);
    FAnimeEnd = std::move(onEnd);
    BitmapListAnimation2.AnimationBitmap = sheet;
    BitmapListAnimation2.AnimationCount = std::max(1, columns * std::max(rows, 1));
    BitmapListAnimation2.SetAnimationRowCount(rows);
    BitmapListAnimation2.Duration = duration;
    BitmapListAnimation2.Loop = loop;
    BitmapListAnimation2.HighSpeed = highSpeed;
    BitmapListAnimation2.Enabled = true;
    ImageAnimeMain->setVisible(true);
    ImageAnime->setVisible(true);
    ImageAnime->setOpacity(0);
    FloatAnimation6.StartValue = 0;
    FloatAnimation6.StopValue = 1;
    FloatAnimation6.Inverse = false;
    FloatAnimation6.Enabled = true;
    Energy_ChangeD(1, duration, 3);
    FloatAnimation6.Start();
    BitmapListAnimation2.Start();
}

void TVeskWin::ShowVideoAnime(const QString& filePath, bool loop, std::function<void()> onEnd)
{
    HideAnimeLayer(true);
    FAnimeEnd = std::move(onEnd);
    if (!FMediaPlayer) {
        FMediaPlayer = new QMediaPlayer(this);
        FVideoItem = new QGraphicsVideoItem(ImageAnime);
        FVideoItem->setSize(QSizeF(kStageWidth, kStageHeight));
        FMediaPlayer->setVideoOutput(FVideoItem);
        connect(FMediaPlayer, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::EndOfMedia || s == QMediaPlayer::InvalidMedia) {
                if (FMediaPlayer->loops() == 1) {
                    FloatAnimation6.Inverse = true;
                    FloatAnimation6.Enabled = true;
                    FloatAnimation6.Start();
                    if (auto end = std::exchange(FAnimeEnd, {}))
                        end();
                }
            }
        });
    }
    FVideoItem->setVisible(true);
    ImageAnimeMain->setVisible(false);
    FMediaPlayer->setLoops(loop ? QMediaPlayer::Infinite : 1);
    FMediaPlayer->setSource(QUrl::fromLocalFile(filePath));
    ImageAnime->setVisible(true);
    ImageAnime->setOpacity(0);
    FloatAnimation6.StartValue = 0;
    FloatAnimation6.StopValue = 1;
    FloatAnimation6.Inverse = false;
    FloatAnimation6.Enabled = true;
    FloatAnimation6.Start();
    FMediaPlayer->play();
}

void TVeskWin::HideAnimeLayer(bool immediate)
{
    if (immediate) {
        FloatAnimation6.StopAtCurrent();
        FloatAnimation6.Inverse = true;
        FloatAnimation6Finish();
        return;
    }
    if (!ImageAnime->isVisible())
        return;
    FloatAnimation6.Inverse = true;
    FloatAnimation6.Enabled = true;
    FloatAnimation6.Start();
}

void TVeskWin::FloatAnimation6Finish()
{
    FloatAnimation6.Enabled = false;
    if (!FloatAnimation6.Inverse)
        return;
    ImageAnime->setVisible(false);
    ImageAnime->setOpacity(0);
    BitmapListAnimation2.StopAtCurrent();
    ImageAnimeMain->SetBitmap(QImage());
    if (FMediaPlayer) {
        FMediaPlayer->stop();
        FMediaPlayer->setSource(QUrl());
        FVideoItem->setVisible(false);
    }
    ImageAnimeMain->setVisible(false);
    FloatAnimation6.Inverse = false;
    FloatAnimation6.Enabled = true;
    // A run that is cut short still answers its waiting record.
    if (auto end = std::exchange(FAnimeEnd, {}))
        end();
}

void TVeskWin::ShowInform(const QString& text)
{
    FInformTimer.stop();
    // Whole, on as many lines as it needs, the box growing with them: a
    // notice cut short loses its point ("...は保存されません。").
    const QFontMetricsF metrics(LabelInform->Font());
    const QRectF need = metrics.boundingRect(QRectF(0, 0, LabelInform->Width(), kStageHeight),
                                             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    const double height = std::max(kInformLabelHeight, std::ceil(need.height()) + 2);
    LabelInform->SetSize(LabelInform->Width(), height);
    InformBox->SetSize(InformBox->Width(), height + kInformBoxMargins);
    LabelInform->SetText(text);
    PlaceInform();
    InformBox->setVisible(true);
    InformBox->setOpacity(0);
    FloatAnimationInform.Inverse = false;
    FloatAnimationInform.Duration = 0.3;
    FloatAnimationInform.Start();
}

void TVeskWin::ShowMenu(const std::vector<player::TMenuButton>& buttons)
{
    if (FFirstLineCheck)
        FirstLineCheck();
    ClearMenu();
    for (size_t i = 0; i < buttons.size(); ++i) {
        const auto& b = buttons[i];
        auto* btn = new TStageButton(QStringLiteral("MenuButton%1").arg(i + 1), b.Text, RootLayout);
        btn->SetSize(b.Width, b.Height);
        btn->setPos(b.X, b.Y);
        btn->setZValue(60);
        btn->TagString = b.Value;
        const int index = static_cast<int>(i);
        btn->OnClick = [this, index] { SelectionButtonClick(index); };
        btn->OnMouseEnter = [this] { PlaySystemSound(QStringLiteral("OnMouseOver")); };
        Menuptrs.push_back(btn);
    }
    Menuidx = 0;
    if (!Menuptrs.empty()) {
        Pie1->setVisible(true);
        SH_UPDOWN(0);
    }
}

void TVeskWin::ClearMenu()
{
    for (auto it = Menuptrs.rbegin(); it != Menuptrs.rend(); ++it) {
        // A button may be the sender of the click being handled: gone from the
        // scene now, freed once the handler has returned.
        FScene->removeItem(*it);
        (*it)->deleteLater();
    }
    Menuptrs.clear();
    Menuidx = 0;
    Pie1->setVisible(false);
}

void TVeskWin::ShowLoadPanel() { ImageLOADClick(); }

void TVeskWin::ShowLoadingScreen(const QImage& image)
{
    FrameStarting->FadeIn(image);
    if (!std::exchange(FLoadingTraced, true)) {
        StartTrace(QStringLiteral("loading frame"));
        if (StartGraphicsProbe)
            StartGraphicsProbe();
    }
}
void TVeskWin::HideLoadingScreen(std::function<void()> onHidden) { FrameStarting->FadeOut(std::move(onHidden)); }
qint64 TVeskWin::LoadingScreenOutAt(qint64 minimumMs) const
{
    const qint64 shown = FrameStarting->ShownAt();
    return shown < 0 ? -1 : shown + minimumMs - qRound64(TFrameStarting::FadeSeconds * 1000);
}

void TVeskWin::EndingStart(double barDb, bool mute)
{
    FrameEnding1->SetBar(barDb, mute);
    FrameEnding1->SetBarReady(true);
    FrameEnding1->setOpacity(0);
    FrameEnding1->setVisible(true);
    FloatAnimation7.Inverse = false;
    FloatAnimation7.Enabled = true;
    FloatAnimation7.Start();
}

void TVeskWin::EndingBackground(const QImage& image) { FrameEnding1->AssignBackground(image); }
void TVeskWin::EndingStaffRoll(const QImage& image, double seconds) { FrameEnding1->StartStaffRoll(image, seconds); }
void TVeskWin::EndingStopStaff() { FrameEnding1->StopStaffRoll(); }

void TVeskWin::EndingEnd()
{
    FrameEnding1->StopStaffRoll();
    FrameEnding1->SetBarReady(false);
    // The frame fades out over 5 s; the animation hides it at its end.
    FloatAnimation7.Inverse = true;
    FloatAnimation7.Enabled = true;
    FloatAnimation7.Start();
}

bool TVeskWin::MenuBarVisible() const { return MenuBar1->isVisible(); }
void TVeskWin::SetMenuBarVisible(bool visible)
{
    if (visible)
        FMenuBarPending = false;
    MenuBar1->setVisible(visible);
}

void TVeskWin::SetVNovBackgroundOpacity(double v)
{
    FVNovOpacity = std::clamp(v, 0.0, 1.0);
    VLStyleLayout->SetFill(QColor(0, 0, 0, static_cast<int>(std::lround(200 * FVNovOpacity))));
}

// The quick menu's buttons, left to right: quick save, quick load, save, load, auto skip, time machine.
void TVeskWin::QuickMenuClick(int index)
{
    switch (index) {
    case 0: // ImageQSAVEClick: then the global data is written
        if (QuickSave && QuickSave() && SavingGlobalProc)
            SavingGlobalProc();
        break;
    case 1: // ImageQLOADClick
        if (QuickLoad)
            QuickLoad();
        break;
    case 2:
        ImageSAVEClick();
        break;
    case 3:
        ImageLOADClick();
        break;
    case 4:
        SH_AUTOSKIPExecute();
        break;
    case 5: // ImageWaybackClick
        if (WaybackMachine)
            WaybackMachine();
        break;
    default:
        break;
    }
}

} // namespace vesk::ui
