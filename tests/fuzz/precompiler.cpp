// The scenario comes from the archive: any text must translate or fail with the
// translation's own error, and a translation keeps every line of the input. The
// line map covers the program row for row and names only lines of the input; the
// byte check finds a fault in every text that decoding would change; the voice
// list holds what the speaker pattern finds.
// links: vesk_player
#include "player/precompiler.h"
#include "player/scenario_text.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const bool marked = bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (!marked && vesk::player::ScenarioTextFaults(bytes, 3).empty() &&
        (QString::fromUtf8(bytes).toUtf8() != bytes || bytes.contains('\0')))
        std::abort(); // a NUL or a sequence decoding replaces went unreported

    const QString text = QString::fromUtf8(bytes);
    const QStringList in = text.split(u'\n');
    QStringList lines = in;
    vesk::player::TProgramLineMap map;
    try {
        vesk::player::PreCompiler(lines, &map);
    } catch (const vesk::player::EPreCompilerError& e) {
        if (lines != in || e.Line < 0 || e.Line >= in.size() || e.FirstLine < 0 || e.FirstLine >= e.Line)
            std::abort(); // a failed translation leaves the lines untouched and names both lines
        return 0;
    }
    if (lines.size() < in.size() + 5)
        std::abort();
    if (map.Line.size() != static_cast<std::size_t>(lines.join(u'\n').count(u'\n') + 1) ||
        map.Shift.size() != map.Line.size())
        std::abort();
    for (uint32_t row = 0; row <= map.Line.size() + 1; ++row) {
        const auto place = vesk::player::ScenarioPlaceOf(map, in, row, row % 40);
        if (place.Line < 0 || place.Line > in.size() || place.Column < 0 ||
            (place.Line > 0 && place.Column > in.at(place.Line - 1).size() + 1))
            std::abort();
    }
    // The voice list passes lines over before the pattern: never one the pattern takes.
    QStringList voices, matched;
    vesk::player::ListUpVoices(in, voices);
    static const QRegularExpression speaker(QString::fromUtf8(vesk::player::SpeakerLinePattern()));
    for (const auto& line : in)
        if (const auto m = speaker.match(line); m.hasMatch() && !m.captured(4).isEmpty())
            matched << m.captured(4);
    if (voices != matched)
        std::abort();
    return 0;
}
