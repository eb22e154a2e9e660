#pragma once
// A shown test window whose start-up check finds its archive: the test program itself
// stands in for it (a file that exists). On a slow run (a sanitizer build, a busy
// machine) the check would otherwise ask about a missing archive, modally, and the
// test would wait on that question.
#include "ui/veskwin.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace vesk::test {

inline void GiveItsArchive(ui::TVeskWin& w)
{
    w.ProgramDir = QCoreApplication::applicationDirPath();
    w.Config.ArchiveName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

} // namespace vesk::test
