/*
 * Pure arithmetic that turns a zoom percentage or a screen size into the stage's scale, size and
 * origin, keeping no state.
 */
#include "ui/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace vesk::ui {

int NextZoom(int zoom, int step, bool fullScreen)
{
    if (fullScreen)
        return zoom;
    if (step > 0 && zoom >= ZoomMax)
        return zoom;
    if (step < 0 && zoom <= ZoomMin)
        return zoom;
    return zoom + step;
}

bool ZoomAcceptable(int zoom) { return zoom >= ZoomMin && zoom <= ZoomMax; }

TZoomGeometry ZoomGeometry(int zoom)
{
    TZoomGeometry g{};
    // Multiplying before the integer division matters: zoom 75 gives 600 by 450, while 75 / 100
    // first would give 0.
    g.Client = QSize(zoom * kStageWidth / 100, zoom * kStageHeight / 100);
    g.Scale = zoom / 100.0;
    if (std::abs(g.Scale - 1) < 1e-12)
        g.Scale = 1;
    return g;
}

TFullScreenGeometry FullScreenGeometry(QSize screen)
{
    TFullScreenGeometry g{};
    g.Scale = std::min(screen.width() / double(kStageWidth), screen.height() / double(kStageHeight));
    // On 1920 by 1080 the scale is min(2.4, 1.8) = 1.8, so the stage is 1440 wide and starts at
    // (240, 0).
    g.Position = QPointF((screen.width() - kStageWidth * g.Scale) / 2, (screen.height() - kStageHeight * g.Scale) / 2);
    return g;
}

} // namespace vesk::ui
