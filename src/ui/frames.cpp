/*
 * Builds two full-stage overlays out of child items and drives them through TFloatAnimation
 * setters. The ending overlay cross-fades a grey background and a framed colour picture, scrolls a
 * staff roll, and turns slider and check box changes into callbacks once its bar is marked ready;
 * its Continue label just sets an atomic flag that another thread can poll. The loading overlay
 * has one opacity animation, run forward to show and inverse to hide. Callers waiting for it to
 * vanish sit in a list that is answered when it has gone or when a new fade-in overtakes it.
 */
#include "ui/frames.h"

#include "player/play_thread.h"
#include "services/common/process_flags.h"
#include "ui/transitions.h"

#include <QCheckBox>
#include <QCursor>
#include <QGraphicsProxyWidget>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace vesk::ui {

// ---- ending roll -------------------------------------------------------------

TFrameEnding::TFrameEnding(QGraphicsItem* parent)
    : QGraphicsObject(parent)
{
    setObjectName(QStringLiteral("FrameEnding1"));
    Image1 = new TTransitionImage(QStringLiteral("Image1"), this);
    Image1->SetSize(800, 600);
    Image1->SetFill(QColor(20, 16, 24));
    // Layout1 is the picture's border: 412 x 312 around a 400 x 300 image placed at 6, 6 leaves 6
    // units on each side. StartStaffRoll finds it again as Image2's parent.
    auto* layout1 = new TStageRect(QStringLiteral("Layout1"), QColor(255, 255, 255, 60), this);
    layout1->SetSize(412, 312);
    layout1->setPos(44, 94);
    Image2 = new TTransitionImage(QStringLiteral("Image2"), layout1);
    Image2->SetSize(400, 300);
    Image2->setPos(6, 6);
    // The staff roll runs inside an area that ends above "≫ Continue", so the
    // two never cross.
    StaffArea = new TStageRect(QStringLiteral("StaffArea"), Qt::transparent, this);
    StaffArea->SetSize(800, kStaffAreaBottom);
    // The roll enters at y 540 and travels upwards; without the clip its lower part would be drawn
    // across the label at y 550.
    StaffArea->setFlag(QGraphicsItem::ItemClipsChildrenToShape);
    Image3 = new TStageImage(QStringLiteral("Image3"), StaffArea);
    Image3->setVisible(false);
    Label1 = new TStageLabel(QStringLiteral("Label1"), this);
    Label1->SetText(QStringLiteral("≫ Continue"));
    Label1->SetSize(180, 30);
    Label1->setPos(600, 550);
    Label1->setCursor(Qt::PointingHandCursor);
    Label1->OnClick = [this] { Label1Click(); };
    Label1->setAcceptedMouseButtons(Qt::LeftButton);

    // Music bar and its mute switch.
    FTrackBar1 = new QSlider(Qt::Horizontal);
    FTrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    FTrackBar1->setRange(-16, 0);
    FTrackBar1->setFixedWidth(160);
    FTrackBar1->setEnabled(false);
    auto* proxy = new QGraphicsProxyWidget(this);
    // The proxy takes ownership of the widget, so the raw FTrackBar1 pointer is good for as long
    // as the proxy, a child of this frame, lives.
    proxy->setWidget(FTrackBar1);
    proxy->setPos(20, 560);
    FSwitch1 = new QCheckBox(QStringLiteral("Mute"));
    FSwitch1->setObjectName(QStringLiteral("Switch1"));
    FSwitch1->setEnabled(false);
    auto* proxy2 = new QGraphicsProxyWidget(this);
    proxy2->setWidget(FSwitch1);
    proxy2->setPos(190, 558);
    // valueChanged fires for SetBar's changes as well as the user's. FSilent separates the two for
    // FBarMoved alone; the tracking call runs in both cases, so SetBar on a ready bar reaches
    // OnVolumeBGM too.
    QObject::connect(FTrackBar1, &QSlider::valueChanged, this, [this](int v) {
        if (!FSilent)
            FBarMoved = true;
        TrackBar1Tracking(v);
    });
    QObject::connect(FSwitch1, &QCheckBox::toggled, this, [this](bool on) { Switch1Switch(on); });

    FloatAnimation1.Duration = 1;
    FloatAnimation1.StartValue = 0;
    FloatAnimation1.StopValue = 100;
    FloatAnimation1.Setter = [this](double v) { Image1->SetProgress(v); };
    FloatAnimation1.OnFinish = [this] { FloatAnimation1.Enabled = false; };
    // Half the background's duration, so the framed picture has settled while the background is
    // still fading.
    FloatAnimation2.Duration = 0.5;
    FloatAnimation2.StartValue = 0;
    FloatAnimation2.StopValue = 100;
    FloatAnimation2.Setter = [this](double v) { Image2->SetProgress(v); };
    FloatAnimation2.OnFinish = [this] { FloatAnimation2.Enabled = false; };
    FloatAnimationStaff.Setter = [this](double y) { Image3->setY(y); };
    FloatAnimationStaff.OnFinish = [this] {
        FloatAnimationStaff.Enabled = false;
        Image3->setVisible(false);
    };
}

