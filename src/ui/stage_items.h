#pragma once
// The items the stage is built of. Each is a QGraphicsObject with the name the
// layout files use, so "TXTWIN.ini" can find a picture by its name.
#include <QColor>
#include <QFont>
#include <QGraphicsObject>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vesk::ui {

// A picture scaled once to the size it is drawn at on the screen, so that a
// repaint copies pixels instead of scaling them again (at full screen every
// frame of a transition repaints the whole stage).
struct TDeviceScaled {
    qint64 Key = 0;
    QSize Size; // the size last drawn at (no copy is kept where it is the picture's own)
    bool Smooth = true;
    QImage Image;
    // The copy at a new size of a picture drawn at another before (the view
    // changed its scale), being made off the main thread.
    struct TPending;
    std::shared_ptr<TPending> Pending;
    // The copy at `size`, or null while it is being made: a change of the
    // view's scale would otherwise rescale every picture of the stage before
    // the first frame at the new size (a third of a second at full screen).
    // The caller draws the picture scaled as it paints meanwhile; `owner`
    // repaints when the copy is in. composable: the copy is kept in a format
    // the transitions compose in without converting (premultiplied, or
    // opaque RGB32).
    const QImage* Of(const QImage& src, QSize size, bool smooth, bool composable, QGraphicsObject* owner);
    // Pixels scaled on the main thread for device copies (tests and benchmarks).
    static qint64 ScaledOnMainThread();
};

// The device rectangle an item's rect covers, when the painter only moves and
// scales; nullopt under rotation or shear.
std::optional<QRect> DeviceRect(const QPainter* p, const QRectF& r);
// Draws a picture already at the device size with no transform.
void DrawAtDevice(QPainter* p, const QRect& device, const QImage& scaled);

// A picture stretched over its own size (a TImage).
class TStageImage : public QGraphicsObject {
    Q_OBJECT
public:
    explicit TStageImage(const QString& name, QGraphicsItem* parent = nullptr);

    QRectF boundingRect() const override { return QRectF(0, 0, FWidth, FHeight); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem* o, QWidget* w) override;

    const QImage& Bitmap() const { return FImage; }
    void SetBitmap(const QImage& image);
    // Whether what this item draws now hides everything under its rect.
    virtual bool DrawsOpaque() const { return FOpaque; }
    // Whether it hides all of `r` (in the parent's coordinates) now.
    bool Hides(const QRectF& r) const;
    double Width() const { return FWidth; }
    double Height() const { return FHeight; }
    void SetSize(double w, double h);
    // Nearest-neighbour drawing (frame strips of small markers).
    void SetHighSpeed(bool v) { FHighSpeed = v; }
    // A plain fill under the picture (the stage's own fill colour).
    void SetFill(const QColor& c);
    // Clicks; a picture without handlers lets clicks through to the items below.
    std::function<void()> OnClick;
    std::function<void()> OnMouseEnter, OnMouseLeave, OnMouseUp;
    void UpdateMouse();
    int Tag = 0;
    QString TagString;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* e) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* e) override;
    // The picture at the device size, the copy a still repaint draws (null
    // while it is being made).
    const QImage* DeviceCopy(QSize size) { return FScaled.Of(FImage, size, !FHighSpeed, true, this); }
    // Draws the picture scaled by the painter (while its device copy is being made).
    void PaintScaled(QPainter* p, const QImage& image) const;
    // Takes a device-size copy made elsewhere; kept only if it is of the picture set next.
    void AdoptDeviceCopy(TDeviceScaled&& copy) { FScaled = std::move(copy); }

private:
    QImage FImage;
    bool FOpaque = false; // no pixel of the picture lets the fill through
    QColor FFill = Qt::transparent;
    double FWidth = 0, FHeight = 0;
    bool FHighSpeed = false;
    TDeviceScaled FScaled;
};

// Text in a box, wrapped (a TLabel).
class TStageLabel : public QGraphicsObject {
    Q_OBJECT
public:
    explicit TStageLabel(const QString& name, QGraphicsItem* parent = nullptr);
    QRectF boundingRect() const override { return QRectF(0, 0, FWidth, FHeight); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem* o, QWidget* w) override;

