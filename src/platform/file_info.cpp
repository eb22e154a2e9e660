/*
 * Reads the date, size and leading bytes of a file, turning each failure into 0 or false instead
 * of an exception.
 */
#include "platform/file_info.h"

#include <QDateTime>
#include <QFileInfo>

#include <fstream>
#include <system_error>

namespace vesk::platform {

TDateTime GetFileModifyDate(const std::filesystem::path& path)
{
    const QFileInfo info(QString::fromStdString(path.string()));
    if (!info.exists())
        return 0;
    const QDateTime when = info.lastModified();
    if (!when.isValid())
        return 0;
    const QDate d = when.date();
    const QTime t = when.time();
    TDateTime result = 0;
    // If the encoder refuses the fields, result keeps its 0, the same answer as for a missing
    // file.
    TryEncodeDateTime({d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()}, result);
    return result;
}

std::int64_t GetFileSize(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // On failure file_size returns the largest unsigned value, so ec must decide before the cast.
    return ec ? 0 : static_cast<std::int64_t>(size);
}

bool isSFX(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    // A file that cannot be opened or holds fewer than two bytes fails the read and gives false.
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

} // namespace vesk::platform
