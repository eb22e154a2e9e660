/*
 * Draws a fixed set of pictures with QPainter and writes them as JPG or PNG files into one folder.
 * DrawAll pairs file names with drawing functions, runs them in turn and stops at the first
 * picture that fails to save. The harbour and lit lighthouse scenes are built back to front from
 * shared helpers for sky, stars, sea, cape and pier, while portraits and icons share one head
 * routine. The helpers share no global state, but they leave their pen and brush set on the
 * painter, so the code that follows sets its own. Some pictures contain text, so a QGuiApplication
 * must exist before DrawAll is called.
 */
#include "art.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdint>
#include <functional>

namespace vesk::demo {

namespace {

// Size of a full scene and the row where sky meets water. Sky, sea, cape and pier are all placed
// from kHorizon, but other pictures, such as the close lighthouse and the logo screen, use plain
// numbers that fit 800 by 600 and would not follow a change here.
constexpr int kW = 800;
constexpr int kH = 600;
constexpr int kHorizon = 380;

// Fixed seed: the build draws the same pictures every time.
struct Rng {
    // Wraps modulo 2^32 by unsigned arithmetic, which C++ defines. Any seed works, zero included,
    // because the increment moves the state off zero.
    uint32_t state;
    explicit Rng(uint32_t seed) : state(seed) {}
    // Returns a value from 0 up to but not including 1. The low 8 bits are dropped because they
    // repeat soonest in a generator of this kind, and the remaining 24 are divided by 2^24. Seed
    // 0, for instance, gives state 1013904223, then 3960563 / 16777216, about 0.236.
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    }
};

// A new QImage holds uninitialised memory, so the fill is what gives a picture a defined
// background wherever nothing is painted later.
QImage canvas(int w, int h, bool transparent)
{
    QImage img(w, h, transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    img.fill(transparent ? Qt::transparent : Qt::black);
    return img;
}

// The ending of the name picks the format, and the comparison is case-sensitive. JPG has no alpha
// channel, so a picture made on a transparent canvas needs a .png name. The -1 asks Qt for its
// default quality. The folder must already exist, since saving does not create it.
bool save(const QImage& img, const QString& folder, const char* name)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    const bool jpg = path.endsWith(QStringLiteral(".jpg"));
    return img.save(path, jpg ? "JPG" : "PNG", jpg ? 88 : -1);
}

// Sized in pixels rather than points, so text keeps its size against the fixed layout whatever the
// screen's DPI. Qt substitutes another font if this family is not installed, which can change the
// width of the text.
QFont uiFont(int pixelSize, bool bold = false)
{
    QFont f(QStringLiteral("Noto Sans CJK JP"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// ---- scenery ----

void sky(QPainter& p, QColor top, QColor bottom)
{
    // The gradient ends exactly at the horizon, so the bottom colour is reached where the sea
    // begins.
    QLinearGradient g(0, 0, 0, kHorizon);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(0, 0, kW, kHorizon, g);
}

// Uses four random values per star, in the order x, y, radius, alpha. Adding or reordering a draw
// inside the loop therefore moves the stars for a given seed.
void stars(QPainter& p, int count, uint32_t seed)
{
    Rng r(seed);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        // Stars stay above row 320, leaving a 60 pixel band over the horizon empty. Radii run from
        // 0.6 to just under 2.2 and alpha from 120 to 254.
        const double x = r.next() * kW, y = r.next() * (kHorizon - 60);
        const double s = 0.6 + r.next() * 1.6;
        p.setBrush(QColor(255, 255, 240, static_cast<int>(120 + r.next() * 135)));
        p.drawEllipse(QPointF(x, y), s, s);
    }
}

// The colour named far is at the horizon and near at the bottom edge. Call it after anything that
// should sink behind the water, because it paints over every row from the horizon down. It returns
// with the last glint's pen still set.
void sea(QPainter& p, QColor near, QColor far, QColor glint, uint32_t seed)
{
    QLinearGradient g(0, kHorizon, 0, kH);
    g.setColorAt(0, far);
    g.setColorAt(1, near);
    p.fillRect(0, kHorizon, kW, kH - kHorizon, g);
    Rng r(seed);
    for (int i = 0; i < 90; ++i) {
        const double y = kHorizon + 4 + r.next() * (kH - kHorizon - 4);
        // Goes from about 0.02 just under the horizon to nearly 1 at the bottom, and makes close
        // glints longer and thicker. At y = 490 depth is 0.5, so the glint is 10 to 40 pixels long
        // and 2 wide.
        const double depth = (y - kHorizon) / (kH - kHorizon);
        const double len = 10 + depth * 60 * r.next();
        const double x = r.next() * kW;
        QColor c = glint;
        c.setAlpha(static_cast<int>(40 + 80 * r.next()));
        p.setPen(QPen(c, 1 + depth * 2));
        p.drawLine(QPointF(x, y), QPointF(x + len, y));
    }
}

// The cape on the right with the lighthouse on it; lit shows the lamp.
// Returns the lamp room, where the gallery is.
QRectF cape(QPainter& p, QColor land, double towerX, double scale, bool lit)
{
    QPainterPath hill;
    // The shape runs 10 pixels past the right edge so that no side shows, and its lower edge at
    // row 420 covers the first strip of sea.
    hill.moveTo(kW * 0.55, kHorizon + 2);
    hill.cubicTo(kW * 0.68, kHorizon - 70, kW * 0.85, kHorizon - 95, kW + 10, kHorizon - 90);
    hill.lineTo(kW + 10, kHorizon + 40);
    hill.lineTo(kW * 0.55, kHorizon + 40);
    hill.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(land);
    p.drawPath(hill);

    // The tower's foot lies at row 302, a little below the ridge, which passes near row 295 at x =
    // 690. That overlap hides any gap. With a towerX left of about 640 the slope is lower than
    // this and the tower would hang in the air.
    const double baseY = kHorizon - 78;
    const double h = 150 * scale, bw = 26 * scale, tw = 17 * scale;
    QPainterPath tower;
    tower.moveTo(towerX - bw / 2, baseY);
    tower.lineTo(towerX - tw / 2, baseY - h);
    tower.lineTo(towerX + tw / 2, baseY - h);
    tower.lineTo(towerX + bw / 2, baseY);
    tower.closeSubpath();
    p.setBrush(QColor(225, 220, 210));
    p.drawPath(tower);
    // Red bands.
    p.save();
    // The bands are rectangles twice as wide as the tower's foot, and the clip trims them to its
    // sloping sides. Without the matching restore, the clip would also cut off the lamp room, the
    // roof and the light. At scale 1 the bands start at rows 272, 230 and 188, each 18 pixels
    // high.
    p.setClipPath(tower);
    p.setBrush(QColor(180, 50, 45));
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(towerX - bw, baseY - h * (0.2 + i * 0.28), bw * 2, h * 0.12));
    p.restore();
    // Lamp room and roof.
    const QRectF lamp(towerX - tw * 0.55, baseY - h - 16 * scale, tw * 1.1, 16 * scale);
    p.setBrush(lit ? QColor(255, 236, 150) : QColor(60, 70, 80));
    p.drawRect(lamp);
    QPainterPath roof;
    roof.moveTo(lamp.left() - 4 * scale, lamp.top());
    roof.lineTo(towerX, lamp.top() - 12 * scale);
    roof.lineTo(lamp.right() + 4 * scale, lamp.top());
    roof.closeSubpath();
    p.setBrush(QColor(40, 40, 48));
    p.drawPath(roof);
    // Drawn last so that the light falls over the tower, the lamp room and the scenery already
    // painted.
    if (lit) {
        const QPointF c = lamp.center();
        QRadialGradient glow(c, 90 * scale);
        glow.setColorAt(0, QColor(255, 240, 170, 200));
        glow.setColorAt(1, QColor(255, 240, 170, 0));
        p.setBrush(glow);
        p.drawEllipse(c, 90 * scale, 90 * scale);
        // Two beams reaching over the sea.
        for (int side : {-1, 1}) {
            QPainterPath beam;
            beam.moveTo(c);
            beam.lineTo(c.x() + side * 900, c.y() - 60);
            beam.lineTo(c.x() + side * 900, c.y() + 90);
            beam.closeSubpath();
            // Fades along the beam's axis to nothing at 900 pixels. From a lamp at x = 700 the
            // left beam leaves the picture after 700 pixels, with about 33 of its 150 alpha
            // remaining, so it seems to go on beyond the frame.
            QLinearGradient bg(c, QPointF(c.x() + side * 900, c.y()));
            bg.setColorAt(0, QColor(255, 245, 190, 150));
            bg.setColorAt(1, QColor(255, 245, 190, 0));
            p.setBrush(bg);
            p.drawPath(beam);
        }
    }
    return lamp;
}

// Deck, posts, hull and mast share one colour and merge into a single silhouette. The posts start
// 6 pixels inside the deck, and the mast ends on the hull's top edge at row 500, so no gaps show
// between the parts.
void pier(QPainter& p, QColor c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRect(QRectF(0, kHorizon + 40, 330, 16));
    for (int x = 10; x < 330; x += 40)
        p.drawRect(QRectF(x, kHorizon + 50, 8, 60));
    // A moored boat.
    QPainterPath hull;
    hull.moveTo(120, kHorizon + 120);
    hull.lineTo(260, kHorizon + 120);
    hull.lineTo(240, kHorizon + 145);
    hull.lineTo(140, kHorizon + 145);
    hull.closeSubpath();
    p.drawPath(hull);
    p.drawRect(QRectF(188, kHorizon + 50, 4, 70));
}

QImage harborDusk()
{
    QImage img = canvas(kW, kH, false);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    sky(p, QColor(70, 60, 120), QColor(250, 150, 90));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 200, 120));
    // The sun is centred 10 pixels above the horizon with radius 34. It must come before the sea,
    // which covers its lowest 24 pixels and makes it look half set.
    p.drawEllipse(QPointF(300, kHorizon - 10), 34, 34);
    sea(p, QColor(20, 30, 60), QColor(120, 80, 110), QColor(255, 190, 120), 11);
    cape(p, QColor(40, 35, 55), 690, 1.0, false);
    pier(p, QColor(30, 25, 40));
    return img;
}

