#pragma once
// Checks a scenario file's bytes before they are decoded: decoding turns a
// broken sequence into U+FFFD and the compiler stops reading at a NUL, so
// without this an author would get garbled lines or a puzzling compile error
// far from the fault.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace vesk::player {

struct TScenarioTextFault {
    int Line = 0;   // 1-based; CR LF, LF and CR each end a line, as the loader splits
    int Column = 0; // 1-based, in characters
    QString What;
};

// The first fault of each faulty line, in file order, at most `limit` of them:
// a NUL, an invalid UTF-8 sequence, or (for a file with a UTF-16 byte-order
// mark) an unpaired surrogate or a lone last byte. Empty for a sound file.
std::vector<TScenarioTextFault> ScenarioTextFaults(const QByteArray& bytes, int limit);

// The faults as log lines naming the scenario ("story.txt(3:5): ..."); a last
// line says so when there were more than `limit`. Empty for a sound file.
QStringList ScenarioTextFaultLines(const QByteArray& bytes, const QString& scenarioName, int limit = 10);

} // namespace vesk::player
