#pragma once
// The read traces: the labels passed in any run ("traced.clair") and the
// pictures and music seen ("restraced.clair"), plus the per-playthrough list
// kept in the snapshot. A list starts with its marker line; the names after it
// are kept in one fixed order that does not depend on the locale: ordinal on
// the case-folded UTF-16 text, ties by ordinal on the text as written.
// Duplicates (without regard to case) are ignored.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>

namespace vesk::player {

inline const QString kTraceMarker = QStringLiteral("!VeskXTraceData");
inline const QString kResourceTraceMarker = QStringLiteral("!VeskXResourceTraceData");

class TTraceList {
public:
    explicit TTraceList(QString marker) : FMarker(std::move(marker)) {}

    const QString& Marker() const { return FMarker; }
    bool Add(const QString& name); // false when it was there already, or empty
    bool Contains(const QString& name) const;
    // Empties the list; with the marker gone too the list is "cleared whole"
    // (its text is then empty until the next Add puts the marker back).
    void Clear(bool keepMarker = true);
    int Count() const; // names, without the marker
    QStringList Names() const;
    // The lines: the marker first, then the names.
    QStringList Lines() const;
    // The list's text: every line followed by LF.
    QString Text() const;
    // Replaces the content with the lines of `text`; the marker line is dropped
    // when present and put back.
    void SetText(const QString& text);
    // CRC-32 of the UTF-16LE bytes of Text(), as a signed number.
    int32_t CheckValue() const;

private:
    void InsertLocked(const QString& name);
    QString FMarker;
    mutable std::mutex FLock;
    QStringList FNames;  // sorted
    bool FMarkerOn = true;
};

// The file form: UTF-16LE with a byte-order mark.
QByteArray TraceFileBytes(const TTraceList& list);

// Reads a trace file. False, with the reason, when the bytes are not UTF-16LE
// with a byte-order mark, do not start with the expected marker line, or do not
// give `expectedCheck` (when it is not 0).
bool ParseTraceFile(const QByteArray& bytes, const QString& marker, int32_t expectedCheck, QString& text,
                    QString* error);

} // namespace vesk::player