QImage harborNight()
{
    QImage img = canvas(kW, kH, false);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    sky(p, QColor(5, 8, 25), QColor(30, 40, 80));
    stars(p, 160, 7);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(240, 240, 210));
    p.drawEllipse(QPointF(180, 90), 26, 26);
    // A smaller disc in the sky's top colour, shifted up and to the right, covers most of the moon
    // and leaves a crescent at the lower left.
    p.setBrush(QColor(5, 8, 25));
    p.drawEllipse(QPointF(192, 84), 24, 24);
    sea(p, QColor(3, 6, 15), QColor(20, 30, 60), QColor(200, 210, 255), 12);
    cape(p, QColor(10, 12, 22), 690, 1.0, false);
    pier(p, QColor(8, 8, 16));
    return img;
}

QImage lighthouseClose()
{
    QImage img = canvas(kW, kH, false);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient spans the full height here instead of using the sky helper, because this view
    // has no horizon or sea. The ground is painted over it from row 470.
    QLinearGradient g(0, 0, 0, kH);
    g.setColorAt(0, QColor(20, 25, 60));
    g.setColorAt(1, QColor(90, 70, 110));
    p.fillRect(img.rect(), g);
    stars(p, 90, 3);
    // The slope and the path.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(35, 45, 40));
    p.drawRect(0, 470, kW, 130);
    QPainterPath path;
    path.moveTo(330, 600);
    path.lineTo(470, 600);
    path.lineTo(420, 470);
    path.lineTo(380, 470);
    path.closeSubpath();
    p.setBrush(QColor(110, 100, 90));
    p.drawPath(path);
    // The tower, close.
    QPainterPath tower;
    // The foot reaches 10 pixels below the top of the slope, so the tower stands in the ground
    // instead of on its edge.
    tower.moveTo(300, 480);
    tower.lineTo(350, 40);
    tower.lineTo(450, 40);
    tower.lineTo(500, 480);
    tower.closeSubpath();
    p.setBrush(QColor(215, 210, 200));
    p.drawPath(tower);
    p.save();
    p.setClipPath(tower);
    p.setBrush(QColor(170, 45, 40));
    // The bands cross the whole picture and only the clip gives them the tower's outline. The clip
    // is lifted before the door, which covers part of the lowest band.
    for (int y : {110, 250, 390})
        p.drawRect(0, y, kW, 45);
    p.restore();
    // The door, a little open, warm light inside.
    p.setBrush(QColor(60, 40, 30));
    p.drawRect(QRectF(370, 390, 60, 90));
    p.setBrush(QColor(255, 200, 110));
    p.drawRect(QRectF(400, 392, 14, 88));
    return img;
}

