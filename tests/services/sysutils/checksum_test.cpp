/*
 * Fixes the checksum that guards an ini image. Within a section the lines are sorted and joined
 * without separators before the CRC-32, and the section values are combined by XOR, so neither the
 * order of keys nor that of sections matters. The Integrity and SaveData sections are left out,
 * which lets a checksum be stored in the image it covers.
 */
#include "services/sysutils/checksum.h"

#include "services/common/ini_file.h"

#include <gtest/gtest.h>

using namespace vesk;

TEST(SysUtilsCheckSum, ExampleValueAndExcludedSections)
{
    TMemIniFile ini;
    ini.WriteString(QStringLiteral("Vars"), QStringLiteral("b"), QStringLiteral("2"));
    ini.WriteString(QStringLiteral("Vars"), QStringLiteral("a"), QStringLiteral("1"));
    EXPECT_EQ(CalcCheckSum(ini), 0x8A2098DFu); // CRC-32 of "a=1b=2"

    for (const char* name : {"Integrity", "INTEGRITY", "integrity", "SaveData", "savedata"}) {
        // A fresh copy for each name keeps one excluded section at a time, so a spelling that was
        // wrongly counted is reported by itself.
        TMemIniFile copy;
        copy.SetText(ini.GetText());
        copy.WriteString(QString::fromLatin1(name), QStringLiteral("check0"), QStringLiteral("12345"));
        EXPECT_EQ(CalcCheckSum(copy), 0x8A2098DFu) << name;
    }

    // An empty section contributes nothing; an empty image gives 0.
    EXPECT_EQ(CalcCheckSum(TMemIniFile()), 0u);
    ini.WriteString(QStringLiteral("Empty"), QStringLiteral("k"), QStringLiteral("v"));
    // Writing a key and deleting it leaves the section without keys. Its CRC-32 over no bytes is
    // 0, which changes nothing under XOR.
    ini.DeleteKey(QStringLiteral("Empty"), QStringLiteral("k"));
    EXPECT_EQ(CalcCheckSum(ini), 0x8A2098DFu);
}

TEST(SysUtilsCheckSum, SectionsCombineByXorAndAChangeShows)
{
    TMemIniFile one;
    one.WriteString(QStringLiteral("Vars"), QStringLiteral("a"), QStringLiteral("1"));
    TMemIniFile two;
    two.WriteString(QStringLiteral("Items"), QStringLiteral("剣"), QStringLiteral("3"));
    TMemIniFile both;
    both.WriteString(QStringLiteral("Items"), QStringLiteral("剣"), QStringLiteral("3"));
    both.WriteString(QStringLiteral("Vars"), QStringLiteral("a"), QStringLiteral("1"));
    EXPECT_EQ(CalcCheckSum(both), CalcCheckSum(one) ^ CalcCheckSum(two));

    TMemIniFile changed;
    changed.SetText(both.GetText());
    changed.WriteString(QStringLiteral("Items"), QStringLiteral("剣"), QStringLiteral("4"));
    EXPECT_NE(CalcCheckSum(changed), CalcCheckSum(both));
}

TEST(SysUtilsCheckSum, LineOrderIsOrdinalOnCaseFoldedText)
{
    QStringList lines{QStringLiteral("b=1"), QStringLiteral("B=0"), QStringLiteral("a=2"), QStringLiteral("_z=1"),
                      QStringLiteral("Ä=1"), QStringLiteral("ä=0"), QStringLiteral("x=1"), QStringLiteral("X=1")};
    // Sorts in place. The list includes pairs that differ only in case, such as "x=1" and "X=1",
    // where the folded text alone leaves the order open.
    SortIntegrityLines(lines);
    // Folded: "_" (0x5F) < "a" (0x61) < "b" < "x" < "ä" (0xE4); whole lines compare, so
    // "B=0" < "b=1"; equal folds go by ordinal as written ("X" 0x58 before "x").
    EXPECT_EQ(lines, (QStringList{QStringLiteral("_z=1"), QStringLiteral("a=2"), QStringLiteral("B=0"),
                                  QStringLiteral("b=1"), QStringLiteral("X=1"), QStringLiteral("x=1"),
                                  QStringLiteral("ä=0"), QStringLiteral("Ä=1")}));

    // Written order does not matter, so a file written elsewhere checks the same.
    TMemIniFile x;
    // Both images sort to "a=2", "B=1". Plain ordinal order would put "B" (0x42) before "a"
    // (0x61), but still the same way for both, so this checks independence from written order
    // only.
    x.WriteString(QStringLiteral("S"), QStringLiteral("B"), QStringLiteral("1"));
    x.WriteString(QStringLiteral("S"), QStringLiteral("a"), QStringLiteral("2"));
    TMemIniFile y;
    y.WriteString(QStringLiteral("S"), QStringLiteral("a"), QStringLiteral("2"));
    y.WriteString(QStringLiteral("S"), QStringLiteral("B"), QStringLiteral("1"));
    EXPECT_EQ(CalcCheckSum(x), CalcCheckSum(y));
}
