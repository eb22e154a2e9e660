/*
 * Draws the stage's pictures, labels, buttons and plain rectangles as graphics items, and paints a
 * few stock pictures in code. A picture item's paint maps its rect to device pixels, asks its
 * TDeviceScaled for a copy of that size and blits it untransformed; when there is no such rect or
 * the copy is not ready, the painter scales the picture itself. A transition does the same with
 * two pictures and composes them into one frame. Copies are recognised by QImage::cacheKey, so
 * setting another picture needs no explicit reset. Setters store their value and schedule a
 * repaint, and clicks and hovers reach the owner through std::function members.
 */
#include "ui/stage_items.h"

#include "ui/transitions.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>

#include <cmath>
#include <cstdint>

namespace vesk::ui {

// ---- device-size pictures ------------------------------------------------------

namespace {

// One total shared by all holders. The pool job never touches it, so a plain integer does.
qint64 GScaledOnMainThread = 0;

bool Composes(const QImage& img)
{
    return img.format() == QImage::Format_ARGB32_Premultiplied || img.format() == QImage::Format_RGB32;
}

// Runs on the main thread and in the pool, so it works on its arguments alone. The size can
// already match when just the format has to change; the picture is then converted without being
// scaled. The aspect ratio is ignored because the item stretches its picture over its rect.
QImage ScaledCopy(const QImage& src, QSize size, bool smooth, bool composable)
{
    QImage img = src.size() == size
                     ? src
                     : src.scaled(size, Qt::IgnoreAspectRatio, smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
    // A picture in another format would be converted again for every frame.
    if (composable && !Composes(img))
        img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return img;
}

} // namespace

// A request for one copy, shared between the holder and the job that fills it. The holder has the
// only lasting strong reference: replacing or resetting Pending makes the job's late result go
// nowhere. Owner is a QPointer because the item may be deleted before the copy arrives.
struct TDeviceScaled::TPending {
    qint64 Key;
    QSize Size;
    bool Smooth;
    QPointer<QGraphicsObject> Owner;
    bool Done = false;
    QImage Image;
};

qint64 TDeviceScaled::ScaledOnMainThread() { return GScaledOnMainThread; }

// The returned pointer is either `src` itself or this holder's Image, so it is good until the next
// call on the same holder or until `src` changes. Null means a background copy is under way.
const QImage* TDeviceScaled::Of(const QImage& src, QSize size, bool smooth, bool composable, QGraphicsObject* owner)
{
    // Nothing to scale (a picture not loaded yet): drawn as nothing, with no warning per paint.
    if (src.isNull())
        return &src;
    const qint64 key = src.cacheKey();
    // Drawn one to one, the picture is its own copy. Key and Size are still remembered: if an 800
    // x 600 picture drawn at its own size is next asked for at 1600 x 1200, it counts as drawn
    // before and is scaled in the background.
    if (src.size() == size && (!composable || Composes(src))) {
        *this = TDeviceScaled{key, size, smooth, QImage(), nullptr};
        return &src;
    }
    // The old copy stays in Image while another size is being made, so going back to the old size
    // meanwhile is answered at once.
    if (Key == key && Size == size && Smooth == smooth && !Image.isNull())
        return &Image;
    if (Pending && Pending->Key == key && Pending->Size == size && Pending->Smooth == smooth) {
        if (!Pending->Done)
            return nullptr;
        // Key and Smooth need no update: a request is made only when both already match, and the
        // paths that change them drop Pending.
        Image = std::move(Pending->Image);
        Size = size;
        Pending.reset();
        return &Image;
    }
    // A default Size is invalid, so a picture never drawn before skips this branch and is scaled
    // at once below; there is no earlier drawing of it to bridge the wait.
    if (Key == key && Smooth == smooth && Size.isValid()) {
        // The picture drawn before at another size: the view changed its
        // scale, and every picture of the stage needs a new copy at once.
        Pending = std::make_shared<TPending>(TPending{key, size, smooth, owner, false, QImage()});
        // The job captures `src` by value, which shares the pixels and keeps them alive even if
        // the item gets another picture. It holds the request weakly, so an outdated size is not
        // kept alive by its own job.
        QThreadPool::globalInstance()->start([src, size, smooth, composable, job = std::weak_ptr(Pending)] {
            QImage img = ScaledCopy(src, size, smooth, composable);
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app,
                    [img = std::move(img), job] {
                        // Runs in the application object's thread through the queued call. Image
                        // and Done are therefore written in the thread that reads them in Of, and
                        // no lock is needed.
                        if (const auto pending = job.lock()) {
                            pending->Image = img;
                            pending->Done = true;
                            if (pending->Owner)
                                pending->Owner->update();
                        }
                    },
                    Qt::QueuedConnection);
        });
        return nullptr;
    }
    // The first drawing of this picture, or a change of smoothing: scaled here and now, so the
    // picture appears in this very frame. Pending is dropped below because it was for something
    // else.
    Image = ScaledCopy(src, size, smooth, composable);
    GScaledOnMainThread += static_cast<qint64>(size.width()) * size.height();
    Key = key;
    Size = size;
    Smooth = smooth;
    Pending.reset();
    return &Image;
}

// Callers must handle an empty rect too: an item smaller than a pixel can round to nothing.
std::optional<QRect> DeviceRect(const QPainter* p, const QRectF& r)
{
    const QTransform& t = p->worldTransform();
    // TxScale is the highest type that still maps a rect to an upright rect. A zero or negative
    // factor means collapsed or mirrored, which an untransformed blit cannot show.
    if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0)
        return std::nullopt;
    const QRectF d = t.mapRect(r);
    // The edges are rounded, not the size, so items that share an edge meet without a gap or
    // overlap. With left 10.4 and width 20.2 the right edge is 30.6, giving 10 to 31 and a width
    // of 21, where rounding the width alone would give 20.
    const int left = qRound(d.left()), top = qRound(d.top());
    return QRect(left, top, qRound(d.right()) - left, qRound(d.bottom()) - top);
}