QImage lighthouseLit()
{
    QImage img = canvas(kW, kH, false);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    sky(p, QColor(8, 12, 40), QColor(40, 50, 100));
    stars(p, 140, 5);
    // Seed 13 is also used by the morning scene, so both seas have their glints in the same places
    // and differ in colour only.
    sea(p, QColor(5, 10, 25), QColor(30, 45, 90), QColor(255, 240, 180), 13);
    const QRectF lamp = cape(p, QColor(15, 18, 30), 700, 1.3, true);
    // The two of them on the gallery beside the lamp, in silhouette.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(15, 15, 25));
    // Figures are placed from the rectangle that cape returns, so they follow the tower if its
    // position or scale changes. Each head has radius 5 and is centred 20 above the lamp room's
    // bottom, so it just touches the body that starts 15 above it. They are drawn after cape, so
    // the beams do not tint them.
    for (double x : {lamp.left() - 12, lamp.right() + 12}) {
        p.drawEllipse(QPointF(x, lamp.bottom() - 20), 5, 5);
        p.drawRect(QRectF(x - 4, lamp.bottom() - 15, 8, 15));
    }
    return img;
}

// ---- characters ----

struct Look {
    // DrawAll fills this struct by position, so changing the order of the fields silently swaps
    // colours between hair, skin, coat and accent.
    QColor hair, skin, coat, accent;
    // Adds a block of hair behind the head, reaching from 0.6 radii above the face's centre to 1.8
    // radii below it.
    bool longHair;
};

