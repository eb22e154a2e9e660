#include "player/precompiler.h"

#include "services/common/conversions.h"
#include "services/common/crc32.h"
#include "services/common/text_helpers.h"

#include <QRegularExpression>
#include <QHash>
#include <QSet>

#include <utility>
#include <vector>

namespace vesk::player {

namespace {

bool IsCodeLine(const QString& line)
{
    if (line.isEmpty())
        return false;
    const QChar c = line.at(0);
    return c == u'\t' || c == u'#' || c == u';';
}

// Removes leading and trailing characters up to U+0020, as the scenario format expects.
QString TrimControls(const QString& s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

bool IsKeywordLine(const QString& stripped)
{
    static const QString keywords[] = {QStringLiteral("label"), QStringLiteral("var"), QStringLiteral("begin"),
                                       QStringLiteral("end.")};
    for (const auto& k : keywords)
        if (stripped.compare(k, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

struct NameEntry {
    QString name;
    bool written;
};

} // namespace

const char* SpeakerLinePattern()
{
    return "^(.+)\u300C(.+)\u300D(\\s*)\\:?([_a-zA-Z0-9\\.\\\\]*)";
}

QString LabelPrefix(const QString& labelName)
{
    return QStringLiteral("L") + IntToHexQ(StringCRC32(QStringView(labelName), kCrcInitial), 8);
}

void PreCompiler(QStringList& Lines)
{
    static const QRegularExpression writtenLabel(QStringLiteral("^\\s*([0-9A-Za-z_]+):$"));

    // Each scenario line stays at its index; the call line that follows a text
    // line is kept beside it and put in place when the program is assembled.
    QStringList lines = Lines;
    std::vector<QString> callLines(static_cast<std::size_t>(lines.size()));
    QString prefix = QStringLiteral("AL");
    int n = 1;
    qsizetype beginIndex = -1;
    qsizetype markerIndex = -1;
    std::vector<NameEntry> names;
    std::vector<std::pair<QString, int>> prefixTable; // in the order first met
    QHash<QString, std::size_t> prefixIndex;          // prefix -> its place in prefixTable
    QSet<QString> seen;

    // Looked up by hash: a scan of the table per text line made long stories
    // cost lines x labels.
    auto setHighest = [&](const QString& p, int value) {
        const auto it = prefixIndex.constFind(p);
        if (it != prefixIndex.constEnd()) {
            prefixTable[*it].second = value;
            return;
        }
        prefixIndex.insert(p, prefixTable.size());
        prefixTable.emplace_back(p, value);
    };
    auto claim = [&](const QString& key, const QString& shown) {
        if (seen.contains(key))
            throw EPreCompilerError("Duplicates not allowed: " + shown.toStdString());
        seen.insert(key);
    };

    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString raw = lines.at(i);
        if (raw.isEmpty())
            continue;
        if (IsCodeLine(raw)) {
            const QString stripped = TrimControls(raw.mid(1));
            lines[i] = stripped;
            if (IsKeywordLine(stripped)) {
                if (stripped == QStringLiteral("begin"))
                    beginIndex = i;
            } else if (stripped.contains(QStringLiteral("SCRIPT_BEGIN:"))) {
                claim(QStringLiteral("SCRIPT_BEGIN"), QStringLiteral("SCRIPT_BEGIN"));
                markerIndex = i;
                names.push_back({QStringLiteral("SCRIPT_BEGIN"), false});
            } else if (const auto m = writtenLabel.match(stripped); m.hasMatch()) {
                const QString label = m.captured(1);
                prefix = LabelPrefix(label);
                claim(prefix, label);
                names.push_back({label, true});
                n = 1;
            }
            continue;
        }
        if (raw.startsWith(QStringLiteral("//")))
            continue;
        const QString name = prefix + u'_' + QString::number(n);
        setHighest(prefix, n);
        names.push_back({name, false});
        ++n;
        QString escaped = raw;
        escaped.replace(u'\'', QStringLiteral("''"));
        lines[i] = name + u':';
        callLines[static_cast<std::size_t>(i)] = QStringLiteral("passlabel('") + name + QStringLiteral("'); ") +
                                                 QStringLiteral("echo('") + escaped + QStringLiteral("');");
    }

    QString block;
    const QString br = QString::fromUtf16(kLineBreak);
    for (const auto& [p, highest] : prefixTable) {
        if (p == QStringLiteral("AL"))
            block += QStringLiteral("if (Copy(_GOLABEL_,1,2) = '%1') then begin").arg(p) + br;
        else
            block += QStringLiteral("if (Copy(_GOLABEL_,1,9) = '%1') then begin").arg(p) + br;
        for (int k = 1; k <= highest; ++k)
            block += QStringLiteral("  if (_GOLABEL_ = '%1_%2') then goto %1_%2;").arg(p).arg(k) + br;
        block += QStringLiteral("end;") + br;
    }
    for (const auto& e : names)
        if (e.written)
            block += QStringLiteral("if (_GOLABEL_ = '%1') then goto %1;").arg(e.name) + br;

    const qsizetype start = std::max(beginIndex, markerIndex);
    QStringList out;
    out.reserve(lines.size() + static_cast<qsizetype>(names.size()) + 8);
    out << QStringLiteral("var") << QStringLiteral("_CGACCEPT_:Boolean;") << QStringLiteral("_GOLABEL_:String;");
    if (!names.empty()) {
        out << QStringLiteral("label");
        // Chunks of 101 names; the chunk lines stand in reverse order below "label",
        // the first chunk (ending with ";") last.
        constexpr std::size_t chunk = 101;
        const std::size_t chunks = (names.size() + chunk - 1) / chunk;
        for (std::size_t c = chunks; c-- > 0;) {
            QStringList part;
            for (std::size_t j = c * chunk; j < std::min(names.size(), (c + 1) * chunk); ++j)
                part << names[j].name;
            out << part.join(u',') + (c == 0 ? u';' : u',');
        }
    }
    if (start < 0)
        out << QStringLiteral("internalinit();") << block;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        out << lines.at(i);
        if (!callLines[static_cast<std::size_t>(i)].isNull())
            out << callLines[static_cast<std::size_t>(i)];
        if (i == start)
            out << QStringLiteral("internalinit();") << block;
    }
    Lines = std::move(out);
}

void ListUpVoices(const QStringList& Lines, QStringList& Voices)
{
    static const QRegularExpression re(QString::fromUtf8(SpeakerLinePattern()));
    for (const auto& line : Lines) {
        const auto m = re.match(line);
        if (m.hasMatch() && !m.captured(4).isEmpty())
            Voices << m.captured(4);
    }
}

} // namespace vesk::player