void DrawAtDevice(QPainter* p, const QRect& device, const QImage& scaled)
{
    p->save();
    // The rect is already in device pixels; with the item's transform left on, it would be moved
    // and scaled a second time. Opacity and clipping stay as the scene set them.
    p->resetTransform();
    p->drawImage(device.topLeft(), scaled);
    p->restore();
}

// ---- TStageImage ---------------------------------------------------------------

namespace {

// Whether every pixel of a premultiplied picture is opaque; a character's
// transparent border answers at its first row.
bool AllOpaque(const QImage& img)
{
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        // ANDs a whole row and tests the alpha byte once at its end. One pixel with alpha 0x80
        // among 0xFF ones leaves 0x80 in the top byte, and the row fails.
        uint32_t all = 0xFF000000u;
        for (int x = 0; x < img.width(); ++x)
            all &= line[x];
        if ((all & 0xFF000000u) != 0xFF000000u)
            return false;
    }
    return true;
}

bool PictureOpaque(const QImage& img)
{
    // No picture hides nothing, so the item's fill is still drawn and Hides says no.
    if (img.isNull())
        return false;
    if (!img.hasAlphaChannel())
        return true;
    return AllOpaque(img.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

} // namespace

TStageImage::TStageImage(const QString& name, QGraphicsItem* parent)
    : QGraphicsObject(parent)
{
    setObjectName(name);
    setAcceptedMouseButtons(Qt::NoButton);
}

// To be called after the handlers are set or cleared: assigning a std::function does not by itself
// change which events Qt delivers.
void TStageImage::UpdateMouse()
{
    setAcceptedMouseButtons(OnClick || OnMouseUp ? Qt::LeftButton : Qt::NoButton);
    setAcceptHoverEvents(OnMouseEnter || OnMouseLeave);
}

void TStageImage::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QRectF r = boundingRect();
    // The picture covers the rect: under an opaque one the fill never shows
    // (a whole-screen pass saved each frame at full screen).
    if (FFill.alpha() > 0 && !FOpaque)
        p->fillRect(r, FFill);
    if (FImage.isNull())
        return;
    if (const auto device = DeviceRect(p, r)) {
        if (device->isEmpty())
            return;
        if (const QImage* copy = DeviceCopy(device->size())) {
            DrawAtDevice(p, *device, *copy);
            return;
        }
    }
    // Reached under rotation, shear or mirroring, and while the device copy is being made.
    PaintScaled(p, FImage);
}