// Every offset and line width is a multiple of r, so the same face works in the full figure (r =
// 62) and in the icon (r = 55). The order matters: long hair lies behind the face, the fringe over
// it, and the features come last. It returns with no pen set, but the brush is whichever was used
// last.
void drawHead(QPainter& p, const Look& look, QPointF c, double r, bool smile, bool blush = false)
{
    p.setPen(Qt::NoPen);
    if (look.longHair) {
        p.setBrush(look.hair);
        p.drawRoundedRect(QRectF(c.x() - r * 1.15, c.y() - r * 0.6, r * 2.3, r * 2.4), r * 0.6, r * 0.6);
    }
    p.setBrush(look.skin);
    p.drawEllipse(c, r, r * 1.1);
    // Fringe.
    p.setBrush(look.hair);
    QPainterPath fringe;
    fringe.moveTo(c.x() - r * 1.05, c.y());
    fringe.cubicTo(c.x() - r, c.y() - r * 1.6, c.x() + r, c.y() - r * 1.6, c.x() + r * 1.05, c.y());
    fringe.cubicTo(c.x() + r * 0.5, c.y() - r * 0.5, c.x() - r * 0.3, c.y() - r * 0.2, c.x() - r * 1.05, c.y());
    p.drawPath(fringe);
    // Eyes and mouth.
    p.setBrush(QColor(40, 30, 30));
    for (int side : {-1, 1}) {
        const QPointF e(c.x() + side * r * 0.38, c.y() + r * 0.15);
        if (smile) {
            p.setPen(QPen(QColor(40, 30, 30), r * 0.07, Qt::SolidLine, Qt::RoundCap));
            // Qt measures arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock. Starting at 0 and spanning 180 draws the upper half, a closed and smiling
            // eye.
            p.drawArc(QRectF(e.x() - r * 0.14, e.y() - r * 0.08, r * 0.28, r * 0.2), 0, 180 * 16);
            p.setPen(Qt::NoPen);
        } else {
            p.drawEllipse(e, r * 0.09, r * 0.14);
        }
    }
    if (blush) {
        // Rosy cheeks: the gallery's "blushed" pose pictures.
        p.setPen(Qt::NoPen);
        for (int side : {-1, 1}) {
            // The gradient shares its centre with the ellipse below it and fades out at the
            // ellipse's half-width, so the cheek has no visible edge at its sides.
            QRadialGradient cheek(QPointF(c.x() + side * r * 0.55, c.y() + r * 0.42), r * 0.26);
            cheek.setColorAt(0, QColor(240, 110, 120, 170));
            cheek.setColorAt(1, QColor(240, 110, 120, 0));
            p.setBrush(cheek);
            p.drawEllipse(QPointF(c.x() + side * r * 0.55, c.y() + r * 0.42), r * 0.26, r * 0.2);
        }
    }
    p.setPen(QPen(QColor(150, 60, 60), r * 0.06, Qt::SolidLine, Qt::RoundCap));
    const QRectF mouth(c.x() - r * 0.2, c.y() + r * 0.45, r * 0.4, r * 0.2);
    // From 200 degrees over a span of 140 is the lower part of the ellipse, which curves upward at
    // both ends as a smile does.
    if (smile)
        p.drawArc(mouth, 200 * 16, 140 * 16);
    else
        p.drawLine(QPointF(mouth.left() + r * 0.05, mouth.center().y()), QPointF(mouth.right() - r * 0.05, mouth.center().y()));
    p.setPen(Qt::NoPen);
}

