// The scenario comes from the archive: any text must translate or fail with the
// translation's own error, and a translation keeps every line of the input.
// links: vesk_player
#include "player/precompiler.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList in = text.split(u'\n');
    QStringList lines = in;
    try {
        vesk::player::PreCompiler(lines);
    } catch (const vesk::player::EPreCompilerError&) {
        if (lines != in)
            std::abort(); // a failed translation leaves the lines untouched
        return 0;
    }
    if (lines.size() < in.size() + 5)
        std::abort();
    QStringList voices;
    vesk::player::ListUpVoices(in, voices);
    return 0;
}
