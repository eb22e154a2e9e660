/*
 * Keeps a sorted list of names behind a mutex and turns it into text, a check value and file
 * bytes. Add and SetText both insert through InsertLocked, so the order does not depend on how a
 * name arrived. CheckValue and TraceFileBytes start from Text(), so marker, order and spelling all
 * count towards the number and the file. On the way back, ParseTraceFile checks the bytes and
 * yields text in the form SetText takes.
 */
#include "player/read_traces.h"

#include "services/common/text_helpers.h"

#include <QRegularExpression>

#include <algorithm>

namespace vesk::player {

namespace {

bool TraceLess(const QString& a, const QString& b)
{
    const QString fa = a.toCaseFolded(), fb = b.toCaseFolded();
    // "beta" sorts before "Gamma" here, although a plain ordinal comparison would put the capital
    // first.
    if (fa != fb)
        return fa < fb; // QString's operator< is ordinal on UTF-16 code units
    return a < b;
}

} // namespace

// The caller must hold FLock: the mutex is not recursive, so locking again here would hang. The
// binary search needs FNames to be in TraceLess order already.
void TTraceList::InsertLocked(const QString& name)
{
    auto it = std::lower_bound(FNames.begin(), FNames.end(), name, TraceLess);
    FNames.insert(it, name);
}

bool TTraceList::Add(const QString& name)
{
    std::lock_guard lock(FLock);
    // Set before the checks, so even a refused name brings the marker back after Clear(false).
    FMarkerOn = true;
    // An empty name would become a line that the next load drops.
    if (name.isEmpty() || name == FMarker)
        return false;
    for (const auto& n : FNames)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return false;
    InsertLocked(name);
    return true;
}

bool TTraceList::Contains(const QString& name) const
{
    std::lock_guard lock(FLock);
    return std::any_of(FNames.begin(), FNames.end(),
                       [&](const QString& n) { return n.compare(name, Qt::CaseInsensitive) == 0; });
}

void TTraceList::Clear(bool keepMarker)
{
    std::lock_guard lock(FLock);
    FNames.clear();
    FMarkerOn = keepMarker;
}

int TTraceList::Count() const
{
    std::lock_guard lock(FLock);
    return static_cast<int>(FNames.size());
}

QStringList TTraceList::Names() const
{
    std::lock_guard lock(FLock);
    return FNames;
}

QStringList TTraceList::Lines() const
{
    std::lock_guard lock(FLock);
    QStringList out;
    if (FMarkerOn)
        out << FMarker;
    out << FNames;
    return out;
}

QString TTraceList::Text() const
{
    QString t;
    // Lines() takes the lock and returns a copy, so this method must not hold it. With the marker
    // off and no names the result is empty.
    for (const auto& l : Lines())
        t += l + u'\n';
    return t;
}

void TTraceList::SetText(const QString& text)
{
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    std::lock_guard lock(FLock);
    FNames.clear();
    FMarkerOn = true;
    for (const auto& l : lines) {
        if (l.isEmpty() || l == FMarker)
            continue;
        // The first spelling wins: "Start" followed by "START" keeps "Start".
        if (std::any_of(FNames.begin(), FNames.end(), [&](const QString& n) { return n.compare(l, Qt::CaseInsensitive) == 0; }))
            continue;
        InsertLocked(l);
    }
}

// The cast keeps the bits, so a CRC of 0xFFFFFFFF becomes -1.
int32_t TTraceList::CheckValue() const { return static_cast<int32_t>(CRC32byWString(Text())); }

QByteArray TraceFileBytes(const TTraceList& list)
{
    const QString text = list.Text();
    QByteArray out("\xFF\xFE", 2);
    out.reserve(2 + text.size() * 2);
    for (QChar c : text) {
        // Low byte first whatever the host's byte order: U+300C becomes 0C 30.
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

bool ParseTraceFile(const QByteArray& bytes, const QString& marker, int32_t expectedCheck, QString& text, QString* error)
{
    auto fail = [&](const char* why) {
        if (error)
            *error = QString::fromLatin1(why);
        return false;
    };
    if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != 0xFF || static_cast<uint8_t>(bytes[1]) != 0xFE)
        return fail("not UTF-16LE text with a byte-order mark");
    if (bytes.size() % 2 != 0)
        return fail("truncated (odd length)");
    QString t;
    t.resize((bytes.size() - 2) / 2);
    for (qsizetype i = 0; i < t.size(); ++i)
        t[i] = QChar(static_cast<char16_t>(static_cast<uint8_t>(bytes[2 + 2 * i]) |
                                           (static_cast<uint8_t>(bytes[3 + 2 * i]) << 8)));
    // The line end is part of the test, so a first line that merely begins with the marker is
    // refused.
    if (!t.startsWith(marker + u'\n') && !t.startsWith(marker + QStringLiteral("\r\n")))
        return fail("the marker line is missing");
    if (expectedCheck != 0) {
        // The check value is over the text as the engine writes it (LF line ends).
        QString normal = t;
        normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (static_cast<int32_t>(CRC32byWString(normal)) != expectedCheck)
            return fail("the check value does not match");
    }
    // Written on success only, and with the file's own line ends, since just the copy was
    // normalised.
    text = t;
    return true;
}

} // namespace vesk::player
