#pragma once
// Zoom and full screen are one transform of the stage view; these are its numbers.
#include <QPointF>
#include <QSize>

namespace vesk::ui {

constexpr int kStageWidth = 800;
constexpr int kStageHeight = 600;
constexpr int ZoomMin = 25;
constexpr int ZoomMax = 300;
constexpr int ZoomStep = 25;

// The zoom after one step (+25 or -25), or the same zoom when the step is not
// allowed (full screen, at the bounds).
int NextZoom(int zoom, int step, bool fullScreen);
// A stored zoom is used only within 25..300 %.
bool ZoomAcceptable(int zoom);

struct TZoomGeometry {
    QSize Client;  // window client area
    double Scale;  // stage scale
};
TZoomGeometry ZoomGeometry(int zoom);

struct TFullScreenGeometry {
    double Scale;
    QPointF Position; // stage origin on the screen
};
// The whole stage on the screen at the largest scale that fits, centred.
TFullScreenGeometry FullScreenGeometry(QSize screen);

} // namespace vesk::ui