TFrameEnding::~TFrameEnding() = default;

// The conversion to ARGB32 makes each pixel one unpremultiplied QRgb, which the scan line cast
// relies on; the caller's image comes back in that format whatever it was before. Example: (200,
// 100, 50) gives 59.78 + 58.66 + 5.72 = 124.17, stored as 124 in red, green and blue.
void TFrameEnding::_Monochrome(QImage& ABitmap)
{
    QImage copy = ABitmap.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < copy.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(copy.scanLine(y));
        for (int x = 0; x < copy.width(); ++x) {
            const QRgb c = line[x];
            const double Y = 0.298912 * qRed(c) + 0.586611 * qGreen(c) + 0.114478 * qBlue(c);
            double r = std::nearbyint(Y); // the default rounding mode: halves to even
            int v = r >= 255 ? 255 : r <= 0 ? 0 : static_cast<int>(r);
            line[x] = qRgba(v, v, v, qAlpha(c));
        }
    }
    ABitmap = copy;
}

// Scales the picture once per target, ignoring proportion; just the large one turns grey and
// blurred. With fading on, the two images work as a see-saw: progress 100 shows the transition
// target, progress 0 the bitmap. Each call puts the new picture on the hidden side and runs
// towards it, and Inverse remembers which side that was.
void TFrameEnding::AssignBackground(const QImage& ABitmap)
{
    if (ABitmap.isNull())
        return;
    QImage A = ABitmap.scaled(qRound(Image1->Width()), qRound(Image1->Height()), Qt::IgnoreAspectRatio,
                              Qt::SmoothTransformation);
    QImage B = ABitmap.scaled(qRound(Image2->Width()), qRound(Image2->Height()), Qt::IgnoreAspectRatio,
                              Qt::SmoothTransformation);
    _Monochrome(A);
    if (!DXWeakFlag)
        A = BlurImage(A, 5);
    const int fade = static_cast<int>(TTransitionKind::Fade);
    // Running fades are stopped before the bitmaps are swapped, so no later animation step moves
    // the progress of a picture that should simply stand there.
    if (DXWeakFlag || GraphicsMode == 2) {
        FloatAnimation1.StopAtCurrent();
        FloatAnimation2.StopAtCurrent();
        Image1->ClearTransition();
        Image2->ClearTransition();
        Image1->SetBitmap(A);
        Image2->SetBitmap(B);
        return;
    }
    FloatAnimation1.Enabled = FloatAnimation2.Enabled = true;
    if (FloatAnimation1.Inverse) {
        // The images show now: reveal the targets.
        Image1->SetTransition(fade, A);
        Image2->SetTransition(fade, B);
        Image1->SetProgress(0);
        Image2->SetProgress(0);
        FloatAnimation1.Inverse = FloatAnimation2.Inverse = false;
    }
    else {
        // The targets show now (or nothing yet): reveal the images.
        if (!Image1->TransitionEnabled()) {
            // First fade: what shows now becomes the target, so it can fade out. This must come
            // before SetBitmap below, which overwrites the old picture. Image1 answers for both
            // images because their transitions are set and cleared together.
            Image1->SetTransition(fade, Image1->Bitmap());
            Image2->SetTransition(fade, Image2->Bitmap());
        }
        Image1->SetBitmap(A);
        Image2->SetBitmap(B);
        // At 100 the old target still covers the bitmap just replaced, so the new picture does not
        // flash up before the inverse run begins.
        Image1->SetProgress(100);
        Image2->SetProgress(100);
        FloatAnimation1.Inverse = FloatAnimation2.Inverse = true;
    }
    FloatAnimation1.Start();
    FloatAnimation2.Start();
}

