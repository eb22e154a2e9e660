// Reads arbitrary bytes as a trace file and as a slot file: the readers must
// refuse what is damaged and never crash, hang or leak.
// links: vesk_player
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include "player/read_traces.h"
#include "player/save_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString text, error;
    if (vesk::player::ParseTraceFile(bytes, vesk::player::kTraceMarker, 0, text, &error)) {
        vesk::player::TTraceList list(vesk::player::kTraceMarker);
        list.SetText(text);
        (void)list.CheckValue();
        (void)vesk::player::TraceFileBytes(list);
    }
    static const QString path = QDir::tempPath() + QStringLiteral("/vesk_fuzz_slot.vesk");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
        f.close();
        QStringList lines;
        vesk::player::TSlotInfo info;
        (void)vesk::player::ReadSlotFile(path, lines, info, &error);
    }
    return 0;
}