// Poses of one character share the same canvas and coordinates, so only the face changes when one
// picture replaces another. The coat is mirrored around x = 150 and runs to the bottom edge, so
// the figure can stand on the lower border of a scene.
QImage character(const Look& look, bool smile, bool blush = false)
{
    QImage img = canvas(300, 520, true);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Coat.
    QPainterPath body;
    body.moveTo(150 - 50, 170);
    body.cubicTo(150 - 110, 200, 150 - 120, 420, 150 - 105, 520);
    body.lineTo(150 + 105, 520);
    body.cubicTo(150 + 120, 420, 150 + 110, 200, 150 + 50, 170);
    body.closeSubpath();
    p.setBrush(look.coat);
    p.drawPath(body);
    p.setBrush(look.skin);
    p.drawRect(QRectF(135, 150, 30, 30));
    // Scarf or collar.
    p.setBrush(look.accent);
    p.drawRoundedRect(QRectF(92, 165, 116, 34), 14, 14);
    // Comes after the neck, because the chin reaches row 168 and has to cover the neck's top,
    // which starts at row 150.
    drawHead(p, look, QPointF(150, 100), 62, smile, blush);
    return img;
}

// A null look is valid and selects the lamp picture instead of a portrait. The pointer is read
// only during the call.
QImage icon(const Look* look)
{
    QImage img = canvas(185, 185, true);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(4, 4, 177, 177));
    // Keeps the background, the shoulders and the hair inside the disc, while the corners stay
    // transparent.
    p.setClipPath(circle);
    p.fillRect(img.rect(), QColor(30, 45, 80));
    if (look) {
        p.setBrush(look->coat);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(92, 215), 85, 70);
        drawHead(p, *look, QPointF(92, 95), 55, false);
    } else {
        // A small lamp: the speaker without a portrait.
        p.setPen(Qt::NoPen);
        QRadialGradient glow(QPointF(92, 88), 60);
        glow.setColorAt(0, QColor(255, 230, 150));
        glow.setColorAt(1, QColor(255, 230, 150, 0));
        p.setBrush(glow);
        p.drawEllipse(QPointF(92, 88), 60, 60);
        p.setBrush(QColor(50, 50, 60));
        p.drawRect(QRectF(70, 120, 44, 14));
        p.drawRect(QRectF(84, 42, 16, 10));
    }
    // The ring is 4 pixels wide and centred on the clip's edge, so its outer half would be cut
    // away if clipping stayed on.
    p.setClipping(false);
    p.setPen(QPen(QColor(230, 220, 190), 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4, 4, 177, 177));
    return img;
}