void TStageImage::PaintScaled(QPainter* p, const QImage& image) const
{
    p->setRenderHint(QPainter::SmoothPixmapTransform, !FHighSpeed);
    p->drawImage(boundingRect(), image);
}

void TStageImage::SetBitmap(const QImage& image)
{
    // Kept in the painter's own format: a picture in another one would be
    // converted again at every repaint.
    const QImage::Format f = image.format();
    // Converting gives the picture a new cacheKey. A copy adopted from a finished transition
    // therefore fits only when the target was already in one of the two formats; otherwise the
    // next paint scales again.
    FImage = image.isNull() || f == QImage::Format_ARGB32_Premultiplied || f == QImage::Format_RGB32
                 ? image
                 : image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                 : QImage::Format_RGB32);
    FOpaque = PictureOpaque(FImage);
    update();
}

// Errs towards no: an item with a transform, scale or rotation of its own is never taken to hide
// anything. Position is allowed for by the mapping, so an 800 x 600 picture at x = 1 no longer
// covers a parent rect of 800 x 600 at 0.
bool TStageImage::Hides(const QRectF& r) const
{
    return !FImage.isNull() && isVisible() && effectiveOpacity() >= 1 && DrawsOpaque() &&
           transform().isIdentity() && scale() == 1 && rotation() == 0 &&
           mapRectToParent(boundingRect()).contains(r);
}

void TStageImage::SetSize(double w, double h)
{
    // Must come before the new values, since boundingRect is computed from them and the scene
    // needs the old rect to keep its index right.
    prepareGeometryChange();
    FWidth = w;
    FHeight = h;
    // Scaling and rotating then happen around the centre, which moves with the size.
    setTransformOriginPoint(w / 2, h / 2);
}

void TStageImage::SetFill(const QColor& c)
{
    FFill = c;
    update();
}

void TStageImage::mousePressEvent(QGraphicsSceneMouseEvent* e)
{
    // Accepting the press makes the item the mouse grabber, and without that the release would not
    // come here.
    if (e->button() == Qt::LeftButton)
        e->accept();
    else
        e->ignore();
}

void TStageImage::mouseReleaseEvent(QGraphicsSceneMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // OnMouseUp fires wherever the button is let go, OnClick only inside the rect. The item is
    // read again after OnMouseUp, so that handler must not delete it.
    if (OnMouseUp)
        OnMouseUp();
    if (OnClick && boundingRect().contains(e->pos()))
        OnClick();
}

void TStageImage::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    if (OnMouseEnter)
        OnMouseEnter();
}

void TStageImage::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    if (OnMouseLeave)
        OnMouseLeave();
}

// ---- TTransitionImage ----------------------------------------------------------

bool TTransitionImage::DrawsOpaque() const
{
    // Mid-change a frame is opaque where both pictures are.
    return TStageImage::DrawsOpaque() && (FKind == 0 || FTargetOpaque);
}

// Progress is left as it is: ClearTransition puts it to 0, and a new run set without a clear goes
// on from the current value.
void TTransitionImage::SetTransition(int kind, const QImage& target)
{
    FKind = kind;
    FTarget = target;
    FTargetOpaque = PictureOpaque(target);
    FCacheValid = false;
    update();
}

void TTransitionImage::ClearTransition()
{
    FKind = 0;
    FTarget = QImage();
    FProgress = 0;
    FCacheValid = false;
    FDeviceFrame = QImage();
    // A change that lands sets its target as the picture next: the target's
    // copy at the device size is kept for it (and let go if another comes).
    if (!FToScaled.Image.isNull() || FToScaled.Pending)
        AdoptDeviceCopy(std::move(FToScaled));
    // A moved-from holder still has its old Key and Size, so the same target would look like one
    // drawn before when it is set again. An empty holder scales it at its first paint.
    FToScaled = {};
    update();
}

void TTransitionImage::SetTarget(const QImage& target)
{
    FTarget = target;
    FTargetOpaque = PictureOpaque(target);
    FCacheValid = false;
    update();
}

