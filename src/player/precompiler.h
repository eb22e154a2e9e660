#pragma once
// Turns the scenario (text lines, labels and script lines mixed) into the
// program the script compiler reads. Label names and row numbers of the result
// are stored in save slots and read traces, so the output must stay line-exact.
#include <QStringList>

#include <stdexcept>

namespace vesk::player {

// A written label, its prefix or the start marker occurs twice.
class EPreCompilerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Rewrites Lines into the program; on failure Lines is left untouched.
void PreCompiler(QStringList& Lines);

// Appends, in order, every voice reference written behind a closing bracket.
void ListUpVoices(const QStringList& Lines, QStringList& Voices);

// The regular expression that splits a text line into speaker, text and voice.
const char* SpeakerLinePattern();

// "L" and the label name's CRC-32 as 8 hexadecimal digits.
QString LabelPrefix(const QString& labelName);

} // namespace vesk::player