QImage letter()
{
    QImage img = canvas(128, 128, true);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 100, 70), 2));
    p.setBrush(QColor(240, 225, 190));
    p.drawRect(QRectF(14, 34, 100, 66));
    p.drawLine(QPointF(14, 34), QPointF(64, 72));
    p.drawLine(QPointF(114, 34), QPointF(64, 72));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 30, 40));
    // The seal goes on last to cover the point where the two flap lines meet.
    p.drawEllipse(QPointF(64, 72), 10, 10);
    return img;
}

// ---- interface ----

QImage textWindow()
{
    QImage img = canvas(800, 205, true);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 205);
    // Both ends are translucent, with the lower one denser, so the scene stays faintly visible
    // behind the text.
    g.setColorAt(0, QColor(15, 25, 55, 200));
    g.setColorAt(1, QColor(5, 10, 30, 235));
    p.setBrush(g);
    p.setPen(QPen(QColor(230, 215, 170, 220), 2));
    p.drawRoundedRect(QRectF(8, 8, 784, 189), 14, 14);
    p.setPen(QPen(QColor(230, 215, 170, 90), 1));
    // The gradient brush is still set, so this inner frame also fills its area a second time.
    // Where one coat has alpha 210, the two together come to about 247, which makes the middle
    // denser than the rim.
    p.drawRoundedRect(QRectF(14, 14, 772, 177), 10, 10);
    return img;
}

// Shared base for the menu backgrounds. Callers pass different seeds so that the rings fall in
// different places on each screen.
QImage panel(QColor top, QColor bottom, uint32_t seed)
{
    QImage img = canvas(kW, kH, false);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, kH);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(img.rect(), g);
    // Faint rings, like light on water.
    Rng r(seed);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 14; ++i) {
        const QPointF c(r.next() * kW, r.next() * kH);
        const double rad = 30 + r.next() * 140;
        // White at alpha 18 of 255 is barely visible alone, and crossings look slightly brighter
        // because the strokes add up.
        p.setPen(QPen(QColor(255, 255, 255, 18), 2));
        p.drawEllipse(c, rad, rad);
    }
    return img;
}

QImage makerScreen()
{
    QImage img = canvas(kW, kH, false);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QRadialGradient glow(QPointF(400, 250), 160);
    glow.setColorAt(0, QColor(255, 235, 160, 120));
    glow.setColorAt(1, QColor(255, 235, 160, 0));
    p.setBrush(glow);
    p.drawEllipse(QPointF(400, 250), 160, 160);
    // A lighthouse mark.
    QPainterPath mark;
    mark.moveTo(380, 330);
    mark.lineTo(390, 230);
    mark.lineTo(410, 230);
    mark.lineTo(420, 330);
    mark.closeSubpath();
    p.setBrush(QColor(235, 230, 220));
    p.drawPath(mark);
    p.setBrush(QColor(255, 225, 130));
    // Sits directly on the mark's top edge at row 230 and is wider than it by 2 pixels on each
    // side.
    p.drawRect(QRectF(388, 212, 24, 18));
    // Text is drawn with the pen, not the brush, so the pen switched off above has to be set again
    // or nothing would appear.
    p.setPen(QColor(235, 230, 220));
    p.setFont(uiFont(30, true));
    p.drawText(QRectF(0, 360, kW, 44), Qt::AlignCenter, QStringLiteral("Vesk Project"));
    p.setFont(uiFont(16));
    p.setPen(QColor(160, 160, 170));
    p.drawText(QRectF(0, 404, kW, 30), Qt::AlignCenter, QStringLiteral("presents"));
    return img;
}