void TTransitionImage::SetProgress(double p)
{
    if (p == FProgress)
        return;
    FProgress = p;
    FCacheValid = false;
    update();
}

// Composes the unscaled pictures, apart from the device frame that paint normally shows. The
// result is kept until a setter of kind, target or progress marks it stale.
QImage TTransitionImage::Rendered() const
{
    if (FKind == 0)
        return Bitmap();
    if (!FCacheValid) {
        FCache = RenderTransition(static_cast<TTransitionKind>(FKind), Bitmap(), FTarget, FProgress);
        FCacheValid = true;
    }
    return FCache;
}

void TTransitionImage::paint(QPainter* p, const QStyleOptionGraphicsItem* o, QWidget* w)
{
    if (FKind == 0) {
        TStageImage::paint(p, o, w);
        return;
    }
    if (const auto device = DeviceRect(p, boundingRect())) {
        // Composed at the size it shows at: each frame mixes screen pixels
        // once, and nothing is scaled but the two pictures, once.
        if (device->isEmpty())
            return;
        const QImage* from = DeviceCopy(device->size());
        // Asked for even when the picture's own copy is not ready, so that after a change of scale
        // both are made at the same time.
        const QImage* to = FToScaled.Of(FTarget, device->size(), true, true, this);
        if (from && to) {
            // A repaint with nothing changed, such as one caused by an item above, blits the last
            // frame again.
            if (FDeviceFrame.size() != device->size() || FDeviceProgress != FProgress ||
                FDeviceFromKey != from->cacheKey() || FDeviceToKey != to->cacheKey()) {
                // The last frame's buffer is drawn over: nothing holds it once blitted.
                FDeviceFrame =
                    RenderTransition(static_cast<TTransitionKind>(FKind), *from, *to, FProgress, std::move(FDeviceFrame));
                FDeviceProgress = FProgress;
                FDeviceFromKey = from->cacheKey();
                FDeviceToKey = to->cacheKey();
            }
            DrawAtDevice(p, *device, FDeviceFrame);
            return;
        }
    }
    // Until both copies are in, the transition keeps running from the unscaled pictures, stretched
    // by the painter.
    PaintScaled(p, Rendered());
}

// ---- TStageLabel ------------------------------------------------------------

TStageLabel::TStageLabel(const QString& name, QGraphicsItem* parent)
    : QGraphicsObject(parent)
{
    setObjectName(name);
    // Setting OnClick alone brings no clicks: the owner must also turn on the accepted mouse
    // buttons.
    setAcceptedMouseButtons(Qt::NoButton);
    // A repaint of a neighbour (the blinking marker over the text) blits the
    // laid-out text instead of laying it out again.
    setCacheMode(QGraphicsItem::DeviceCoordinateCache);
}

void TStageLabel::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (FText.isEmpty())
        return;
    const std::optional<QRect> device = FOwnCopy ? DeviceRect(p, boundingRect()) : std::nullopt;
    if (!device) {
        PaintText(p);
        return;
    }
    if (device->isEmpty())
        return;
    // The text drawn at the device's scale into a picture of its own; a
    // change of text, font or colour drops the picture (see the setters).
    const QTransform scale = QTransform::fromScale(p->worldTransform().m11(), p->worldTransform().m22());
    // Only the scale is compared, not the position, so a moving label keeps its copy as long as
    // its rounded size stays the same. At scale 1.5 a 100 x 20 label at the origin gets a 150 x 30
    // picture.
    if (FCopy.size() != device->size() || FCopyTransform != scale) {
        FCopy = QImage(device->size(), QImage::Format_ARGB32_Premultiplied);
        FCopy.fill(Qt::transparent);
        QPainter ip(&FCopy);
        // A new painter starts with default hints; these are taken over so that the copy looks
        // like text drawn directly.
        ip.setRenderHints(p->renderHints());
        ip.setTransform(scale);
        PaintText(&ip);
        FCopyTransform = scale;
    }
    DrawAtDevice(p, *device, FCopy);
}

void TStageLabel::SetOwnCopy(bool on)
{
    FOwnCopy = on;
    FCopy = QImage();
    update();
}