// Clearing FBarMoved makes BarMoved tell of user moves since the last change of readiness, not
// since the frame was built.
void TFrameEnding::SetBarReady(bool ready)
{
    FBarTag = ready ? QStringLiteral("Ready") : QString();
    FTrackBar1->setEnabled(ready);
    FSwitch1->setEnabled(ready);
    FBarMoved = false;
}

bool TFrameEnding::BarReady() const { return FBarTag.compare(QLatin1String("ready"), Qt::CaseInsensitive) == 0; }

// Out of range levels are clamped and fractions rounded, halves away from zero: -7.5 becomes -8
// and -40 becomes -16. The signals are delivered inside setValue and setChecked, which is why a
// plain flag around the calls is enough.
void TFrameEnding::SetBar(double db, bool mute)
{
    FSilent = true;
    FTrackBar1->setValue(static_cast<int>(std::lround(std::clamp(db, -16.0, 0.0))));
    FSwitch1->setChecked(mute);
    FSilent = false;
}

double TFrameEnding::BarValue() const { return FTrackBar1->value(); }

void TFrameEnding::TrackBar1Tracking(int value)
{
    // The slider's whole dB steps become a factor by powers of ten: 0 gives 1, -10 gives 0.1 and
    // -16 about 0.025. Dividing by 10.0 keeps the fraction an integer division would lose.
    if (BarReady() && OnVolumeBGM)
        OnVolumeBGM(std::pow(10.0, value / 10.0));
}

void TFrameEnding::Switch1Switch(bool on)
{
    if (BarReady() && OnMuteBGM)
        OnMuteBGM(on);
}

// Centres the roll in the space right of Layout1. If that border ends at 44 + 412 = 456, a roll
// 300 wide goes to 456 + 22 = 478, while one 400 wide would get 428 and is held at 800 - 400 =
// 400. A roll wider than the stage starts at 0.
void TFrameEnding::StartStaffRoll(const QImage& image, double seconds)
{
    Image3->SetBitmap(image);
    Image3->SetSize(image.width(), image.height());
    // The roll runs in the room right of the framed picture, so the two
    // never cross; a roll too wide for it keeps to the right edge.
    const double left = Image2->parentItem()->x() + Image2->parentItem()->boundingRect().width();
    Image3->setX(std::max(0.0, std::min(left + (800 - left - image.width()) / 2.0, 800.0 - image.width())));
    FloatAnimationStaff.StartValue = kStaffAreaBottom;
    // Ending at minus its own height lets the last line leave the top: a picture 2000 high travels
    // 2540 units. The duration below is at least one second, even for a zero or negative request.
    FloatAnimationStaff.StopValue = -image.height();
    FloatAnimationStaff.Duration = std::max(1.0, seconds);
    FloatAnimationStaff.Enabled = true;
    // Placed before it is shown, otherwise a frame could be painted with the roll where its last
    // run left it.
    Image3->setY(kStaffAreaBottom);
    Image3->setVisible(true);
    FloatAnimationStaff.Start();
}

void TFrameEnding::StopStaffRoll()
{
    FloatAnimationStaff.StopAtCurrent();
    Image3->setVisible(false);
}

// ---- loading frame ------------------------------------------------------------

