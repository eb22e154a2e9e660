/*
 * Parses ini text into sections, each holding its entries in file order plus a hash index for
 * lookup by key, and writes them out again. Input runs one way: bytes are decoded to text, split
 * into lines and sorted into sections, replacing the whole image. Output goes back through lines
 * and text to bytes. The typed reads and writes are thin layers over string entries, so a number
 * is parsed afresh at each read. Code that adds or removes an entry has to keep the index in step,
 * since lookups go by the positions stored there.
 */
#include "ini_file.h"

#include "conversions.h"
#include "safe_file.h"

namespace vesk {

namespace {

// Ini images are small; anything near this size is not one of ours.
constexpr qint64 kMaxIniBytes = qint64{64} << 20;

// The form in which keys enter the index; an insertion or lookup that skipped it would miss keys
// spelled in another case.
QString fold(const QString& s) { return s.toCaseFolded(); }

// Blanks and control characters around a line, key or value are not part of it.
QString trimControl(QStringView s)
{
    // The bounds move inwards until they meet, so a line of blanks gives an empty string. Blanks
    // above U+0020, such as the ideographic space, are kept.
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b).toString();
}

// Builds each unit from two bytes by shifts, whatever the host's byte order: 30 42 is U+3042 when
// big-endian, and 42 30 is the same character when little-endian. `start` skips the BOM. An odd
// byte left at the end becomes U+FFFD instead of vanishing.
QString decodeUtf16(const QByteArray& bytes, qsizetype start, bool bigEndian)
{
    const qsizetype units = (bytes.size() - start) / 2;
    QString out(units, Qt::Uninitialized);
    QChar* d = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + start;
    for (qsizetype i = 0; i < units; ++i) {
        const unsigned lo = p[2 * i], hi = p[2 * i + 1];
        d[i] = QChar(static_cast<char16_t>(bigEndian ? (lo << 8) | hi : (hi << 8) | lo));
    }
    if ((bytes.size() - start) % 2 != 0)
        out.append(QChar(0xFFFD));
    return out;
}

// A BOM decides the encoding and is left out of the text. Without one, a single NUL byte anywhere
// makes the whole input UTF-16LE, and otherwise it is UTF-8.
QString decodeText(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
        return decodeUtf16(bytes, 2, false);
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
        return decodeUtf16(bytes, 2, true);
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return QString::fromStdU16String(Utf8ToUtf16(std::string_view(bytes.constData() + 3, static_cast<size_t>(n - 3))));
    // No BOM: UTF-8 text never holds a NUL byte, UTF-16 text of ASCII is full of them.
    if (bytes.contains('\0'))
        return decodeUtf16(bytes, 0, false);
    return QString::fromStdU16String(Utf8ToUtf16(std::string_view(bytes.constData(), static_cast<size_t>(n))));
}

} // namespace

// Needed whenever positions shift. Keys a, b, A give a -> 0 and b -> 1, because the first entry
// with a folded key wins; with entry 0 gone, the result is b -> 0 and a -> 1.
void TMemIniFile::Section::reindex()
{
    index.clear();
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        const QString k = fold(entries[static_cast<size_t>(i)].key);
        if (!index.contains(k))
            index.insert(k, i);
    }
}

TMemIniFile::TMemIniFile(const QString& fileName) : FFileName(fileName)
{
    LoadFromFile(fileName);
}

// Without `reload` the image in memory stays as it is, and the next UpdateFile() writes it to the
// new name.
void TMemIniFile::Rename(const QString& fileName, bool reload)
{
    FFileName = fileName;
    if (reload)
        LoadFromFile(fileName);
}

// The old image is dropped before the read, so a failure leaves an empty one. FFileName is not
// touched: loading from another file does not change where UpdateFile() writes.
bool TMemIniFile::LoadFromFile(const QString& fileName)
{
    Clear();
    FLastError.clear();
    QByteArray bytes;
    if (!ReadWholeFile(fileName, bytes, &FLastError, kMaxIniBytes))
        return false;
    LoadFromMemory(bytes);
    return true;
}

void TMemIniFile::LoadFromMemory(const QByteArray& bytes)
{
    SetText(decodeText(bytes));
}

QByteArray TMemIniFile::SaveToMemory() const
{
    const QString text = GetText();
    QByteArray out;
    out.reserve(2 + text.size() * 2);
    out.append('\xFF').append('\xFE');
    // Low byte first on any host: "A" goes out as 41 00, matching the FF FE mark before it.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        out.append(static_cast<char>(u & 0xFF));
        out.append(static_cast<char>(u >> 8));
    }
    return out;
}