void TStageLabel::PaintText(QPainter* p)
{
    p->setFont(FFont);
    const int flags = static_cast<int>(FAlign) | Qt::TextWordWrap;
    // The shadow goes first, so the text lies over it. Its offset is in the label's units and
    // grows with the view's scale.
    if (FShadow) {
        p->setPen(QColor(0, 0, 0, 160));
        p->drawText(boundingRect().translated(1.5, 1.5), flags, FText);
    }
    p->setPen(FColor);
    p->drawText(boundingRect(), flags, FText);
}

void TStageLabel::SetText(const QString& t)
{
    // The same text again keeps both the copy and the scene's cache.
    if (t == FText)
        return;
    FText = t;
    FCopy = QImage();
    update();
}

void TStageLabel::SetFont(const QFont& f)
{
    FFont = f;
    FCopy = QImage();
    update();
}

void TStageLabel::SetColor(const QColor& c)
{
    FColor = c;
    FCopy = QImage();
    update();
}

void TStageLabel::SetSize(double w, double h)
{
    prepareGeometryChange();
    FCopy = QImage();
    FWidth = w;
    FHeight = h;
}

void TStageLabel::SetAlignType(int a)
{
    FCopy = QImage();
    // Values other than 0 and 2 all give left alignment.
    Qt::Alignment h = a == 0 ? Qt::AlignHCenter : a == 2 ? Qt::AlignRight : Qt::AlignLeft;
    FAlign = h | Qt::AlignTop;
    update();
}

void TStageLabel::SetShadow(bool on)
{
    FCopy = QImage();
    FShadow = on;
    update();
}

void TStageLabel::mousePressEvent(QGraphicsSceneMouseEvent* e)
{
    if (OnClick && e->button() == Qt::LeftButton)
        e->accept();
    else
        e->ignore();
}

void TStageLabel::mouseReleaseEvent(QGraphicsSceneMouseEvent* e)
{
    if (OnClick && e->button() == Qt::LeftButton && boundingRect().contains(e->pos()))
        OnClick();
}

// ---- TStageButton -------------------------------------------------------------

TStageButton::TStageButton(const QString& name, const QString& text, QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , FText(text)
{
    setObjectName(name);
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setCursor(Qt::PointingHandCursor);
    FFont.setPointSizeF(16);
}

void TStageButton::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*)
{
    p->setRenderHint(QPainter::Antialiasing);
    QColor fill = Fill;
    // lighter(170) multiplies the brightness by 1.7 and keeps the alpha: the default fill's
    // strongest channel goes from 60 to 102.
    if (FHover || FHighlighted)
        fill = fill.lighter(170);
    p->setBrush(fill);
    p->setPen(QPen(QColor(255, 255, 255, 180), 1.5));
    // Moved in by 1 because the 1.5 wide pen reaches 0.75 beyond the outline; it must not paint
    // outside boundingRect.
    p->drawRoundedRect(boundingRect().adjusted(1, 1, -1, -1), 8, 8);
    p->setFont(FFont);
    p->setPen(Qt::white);
    p->drawText(boundingRect(), Qt::AlignCenter | Qt::TextWordWrap, FText);
}

void TStageButton::SetSize(double w, double h)
{
    prepareGeometryChange();
    FWidth = w;
    FHeight = h;
}

void TStageButton::SetFontSize(double pt)
{
    FFont.setPointSizeF(pt);
    update();
}

void TStageButton::SetHighlighted(bool v)
{
    FHighlighted = v;
    update();
}

// Accepted even without a handler, so a button never lets a press through to the items below. No
// button test is needed, as only the left one is enabled.
void TStageButton::mousePressEvent(QGraphicsSceneMouseEvent* e) { e->accept(); }

void TStageButton::mouseReleaseEvent(QGraphicsSceneMouseEvent* e)
{
    if (OnClick && boundingRect().contains(e->pos()))
        OnClick();
}

void TStageButton::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    FHover = true;
    update();
    if (OnMouseEnter)
        OnMouseEnter();
}

void TStageButton::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    FHover = false;
    update();
    if (OnMouseLeave)
        OnMouseLeave();
}

// ---- TStageRect --------------------------------------------------------------

