// The script cache comes from the save folder, where anyone may change it: the
// three files together must go through the check value and, only when it holds,
// the container and debug loaders, without a crash. Input: a mode byte, then the
// ".version" text, the plain container and the plain debug data, each preceded
// by its length (u32, little endian); the rest is the stored check value. Mode
// bit 0 replaces that check value by the right one, so the loaders are reached.
// links: vesk_player
#include "player/play_thread.h"
#include "player/ps_script_host.h"
#include "services/common/text_helpers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool Take(const uint8_t*& p, size_t& left, QByteArray& out)
{
    if (left < 4)
        return false;
    const uint32_t n = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    p += 4;
    left -= 4;
    if (n > left)
        return false;
    out = QByteArray(reinterpret_cast<const char*>(p), static_cast<qsizetype>(n));
    p += n;
    left -= n;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using vesk::player::TPlayThread;
    if (size < 1)
        return 0;
    const bool rightCheck = data[0] & 1;
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    TPlayThread::TScriptCacheFiles files;
    QByteArray code, debug;
    if (!Take(p, left, files.Version) || !Take(p, left, code) || !Take(p, left, debug))
        return 0;
    const uint32_t k = vesk::ScriptCacheCryptKey();
    files.Code = QByteArray::fromStdString(vesk::LiteCrypt(code.toStdString(), k));
    files.Data = QByteArray::fromStdString(vesk::LiteCrypt(debug.toStdString(), k));
    files.Check = rightCheck ? vesk::ScriptCacheCheckValue(TPlayThread::BuildString(), files.Version, files.Code,
                                                           files.Data)
                             : QByteArray(reinterpret_cast<const char*>(p), static_cast<qsizetype>(left));
    vesk::player::TPSScriptHost host;
    QString why;
    const bool loaded = TPlayThread::LoadScriptCache(host, QString::fromUtf8(files.Version), files, why);
    // Without the right check value nothing may load.
    if (loaded && !rightCheck &&
        !vesk::SameCheckValue(files.Check.trimmed(), vesk::ScriptCacheCheckValue(TPlayThread::BuildString(),
                                                                                 files.Version, files.Code, files.Data)))
        std::abort();
    return 0;
}
