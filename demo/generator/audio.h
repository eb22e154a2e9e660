#pragma once
// Synthesised sounds of the demo story.
#include <QString>

namespace vesk::demo {

// A babbling voice for one line: pitch by the speaker in the file name
// ("v_<speaker>_..."), length by the number of characters of the line.
bool WriteVoice(const QString& path, const QString& name, int characters);

// The two songs (OGG/Vorbis), the door effect and the interface sounds (WAV).
bool WriteMusicAndEffects(const QString& folder);

} // namespace vesk::demo
