/*
 * Computes two check values over an ini file's contents: one from the lines of its sections, one
 * from the section names. Both skip the same excluded sections and sections without lines. Sorting
 * before hashing makes the values independent of the order in which the file lists its lines and
 * sections.
 */
#include "services/sysutils/checksum.h"

#include "services/common/crc32.h"
#include "services/common/ini_file.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vesk {

void SortIntegrityLines(QStringList& lines)
{
    // Each line is folded once and paired with its original; pairs compare by the folded text
    // first. "B=2" and "a=1" become "a=1", "B=2", although plain ordinal order puts the capital
    // first.
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(static_cast<size_t>(lines.size()));
    for (const QString& line : lines)
        keyed.emplace_back(line.toCaseFolded(), line);
    std::sort(keyed.begin(), keyed.end());
    for (qsizetype i = 0; i < lines.size(); ++i)
        lines[i] = std::move(keyed[static_cast<size_t>(i)].second);
}

namespace {

bool Covered(const QString& section)
{
    return section.compare(QStringLiteral("Integrity"), Qt::CaseInsensitive) != 0 &&
           section.compare(QStringLiteral("SaveData"), Qt::CaseInsensitive) != 0;
}

} // namespace

std::uint32_t CalcSectionNamesCheck(const TMemIniFile& ini)
{
    QStringList names;
    for (const QString& section : ini.ReadSections())
        if (Covered(section) && !ini.ReadSectionValues(section).isEmpty())
            names << section.toUpper();
    // The CRC depends on byte order, so the names are sorted, after upper-casing so that letter
    // case cannot change their order.
    names.sort();
    QByteArray bytes;
    // The LF keeps the boundaries: "AB", "C" gives different bytes from "A", "BC".
    for (const QString& name : names)
        bytes += name.toUtf8() + '\n';
    return StringCRC32(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), 0);
}

std::uint32_t CalcCheckSum(const TMemIniFile& ini)
{
    std::uint32_t result = 0;
    for (const QString& section : ini.ReadSections()) {
        if (!Covered(section))
            continue;
        QStringList lines = ini.ReadSectionValues(section);
        if (lines.isEmpty())
            continue;
        SortIntegrityLines(lines);
        // No separator is put between lines: "a=1" and "b=2" are hashed as "a=1b=2".
        QString joined = lines.join(QString());
        joined.remove(QLatin1Char('\r'));
        joined.remove(QLatin1Char('\n'));
        const QByteArray bytes = joined.toUtf8();
        // XOR gives the same result in any section order, so the sections need no sorting here.
        result ^= StringCRC32(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), 0);
    }
    return result;
}

} // namespace vesk
