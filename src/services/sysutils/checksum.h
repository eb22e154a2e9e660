#pragma once
// The integrity value of save slots and "settings.ini".
#include <QStringList>

#include <cstdint>

namespace vesk {

class TMemIniFile;

// Order of a section's lines before they are joined: ordinal on the
// case-folded UTF-16 text, ties by ordinal on the text as written. One fixed
// order, independent of locale, for writing and for checking.
void SortIntegrityLines(QStringList& lines);

// XOR of the standard CRC-32s of every section but "Integrity" and "SaveData"
// (any letter case): each section's name=value lines sorted, joined with every
// CR and LF removed, encoded as UTF-8. An empty section contributes 0.
std::uint32_t CalcCheckSum(const TMemIniFile& ini);

// The standard CRC-32 of the names of the sections CalcCheckSum covers (those
// with lines), which it leaves out: upper case, sorted, each followed by LF,
// encoded as UTF-8. Save slots carry it beside their check value.
std::uint32_t CalcSectionNamesCheck(const TMemIniFile& ini);

} // namespace vesk