bool TMemIniFile::SaveToFile(const QString& fileName) const
{
    FLastError.clear();
    return AtomicWriteFile(fileName, SaveToMemory(), &FLastError);
}

bool TMemIniFile::UpdateFile() const
{
    if (FFileName.isEmpty()) {
        FLastError = QStringLiteral("The ini image has no file");
        return false;
    }
    return SaveToFile(FFileName);
}

// The empty line after each section is skipped again by SetStrings, so it does not pile up over
// repeated loads and saves.
QStringList TMemIniFile::GetStrings() const
{
    QStringList lines;
    for (const Section& s : FSections) {
        lines << QLatin1Char('[') + s.name + QLatin1Char(']');
        for (const Entry& e : s.entries)
            lines << e.key + QLatin1Char('=') + e.value;
        lines << QString();
    }
    return lines;
}

// Comment lines, empty lines and lines ahead of the first section are not stored, so they are gone
// from the image when it is saved again.
void TMemIniFile::SetStrings(const QStringList& lines)
{
    Clear();
    Section* current = nullptr;
    for (const QString& raw : lines) {
        const QString line = trimControl(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')) && line.size() >= 2) {
            const QString name = trimControl(QStringView(line).mid(1, line.size() - 2));
            // A section written twice continues the first one.
            current = findSection(name);
            // Adding a section can move the others in memory, so the pointer is replaced here and
            // no older one is kept.
            if (!current)
                current = &addSection(name);
            continue;
        }
        if (!current)
            continue; // lines before the first section belong to none
        // Only the first "=" splits the line: "a=b=c" has key "a" and value "b=c". A line without
        // one becomes a key with an empty value and is saved as "key=".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        Entry e;
        if (eq >= 0) {
            e.key = trimControl(QStringView(line).left(eq));
            e.value = trimControl(QStringView(line).mid(eq + 1));
        } else {
            e.key = line;
        }
        // With "x=1" and then "x=2" both entries are stored and saved, but the index keeps the
        // first, so reading x gives 1.
        const QString k = fold(e.key);
        if (!current->index.contains(k))
            current->index.insert(k, static_cast<int>(current->entries.size()));
        current->entries.push_back(std::move(e));
    }
}

QString TMemIniFile::GetText() const
{
    QString text;
    for (const QString& line : GetStrings()) {
        text += line;
        text += QLatin1Char('\n');
    }
    return text;
}

void TMemIniFile::SetText(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << text.mid(start, i - start);
            // Steps over the LF of a CRLF pair, which would otherwise count as a second, empty
            // line.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // Picks up a last line that has no line end; text that does end with one adds nothing here.
    if (start < n)
        lines << text.mid(start);
    SetStrings(lines);
}

void TMemIniFile::Clear()
{
    FSections.clear();
}