// The next morning: the harbour under a pale sky, the lamp put out.
QImage harborMorning()
{
    QImage img = canvas(kW, kH, false);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    sky(p, QColor(150, 190, 230), QColor(250, 225, 200));
    p.setPen(Qt::NoPen);
    // The glow reaches 60 pixels below the horizon, and the sea drawn next covers that part.
    QRadialGradient sun(QPointF(140, kHorizon - 30), 90);
    sun.setColorAt(0, QColor(255, 250, 225));
    sun.setColorAt(1, QColor(255, 250, 225, 0));
    p.setBrush(sun);
    p.drawEllipse(QPointF(140, kHorizon - 30), 90, 90);
    sea(p, QColor(60, 110, 150), QColor(170, 200, 220), QColor(255, 255, 240), 13);
    cape(p, QColor(80, 110, 90), 690, 1.0, false);
    pier(p, QColor(90, 80, 70));
    // Two gulls.
    p.setPen(QPen(QColor(60, 70, 90), 3, Qt::SolidLine, Qt::RoundCap));
    // The pier leaves its brush set, and drawPath would fill the space under the wings with it.
    p.setBrush(Qt::NoBrush);
    for (const QPointF at : {QPointF(420, 120), QPointF(470, 150)}) {
        QPainterPath gull;
        gull.moveTo(at.x() - 16, at.y());
        gull.quadTo(at.x() - 8, at.y() - 9, at.x(), at.y());
        gull.quadTo(at.x() + 8, at.y() - 9, at.x() + 16, at.y());
        p.drawPath(gull);
    }
    return img;
}

QImage shell()
{
    QImage img = canvas(128, 128, true);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath fan;
    fan.moveTo(64, 108);
    fan.cubicTo(10, 90, 12, 30, 64, 22);
    fan.cubicTo(116, 30, 118, 90, 64, 108);
    QLinearGradient g(0, 20, 0, 110);
    g.setColorAt(0, QColor(255, 215, 225));
    g.setColorAt(1, QColor(235, 150, 170));
    p.setBrush(g);
    p.setPen(QPen(QColor(190, 110, 130), 2));
    p.drawPath(fan);
    p.setPen(QPen(QColor(200, 120, 140, 180), 2));
    // Seven ribs fan out from one point. The tips are 13 pixels apart and drop by 5 for each step
    // from the middle, so k = 0 ends at (64, 32) and k = 3 at (103, 47), following the rounded
    // rim.
    for (int k = -3; k <= 3; ++k)
        p.drawLine(QPointF(64, 104), QPointF(64 + k * 13, 32 + std::abs(k) * 5));
    return img;
}

