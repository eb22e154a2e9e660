#pragma once
// TMemIniFile: an ini file held whole in memory. Files are UTF-16LE with a BOM,
// read and written whole; a missing file reads as an empty image. Sections and
// keys keep file order; names match without regard to case. Save snapshots,
// save slots, "settings.ini" and the archive's ini files all use it.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace vesk {

class TMemIniFile {
public:
    TMemIniFile() = default;
    // Loads `fileName`; a missing file gives an empty image. A file that cannot
    // be read also gives an empty image, with the reason in LastError().
    explicit TMemIniFile(const QString& fileName);

    const QString& FileName() const { return FFileName; }
    // Points the image at another file; with `reload` its content is read from there.
    void Rename(const QString& fileName, bool reload);
    const QString& LastError() const { return FLastError; }

    // Whole-image input and output. Input accepts a UTF-16LE/BE or UTF-8 BOM, or
    // none (then UTF-8), and CRLF, LF or CR line ends; output is UTF-16LE with a
    // BOM and LF line ends.
    bool LoadFromFile(const QString& fileName);
    void LoadFromMemory(const QByteArray& bytes);
    QByteArray SaveToMemory() const;
    bool SaveToFile(const QString& fileName) const; // temporary file + rename
    bool UpdateFile() const;                        // SaveToFile(FileName())

    // The image as lines: "[Section]", "key=value", and an empty line after each section.
    QStringList GetStrings() const;
    void SetStrings(const QStringList& lines);
    QString GetText() const;
    void SetText(const QString& text);
    void Clear();

    QStringList ReadSections() const;
    QStringList ReadSection(const QString& section) const;       // key names
    QStringList ReadSectionValues(const QString& section) const; // "key=value" lines
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    void WriteString(const QString& section, const QString& key, const QString& value);
    // True for any integer other than 0; the default when the text is no integer.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    void WriteBool(const QString& section, const QString& key, bool value); // "1" / "0"
    // Decimal, "0x..." or "$..." hexadecimal; the default when the text is no integer.
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
    void WriteInteger(const QString& section, const QString& key, int32_t value);
    double ReadFloat(const QString& section, const QString& key, double def) const;
    void WriteFloat(const QString& section, const QString& key, double value); // always "."
    // "yyyy/MM/dd HH:mm:ss", the time left out at midnight.
    QDateTime ReadDateTime(const QString& section, const QString& key, const QDateTime& def) const;
    void WriteDateTime(const QString& section, const QString& key, const QDateTime& value);
    // Two upper-case hexadecimal digits per byte; empty when the text is not such pairs.
    QByteArray ReadBinary(const QString& section, const QString& key) const;
    void WriteBinary(const QString& section, const QString& key, const QByteArray& value);

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        std::vector<Entry> entries;
        QHash<QString, int> index; // case-folded key -> first entry with it
        void reindex();
    };

    const Section* findSection(const QString& name) const;
    Section* findSection(const QString& name);
    Section& addSection(const QString& name);
    const Entry* findEntry(const QString& section, const QString& key) const;

    QString FFileName;
    mutable QString FLastError;
    std::vector<Section> FSections;
};

} // namespace vesk