const TMemIniFile::Section* TMemIniFile::findSection(const QString& name) const
{
    for (const Section& s : FSections)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

// The as_const picks the const overload; without it this function would call itself without end.
// Dropping const again is valid because the object is not const here.
TMemIniFile::Section* TMemIniFile::findSection(const QString& name)
{
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

// Does not look for an existing section of that name, so callers search first. The reference holds
// only until FSections next changes.
TMemIniFile::Section& TMemIniFile::addSection(const QString& name)
{
    FSections.push_back(Section{name, {}, {}});
    return FSections.back();
}

// The result points into the section's entries and must not be kept across a change to the image.
const TMemIniFile::Entry* TMemIniFile::findEntry(const QString& section, const QString& key) const
{
    const Section* s = findSection(section);
    if (!s)
        return nullptr;
    const auto it = s->index.constFind(fold(key));
    return it == s->index.cend() ? nullptr : &s->entries[static_cast<size_t>(*it)];
}

QStringList TMemIniFile::ReadSections() const
{
    QStringList out;
    for (const Section& s : FSections)
        out << s.name;
    return out;
}

// Walks the entries and not the index, so a key written twice is listed twice.
QStringList TMemIniFile::ReadSection(const QString& section) const
{
    QStringList out;
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            out << e.key;
    return out;
}

QStringList TMemIniFile::ReadSectionValues(const QString& section) const
{
    QStringList out;
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            out << e.key + QLatin1Char('=') + e.value;
    return out;
}

bool TMemIniFile::SectionExists(const QString& section) const
{
    return findSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(const QString& section, const QString& key) const
{
    return findEntry(section, key) != nullptr;
}

void TMemIniFile::EraseSection(const QString& section)
{
    for (auto it = FSections.begin(); it != FSections.end(); ++it) {
        if (it->name.compare(section, Qt::CaseInsensitive) == 0) {
            // The erase makes the iterator invalid, so the loop has to end here.
            FSections.erase(it);
            return;
        }
    }
}

void TMemIniFile::DeleteKey(const QString& section, const QString& key)
{
    Section* s = findSection(section);
    if (!s)
        return;
    const auto it = s->index.constFind(fold(key));
    if (it == s->index.cend())
        return;
    s->entries.erase(s->entries.begin() + *it);
    // Entries behind the removed one have moved down by one. If the key was written twice, its
    // second entry now becomes the one that is read.
    s->reindex();
}

QString TMemIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const Entry* e = findEntry(section, key);
    return e ? e->value : def;
}

// An existing key keeps its place and its original spelling, and only the value changes; a new key
// goes to the end of the section.
void TMemIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    Section* s = findSection(section);
    if (!s)
        s = &addSection(section);
    const QString k = fold(key);
    const auto it = s->index.constFind(k);
    if (it != s->index.cend()) {
        s->entries[static_cast<size_t>(*it)].value = value;
        return;
    }
    // Read before the push_back, the size is the position the new entry is about to get.
    s->index.insert(k, static_cast<int>(s->entries.size()));
    s->entries.push_back(Entry{key, value});
}

// Goes through ReadInteger, so "$10" is true, while a word such as "yes" is no integer and gives
// the default.
bool TMemIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

int32_t TMemIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const
{
    const Entry* e = findEntry(section, key);
    return e ? StrToIntDef(QStringView(e->value), def) : def;
}

void TMemIniFile::WriteInteger(const QString& section, const QString& key, int32_t value)
{
    WriteString(section, key, QString::number(value));
}

double TMemIniFile::ReadFloat(const QString& section, const QString& key, double def) const
{
    const Entry* e = findEntry(section, key);
    return e ? StrToFloatDef(QStringView(e->value), def) : def;
}

void TMemIniFile::WriteFloat(const QString& section, const QString& key, double value)
{
    WriteString(section, key, FloatToQStr(value));
}

// The formats are tried in order: a one-digit month, day or hour fails the first and fits the
// second, and a date alone gives midnight. ISO text is the last attempt before the default.
QDateTime TMemIniFile::ReadDateTime(const QString& section, const QString& key, const QDateTime& def) const
{
    const Entry* e = findEntry(section, key);
    if (!e)
        return def;
    static const char* const formats[] = {"yyyy/MM/dd HH:mm:ss", "yyyy/M/d H:mm:ss", "yyyy/MM/dd"};
    for (const char* f : formats) {
        QDateTime t = QDateTime::fromString(e->value, QLatin1String(f));
        if (t.isValid())
            return t;
    }
    QDateTime t = QDateTime::fromString(e->value, Qt::ISODate);
    return t.isValid() ? t : def;
}

void TMemIniFile::WriteDateTime(const QString& section, const QString& key, const QDateTime& value)
{
    // The short form loses nothing, since ReadDateTime turns a date alone back into midnight.
    const bool midnight = value.time() == QTime(0, 0);
    WriteString(section, key, value.toString(midnight ? QStringLiteral("yyyy/MM/dd") : QStringLiteral("yyyy/MM/dd HH:mm:ss")));
}

QByteArray TMemIniFile::ReadBinary(const QString& section, const QString& key) const
{
    const Entry* e = findEntry(section, key);
    // The even length also keeps the i + 1 access below within the text.
    if (!e || e->value.size() % 2 != 0)
        return {};
    QByteArray out;
    out.reserve(e->value.size() / 2);
    const auto hexDigit = [](QChar c) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < e->value.size(); i += 2) {
        const int h = hexDigit(e->value[i]), l = hexDigit(e->value[i + 1]);
        // One bad digit discards the bytes already converted, so the caller gets the whole value
        // or nothing.
        if (h < 0 || l < 0)
            return {};
        // "4F" gives 4 << 4 | 15, which is 0x4F.
        out.append(static_cast<char>((h << 4) | l));
    }
    return out;
}

void TMemIniFile::WriteBinary(const QString& section, const QString& key, const QByteArray& value)
{
    WriteString(section, key, QString::fromLatin1(value.toHex().toUpper()));
}

} // namespace vesk