TFrameStarting::TFrameStarting(QGraphicsItem* parent)
    : QGraphicsObject(parent)
{
    // Starts hidden and fully transparent, which is the state FadeIn expects to begin from.
    setObjectName(QStringLiteral("FrameStarting"));
    setOpacity(0);
    setVisible(false);
    Rectangle1 = new TStageRect(QStringLiteral("Rectangle1"), Qt::black, this);
    Rectangle1->SetSize(803, 605);
    Rectangle1->OnClick = [] {}; // the frame takes the clicks while it shows
    Image1 = new TStageImage(QStringLiteral("Image1"), Rectangle1);
    Image1->SetSize(400, 300);
    Image1->setPos(200, 130);
    ProgressBack = new TStageRect(QStringLiteral("ProgressBack"), QColor(255, 255, 255, 50), Rectangle1);
    ProgressBack->SetSize(500, 6);
    ProgressBack->setPos(150, 520);
    // A child of ProgressBack, so it stays at that item's left end and SetProgress has just its
    // width to change.
    ProgressBar1 = new TStageRect(QStringLiteral("ProgressBar1"), QColor(220, 230, 255), ProgressBack);
    ProgressBar1->SetSize(0, 6);
    Label2 = new TStageLabel(QStringLiteral("Label2"), Rectangle1);
    Label2->SetSize(500, 24);
    Label2->setPos(150, 530);
    QFont f;
    f.setPixelSize(14);
    Label2->SetFont(f);
    FloatAnimation1.Duration = FadeSeconds;
    FloatAnimation1.StartValue = 0;
    FloatAnimation1.StopValue = 1;
    FloatAnimation1.Setter = [this](double v) { setOpacity(v); };
    FloatAnimation1.OnFinish = [this] { FloatAnimation1Finish(); };
}

void TFrameStarting::FadeIn(const QImage& makerPicture)
{
    // A null picture keeps the one already there; the placeholder is drawn when there has been
    // none at all.
    if (!makerPicture.isNull())
        Image1->SetBitmap(makerPicture);
    else if (Image1->Bitmap().isNull())
        Image1->SetBitmap(DrawPlaceholder(400, 300, QStringLiteral("Now Loading...")));
    // Shown with the window already: the picture changes, the fade goes on.
    const bool fadingOut = FloatAnimation1.Running() && FloatAnimation1.Inverse;
    if (isVisible() && !fadingOut)
        return;
    // A fade-out that is overtaken will not reach its finish, so those waiting for it are answered
    // here. Otherwise they would wait until some later fade-out.
    AnswerHidden();
    // Coming back from an unfinished fade-out keeps the old start time, as the frame never left
    // the screen.
    if (!isVisible())
        FShownAt = player::SteadyMsecs();
    setVisible(true);
    FloatAnimation1.Enabled = true;
    FloatAnimation1.Inverse = false;
    FloatAnimation1.Start();
}

// The callback is queued before any test, so the three paths share it: a hidden frame answers at
// once, a running fade-out answers at its end, and otherwise a new fade-out starts. An empty
// function is not queued, because calling it would throw.
void TFrameStarting::FadeOut(std::function<void()> onHidden)
{
    if (onHidden)
        FOnHidden.push_back(std::move(onHidden));
    if (!isVisible()) {
        AnswerHidden();
        return;
    }
    if (FloatAnimation1.Running() && FloatAnimation1.Inverse)
        return; // fading out already
    FloatAnimation1.Enabled = true;
    FloatAnimation1.Inverse = true;
    FloatAnimation1.Start();
}

// The list is emptied before the calls are made. A callback may itself call FadeOut, which then
// adds to a fresh list and not to the one being walked, and no callback runs twice.
void TFrameStarting::AnswerHidden()
{
    for (auto& f : std::exchange(FOnHidden, {}))
        f();
}

void TFrameStarting::FloatAnimation1Finish()
{
    FloatAnimation1.Enabled = false;
    // The frame keeps its black ground while it shows: the story's first
    // scene, drawn beneath it meanwhile, must not show through "Now Loading".
    if (FloatAnimation1.Inverse) {
        // Hide, reset the time, then answer: a callback that asks for FadeIn must find the frame
        // hidden, or the new showing would get no start time of its own.
        setVisible(false);
        FShownAt = -1;
        AnswerHidden();
    }
}

// A missing value or maximum keeps the last one, but the text is replaced in each call. Value 30
// of 120 gives 0.25 and a bar 125 wide out of 500; a maximum of zero or less gives an empty bar
// without dividing.
void TFrameStarting::SetProgress(std::optional<double> value, std::optional<double> max, const QString& text)
{
    if (max)
        FMax = *max;
    if (value)
        FValue = *value;
    const double frac = FMax > 0 ? std::clamp(FValue / FMax, 0.0, 1.0) : 0;
    ProgressBar1->SetSize(ProgressBack->Width() * frac, ProgressBack->Height());
    Label2->SetText(text);
}

} // namespace vesk::ui
