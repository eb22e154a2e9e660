#pragma once
// Text helpers shared by the player, the screens and the other services: the
// CRC of a wide text, the script cache's scrambler and its file access, the
// Japanese line breaker of the text log, the full-stop cutter and the list shuffle.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QRandomGenerator>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// The line break of this platform, used where a text is joined for display or hashing.
inline constexpr char16_t kLineBreak[] = u"\n";

// The folder of the storage archive, set once by the main form from the configuration record.
QString& StorageFolder();

uint32_t CRC32byWString(QStringView s);
// A fast "unchanged?" test: same length and same CRC. Not an exact comparison.
bool CRC32EQ(QStringView a, QStringView b);

// Upper-case hexadecimal of a CRC, at least six digits.
QString CrcHex(uint32_t crc);
// The script cache key: CrcHex of the scenario text's CRC, a colon, CrcHex of the build string's.
QString ScriptCacheKey(QStringView scenarioText, QStringView buildString);

// XORs byte i (1-based) with key byte (i mod 3), low byte first; the top byte is
// never used. Its own inverse.
std::string LiteCrypt(std::string_view s, uint32_t key);
void LiteCryptInPlace(char* data, size_t size, uint32_t key);
// The key the script cache is scrambled with, shared by its writer and reader
// (a build setting).
uint32_t ScriptCacheCryptKey();

// The keyed check value of the script cache: HMAC-SHA-256 over the bytes of its
// three files as stored (each preceded by its length), with a key derived from
// the engine's build identity, as lower-case hexadecimal. A cache is used only
// when the value stored beside it matches.
QByteArray ScriptCacheCheckValue(QStringView buildString, const QByteArray& version, const QByteArray& code,
                                 const QByteArray& data);
// Constant-time comparison of two check values.
bool SameCheckValue(const QByteArray& a, const QByteArray& b);

// The whole file as bytes; a missing file is empty. Read errors of an existing
// file throw std::runtime_error.
std::string FileStringReader(const QString& path);
// Writes the bytes as the whole file (through a temporary file and a rename).
// When the folder does not exist nothing is written and nothing is reported;
// other write errors throw std::runtime_error. `sync` as AtomicWriteFile's.
void FileStringSaver(const QString& path, std::string_view data, bool sync = true);

// Breaks `text` into display lines of width + 1 characters with Japanese
// line-breaking rules: characters that may not begin a line move to the end of
// the previous one, and a line never ends with an opening bracket. A surrogate
// pair is one character and is never split. Each line is followed by kLineBreak;
// `lineCount` receives the number of lines.
// A scenario file as an author saved it: a UTF-16LE or UTF-16BE byte-order mark
// selects UTF-16, anything else (with or without the UTF-8 mark) is UTF-8. The mark
// is dropped.
QString DecodeScenarioText(const QByteArray& bytes);
// The lines of a scenario file decoded as DecodeScenarioText does, split where CR LF,
// LF or a lone CR ends a line (a text that ends with a line break gives an empty last
// line, as QString::split does). UTF-8 is decoded line by line from the bytes: a long
// story's text is never held whole in UTF-16 beside its lines.
QStringList SplitScenarioText(const QByteArray& bytes);

// Breaks a text for the text log: a line is closed once it holds width + 1
// characters, with Japanese line-breaking rules (some characters never begin or
// end a line). Latin text is broken between words: a line that would end inside
// it ends after its last blank (or, without one, at its last punctuation) when it
// has one, and a blank at the start of a line stays at the end of the one before.
QString WordWrap(QStringView text, int width, int& lineCount);
bool IsNoLineStartChar(char32_t c);
bool IsNoLineEndChar(char32_t c);

// With `cut` set, removes a final "。" when it is the text's only one.
QString JpPeriodCutter(bool cut, const QString& text);

// Fisher-Yates from the end with the process's random generator.
template <typename T>
void StringListShuffle(T& list)
{
    for (qsizetype i = static_cast<qsizetype>(list.size()) - 1; i >= 1; --i) {
        const auto j = static_cast<qsizetype>(QRandomGenerator::global()->bounded(static_cast<quint64>(i) + 1));
        using std::swap;
        swap(list[i], list[j]);
    }
}

} // namespace vesk