    QString Text() const { return FText; }
    void SetText(const QString& t);
    QFont Font() const { return FFont; }
    void SetFont(const QFont& f);
    void SetColor(const QColor& c);
    void SetSize(double w, double h);
    double Width() const { return FWidth; }
    double Height() const { return FHeight; }
    // 0 centre, 1 leading, 2 trailing ("AlignType").
    void SetAlignType(int a);
    void SetShadow(bool on);
    // Keeps its text as a picture at the device size and draws that (for a
    // label the view may draw by itself, where the scene's cache is not used).
    void SetOwnCopy(bool on);
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;

private:
    void PaintText(QPainter* p);
    bool FOwnCopy = false;
    QImage FCopy;
    QTransform FCopyTransform;
    QString FText;
    QFont FFont;
    QColor FColor = Qt::white;
    double FWidth = 100, FHeight = 20;
    Qt::Alignment FAlign = Qt::AlignLeft | Qt::AlignTop;
    bool FShadow = true;
};

// A rounded box with text that reacts to the pointer (choice buttons, drawer items).
class TStageButton : public QGraphicsObject {
    Q_OBJECT
public:
    TStageButton(const QString& name, const QString& text, QGraphicsItem* parent = nullptr);
    QRectF boundingRect() const override { return QRectF(0, 0, FWidth, FHeight); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem* o, QWidget* w) override;
    void SetSize(double w, double h);
    double Width() const { return FWidth; }
    double Height() const { return FHeight; }
    QString Text() const { return FText; }
    void SetFontSize(double pt);
    QFont Font() const { return FFont; }
    QString TagString; // the value the script receives
    int Tag = 0;
    std::function<void()> OnClick;
    std::function<void()> OnMouseEnter, OnMouseLeave;
    void SetHighlighted(bool v);
    QColor Fill = QColor(20, 30, 60, 200);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* e) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* e) override;

private:
    QString FText;
    QFont FFont;
    double FWidth = 450, FHeight = 45;
    bool FHover = false, FHighlighted = false;
};

// A plain rectangle (dimming panels, the screenshot flash, badges).
class TStageRect : public QGraphicsObject {
    Q_OBJECT
public:
    TStageRect(const QString& name, const QColor& fill, QGraphicsItem* parent = nullptr);
    QRectF boundingRect() const override { return QRectF(0, 0, FWidth, FHeight); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem* o, QWidget* w) override;
    void SetSize(double w, double h);
    double Width() const { return FWidth; }
    double Height() const { return FHeight; }
    void SetFill(const QColor& c);
    QColor Fill() const { return FFill; }
    double Radius = 0;
    // An item over this one that may hide it whole: the fill is not drawn then.
    const TStageImage* CoveredBy = nullptr;
    // A rectangle with a click handler swallows clicks (dimming panels).
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;

private:
    QColor FFill;
    double FWidth = 0, FHeight = 0;
};

// A picture that can show a transition to a target picture: progress 0 shows
// the picture, 100 the target. Nothing is copied when a run ends; the owner
// decides (the background keeps the target, the ending frame keeps both).
class TTransitionImage : public TStageImage {
    Q_OBJECT
public:
    using TStageImage::TStageImage;
    void paint(QPainter* p, const QStyleOptionGraphicsItem* o, QWidget* w) override;
    void SetTransition(int kind, const QImage& target); // kind: TTransitionKind
    void ClearTransition();
    bool TransitionEnabled() const { return FKind != 0; }
    bool DrawsOpaque() const override;
    const QImage& Target() const { return FTarget; }
    void SetTarget(const QImage& target);
    double Progress() const { return FProgress; }
    void SetProgress(double p);
    // The picture as drawn now (tests sample it).
    QImage Rendered() const;

private:
    int FKind = 0;
    QImage FTarget;
    bool FTargetOpaque = false;
    double FProgress = 0;
    mutable QImage FCache;
    mutable bool FCacheValid = false;
    // The frame composed at the device size from the two pictures scaled
    // once: the picture's own still copy, and the target's.
    TDeviceScaled FToScaled;
    QImage FDeviceFrame;
    qint64 FDeviceFromKey = 0, FDeviceToKey = 0;
    double FDeviceProgress = -1;
};

// Pictures the layout needs that no archive provides, drawn here.
QImage DrawTextWindowPicture(int w, int h);
QImage DrawMarkerStrip(int frames, int cell);
QImage DrawQuickMenuIcon(int index, int size);
QImage DrawPlaceholder(int w, int h, const QString& text);

} // namespace vesk::ui
