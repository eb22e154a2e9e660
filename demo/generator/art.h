#pragma once
// Pictures of the demo story, drawn with QPainter.
#include <QString>

namespace vesk::demo {

// Backgrounds, the gallery picture, characters, speaker icons, the item picture,
// interface pictures, the loading picture and the staff roll, into folder.
bool DrawAll(const QString& folder);

} // namespace vesk::demo