TStageRect::TStageRect(const QString& name, const QColor& fill, QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , FFill(fill)
{
    setObjectName(name);
    // As with the label, the owner has to enable mouse buttons before OnClick can fire.
    setAcceptedMouseButtons(Qt::NoButton);
}

// CoveredBy counts only as a direct child, because Hides answers in the parent's coordinates,
// which are then this item's own. It is a plain pointer that this class never clears, so the owner
// must reset it before the covering item is deleted.
void TStageRect::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*)
{
    // The stage's ground under an opaque background: one full-screen pass
    // less per frame.
    if (CoveredBy && CoveredBy->parentItem() == this && CoveredBy->Hides(boundingRect()))
        return;
    if (Radius > 0) {
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(FFill);
        p->drawRoundedRect(boundingRect(), Radius, Radius);
    }
    else
        p->fillRect(boundingRect(), FFill);
}

void TStageRect::SetSize(double w, double h)
{
    prepareGeometryChange();
    FWidth = w;
    FHeight = h;
}

void TStageRect::SetFill(const QColor& c)
{
    FFill = c;
    update();
}

void TStageRect::mousePressEvent(QGraphicsSceneMouseEvent* e)
{
    if (OnClick)
        e->accept();
    else
        e->ignore();
}

void TStageRect::mouseReleaseEvent(QGraphicsSceneMouseEvent* e)
{
    if (OnClick && boundingRect().contains(e->pos()))
        OnClick();
}

// ---- drawn pictures ------------------------------------------------------------

QImage DrawTextWindowPicture(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(10, 16, 40, 190));
    g.setColorAt(1, QColor(4, 6, 20, 230));
    p.setBrush(g);
    p.setPen(QPen(QColor(200, 210, 255, 150), 2));
    // The box is inset by 6 and its pen is 2 wide, which leaves a clear margin of 5 pixels. Both
    // sides must be larger than 12 for a box to remain.
    p.drawRoundedRect(QRectF(6, 6, w - 12, h - 12), 14, 14);
    return img;
}

QImage DrawMarkerStrip(int frames, int cell)
{
    // One row of cells: a small triangle that bobs down and back.
    QImage img(frames * cell, cell, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < frames; ++i) {
        // Half a sine wave over the strip, so the last frame leads back into the first. With 8
        // frames and a cell of 20, frame 0 is at 0, frame 4 at 3.6 and frame 7 at about 1.4. At
        // the lowest point the tip is at 0.93 of the cell, so it never leaves it.
        const double dy = cell * 0.18 * std::sin(i * 3.14159265358979323846 / frames);
        QPainterPath tri;
        const double x0 = i * cell;
        tri.moveTo(x0 + cell * 0.15, cell * 0.2 + dy);
        tri.lineTo(x0 + cell * 0.85, cell * 0.2 + dy);
        tri.lineTo(x0 + cell * 0.5, cell * 0.75 + dy);
        tri.closeSubpath();
        p.setBrush(QColor(255, 255, 255, 230));
        p.drawPath(tri);
    }
    return img;
}

QImage DrawQuickMenuIcon(int index, int size)
{
    static const char* const names[] = {"QS", "QL", "SV", "LD", "AS", "TM"};
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 255, 255, 40));
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.2));
    p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    QFont f;
    // Integer arithmetic: a size of 40 gives 16 pixels, and sizes below 3 would give 0, which is
    // no valid font size.
    f.setPixelSize(size * 2 / 5);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    // Indexes from 6 up wrap round, so 6 shows the first label again. A negative index must not be
    // passed, since its remainder can be negative.
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::fromLatin1(names[index % 6]));
    return img;
}

QImage DrawPlaceholder(int w, int h, const QString& text)
{
    // At least one pixel each way: a painter cannot open on an empty picture.
    QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(30, 30, 40));
    QPainter p(&img);
    p.setPen(QColor(200, 200, 220));
    // A one-pixel outline covers one pixel more than the width and height given, so 100 wide is
    // drawn as 99 to keep the right and bottom lines inside.
    p.drawRect(0, 0, img.width() - 1, img.height() - 1);
    p.drawText(img.rect(), Qt::AlignCenter | Qt::TextWordWrap, text);
    return img;
}

} // namespace vesk::ui
