#pragma once
// Whole-file writes that never leave a half-written file: the data goes to a
// temporary file "NAME.XXXXXX" in the same folder, every write is checked, the
// file is synced to disk and only then renamed over the old one. Save slots and
// their pictures, "settings.ini", read traces and the script cache all go
// through here.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace vesk {

// Writes `data` as the whole new content of `path`. The folder must exist. A
// symbolic link at `path` is replaced by the file itself: nothing is ever written
// through a link.
// On any failure (a full disk, a folder gone or read-only) the old file is left
// byte for byte, the temporary file is removed and `error` (when given) says why.
// `sync` false leaves the file and the folder unsynced: for files that are checked
// when read and made again when refused (the script cache), where a power cut at
// worst costs a rebuild and every sync costs the start milliseconds of disk time.
bool AtomicWriteFile(const QString& path, const QByteArray& data, QString* error = nullptr, bool sync = true);

// A write past the process's file-size limit (ulimit -f) fails with EFBIG and is
// reported like a full disk, instead of the system ending the program (SIGXFSZ)
// with the game unsaved. Called once at the start of each program.
void LetFileSizeLimitFailWrites();

// Writes several files as one: each new file is written whole (and synced) beside
// its old one before the first of them replaces its old file, so a failure, or a
// crash while writing, leaves every old file as it was. The replacing renames
// follow one another at once, in the given order.
bool AtomicWriteFiles(const std::vector<std::pair<QString, QByteArray>>& files, QString* error = nullptr,
                      bool sync = true);

// Reads a whole file. A missing file gives an empty array and true; a file that
// exists but cannot be read, or is larger than `maxBytes`, gives false.
bool ReadWholeFile(const QString& path, QByteArray& data, QString* error = nullptr,
                   qint64 maxBytes = qint64{1} << 31);

// Moves a file that cannot be read out of the way, so that nothing writes over
// it: "NAME" becomes "NAME.unreadable" (or "NAME.unreadable2", ...). Returns the
// new path, or an empty string (with `error`) when the rename failed. A symbolic
// link is moved itself, never the file it names.
QString KeepAside(const QString& path, QString* error = nullptr);

// Removes what interrupted writes left behind in `folder`: temporary files named
// "NAME.XXXXXX" (six letters or digits) beside one of `names`. Only our own
// naming is touched; returns the removed file names.
QStringList RemoveStaleTemporaries(const QString& folder, const QStringList& names);

// Test seam: called after the temporary file is complete and before the rename
// (with several files: for each, once all are complete and before any rename).
// A hook that throws stands for a crash at the worst moment. Not for production use.
void SetAtomicWriteHookForTesting(std::function<void(const QString& path)> hook);

} // namespace vesk
