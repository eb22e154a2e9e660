#pragma once
// Turns the scenario (text lines, labels and script lines mixed) into the
// program the script compiler reads. Label names and row numbers of the result
// are stored in save slots and read traces, so the output must stay line-exact.
#include <QStringList>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::player {

// A written label, its prefix or the start marker occurs twice. Line is the
// 0-based index of the later one, FirstLine of the one before it.
class EPreCompilerError : public std::runtime_error {
public:
    EPreCompilerError(const std::string& what, qsizetype line = -1, qsizetype firstLine = -1)
        : std::runtime_error(what), Line(line), FirstLine(firstLine)
    {
    }
    qsizetype Line, FirstLine;
};

// Where each row of the program (1-based, as the compiler counts them) comes
// from, so errors can name the author's line instead of the program's row.
struct TProgramLineMap {
    // Per row: the 0-based scenario line, or -1 for rows of the header and of
    // the dispatch block's frame.
    std::vector<int32_t> Line;
    // Per row: where the row's text starts in that scenario line (a code line
    // loses its first character and leading blanks), or -1 when the row is
    // not the line's own text (generated label and call rows of a text line).
    std::vector<int32_t> Shift;
};

// A place in the scenario: 1-based line, and column (0 when there is none).
struct TScenarioPlace {
    int Line = 0;
    int Column = 0;
};

// Rewrites Lines into the program; on failure Lines is left untouched.
// With Map, also records the scenario line of every program row.
void PreCompiler(QStringList& Lines, TProgramLineMap* Map = nullptr);

// The same program as the compiler reads it: one UTF-8 text, each row (each entry
// of PreCompiler's list) followed by a line feed. Throws as PreCompiler does.
std::string PreCompilerText(const QStringList& Lines, TProgramLineMap* Map = nullptr);

// The scenario place of a program row and its column (the compiler counts
// columns in bytes of UTF-8); Line 0 when the row is no scenario line's.
TScenarioPlace ScenarioPlaceOf(const TProgramLineMap& Map, const QStringList& Scenario, uint32_t Row,
                               uint32_t Col);

// Appends, in order, every voice reference written behind a closing bracket.
void ListUpVoices(const QStringList& Lines, QStringList& Voices);

// The regular expression that splits a text line into speaker, text and voice.
const char* SpeakerLinePattern();

// "L" and the label name's CRC-32 as 8 hexadecimal digits.
QString LabelPrefix(const QString& labelName);

} // namespace vesk::player