// The gallery's background: a dark panel with its heading; the grid, the
// music list (top right) and the bottom bar lie over it.
QImage galleryBack()
{
    QImage img = panel(QColor(28, 34, 64), QColor(8, 10, 22), 25);
    // A new painter can be opened here because the one inside panel ended when that function
    // returned; an image takes one painter at a time.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(uiFont(30, true));
    // The heading is drawn twice, first dark and shifted by 2 pixels as a shadow, then in its own
    // colour. Both rectangles must keep the same size, or the shadow would drift away from the
    // text.
    p.setPen(QColor(0, 0, 0, 150));
    p.drawText(QRectF(52, 26, 400, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ギャラリー"));
    p.setPen(QColor(245, 235, 205));
    p.drawText(QRectF(50, 24, 400, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ギャラリー"));
    // The music list sits at the right end of the heading.
    p.setFont(uiFont(18));
    p.setPen(QColor(190, 195, 220));
    // Aligned to the right, so the label ends at x = 532 even if a substituted font makes it wider
    // or narrower.
    p.drawText(QRectF(440, 30, 92, 40), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("♪ 曲"));
    p.setPen(QPen(QColor(230, 215, 170, 120), 1));
    p.drawLine(QPointF(50, 72), QPointF(750, 72));
    return img;
}

QImage staffRoll()
{
    const QStringList lines{QStringLiteral("灯台の手紙"),
                            QString(),
                            QStringLiteral("― スタッフ ―"),
                            QString(),
                            QStringLiteral("シナリオ"),
                            QStringLiteral("Vesk Project"),
                            QString(),
                            QStringLiteral("グラフィック"),
                            QStringLiteral("ビルド時の描画プログラム"),
                            QString(),
                            QStringLiteral("音楽・効果音・ボイス"),
                            QStringLiteral("ビルド時の音声合成"),
                            QString(),
                            QStringLiteral("出演"),
                            QStringLiteral("ハル"),
                            QStringLiteral("ミオ"),
                            QStringLiteral("灯台守"),
                            QString(),
                            QString(),
                            QStringLiteral("ご覧いただき、"),
                            QStringLiteral("ありがとうございました")};
    const int lineHeight = 52;
    // It runs right of the ending's framed picture, where 320 pixels fit.
    const int width = 320;
    // The height follows the list: 21 entries of 52 pixels plus 40 for the margins make 1132.
    // Adding a credit lengthens the picture without other changes. No wrapping is requested, so
    // each entry must fit the width on a single line.
    QImage img = canvas(width, lineHeight * static_cast<int>(lines.size()) + 40, true);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    int y = 20;
    for (int i = 0; i < lines.size(); ++i) {
        // Picks the title and entries that begin with a dash for the larger bold font. Here that
        // means the first and third entries, while the rest use 22 pixels.
        const bool head = i == 0 || lines[i].startsWith(QStringLiteral("―"));
        p.setFont(uiFont(head ? 30 : 22, head));
        // A dark rim keeps the text readable over any ending picture.
        p.setPen(QColor(0, 0, 0, 160));
        p.drawText(QRect(2, y + 2, width, lineHeight), Qt::AlignCenter, lines[i]);
        p.setPen(QColor(250, 250, 245));
        p.drawText(QRect(0, y, width, lineHeight), Qt::AlignCenter, lines[i]);
        y += lineHeight;
    }
    return img;
}

} // namespace

// Returns false at the first failure and skips the remaining pictures, but files already written
// stay in the folder.
bool DrawAll(const QString& folder)
{
    const Look haru{QColor(30, 35, 60), QColor(245, 215, 190), QColor(40, 60, 110), QColor(200, 200, 210), false};
    const Look mio{QColor(110, 60, 35), QColor(250, 222, 200), QColor(150, 130, 110), QColor(190, 40, 50), true};
    // Entries hold functions, not finished images, so only one picture is in memory at a time. The
    // lambdas capture haru and mio by reference, which works because they are called in this
    // function while both still exist. To add a picture, add an entry whose file ending suits its
    // canvas: .png if it has transparency.
    const std::pair<const char*, std::function<QImage()>> pictures[] = {
        {"bg_harbor.jpg", harborDusk},
        {"bg_harbor_night.jpg", harborNight},
        {"bg_lighthouse.jpg", lighthouseClose},
        {"cg_lighthouse_light.jpg", lighthouseLit},
        {"ch_haru.png", [&] { return character(haru, false); }},
        {"ch_haru_smile.png", [&] { return character(haru, true); }},
        {"ch_mio.png", [&] { return character(mio, false); }},
        {"ch_mio_smile.png", [&] { return character(mio, true); }},
        // Blushed poses for the gallery's full view ("R" before the first "_" after the first letter).
        {"chR_haru.png", [&] { return character(haru, false, true); }},
        {"chR_haru_smile.png", [&] { return character(haru, true, true); }},
        {"chR_mio.png", [&] { return character(mio, false, true); }},
        {"chR_mio_smile.png", [&] { return character(mio, true, true); }},
        {"cg_morning.jpg", harborMorning},
        {"item_shell.png", shell},
        {"GALLERYBACK.png", galleryBack},
        {"icon_haru.png", [&] { return icon(&haru); }},
        {"icon_mio.png", [&] { return icon(&mio); }},
        {"icon_default.png", [] { return icon(nullptr); }},
        {"item_letter.png", letter},
        {"TXT_window.png", textWindow},
        {"TEXTBACK.png", [] { return panel(QColor(20, 30, 60), QColor(5, 10, 25), 21); }},
        {"SAVEBACK.png", [] { return panel(QColor(25, 50, 70), QColor(5, 15, 25), 22); }},
        {"LOADBACK.png", [] { return panel(QColor(50, 35, 70), QColor(12, 8, 25), 23); }},
        {"ITEMBACK.png", [] { return panel(QColor(60, 45, 30), QColor(20, 12, 8), 24); }},
        {"makerscreen.png", makerScreen},
        {"staffroll.png", staffRoll},
    };
    for (const auto& [name, draw] : pictures)
        if (!save(draw(), folder, name))
            return false;
    return true;
}

} // namespace vesk::demo
