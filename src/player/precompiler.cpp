#include "player/precompiler.h"

#include <algorithm>

#include "services/common/conversions.h"
#include "services/common/crc32.h"
#include "services/common/text_helpers.h"

#include <QHash>
#include <QRegularExpression>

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

// Characters up to U+0020 at the start of s from `from` on.
qsizetype LeadingControls(const QString& s, qsizetype from)
{
    qsizetype b = from;
    while (b < s.size() && s.at(b).unicode() <= 0x20)
        ++b;
    return b - from;
}

// Removes leading and trailing characters up to U+0020, as the scenario format expects.
QString TrimControls(const QString& s)
{
    qsizetype b = LeadingControls(s, 0);
    qsizetype e = s.size();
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

// A declared name: a written label or the start marker (Text), or a generated
// name kept as its prefix group and number and spelled only where it is written.
struct NameEntry {
    QString text;
    int group = -1; // generated: index into the prefix table
    int number = 0;
    bool written = false;
    int32_t line = -1; // the scenario line that declares it
};

void AppendDecimal(QString& s, int value)
{
    char16_t digits[12];
    int i = 12;
    auto v = static_cast<unsigned>(value);
    do {
        digits[--i] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    s.append(reinterpret_cast<const QChar*>(digits + i), 12 - i);
}

qsizetype DecimalLength(int value)
{
    qsizetype n = 1;
    for (auto v = static_cast<unsigned>(value); v >= 10; v /= 10)
        ++n;
    return n;
}

} // namespace

const char* SpeakerLinePattern()
{
    return "^(.+)\u300C(.+)\u300D(\\s*)\\:?([_a-zA-Z0-9\\.\\\\]*)";
}

QString LabelPrefix(const QString& labelName)
{
    return QStringLiteral("L") + IntToHexQ(StringCRC32(QStringView(labelName), kCrcInitial), 8);
}

void PreCompiler(QStringList& Lines, TProgramLineMap* Map)
{
    static const QRegularExpression writtenLabel(QStringLiteral("^\\s*([0-9A-Za-z_]+):$"));

    // Each scenario line stays at its index; the call line that follows a text
    // line is kept beside it and put in place when the program is assembled.
    // Every generated line is made with one allocation of its final size: long
    // stories make hundreds of thousands of them.
    QStringList lines = Lines;
    std::vector<QString> callLines(static_cast<std::size_t>(lines.size()));
    QString prefix = QStringLiteral("AL");
    int group = -1; // the current prefix's place in the table, once it has a text line
    int n = 1;
    qsizetype beginIndex = -1;
    qsizetype markerIndex = -1;
    std::vector<NameEntry> names;
    names.reserve(static_cast<std::size_t>(lines.size()));
    // Prefix and highest number, in the order first met. A prefix is current for
    // one unbroken run of lines (the walk meets each written label once), so
    // the table is only ever appended to.
    std::vector<std::pair<QString, int>> prefixTable;
    QHash<QString, qsizetype> seen; // name or prefix -> the line that claimed it
    // With a map: each prefix group's text lines by number, and each code line's shift.
    std::vector<std::vector<int32_t>> groupLines;
    std::vector<int32_t> shifts;
    if (Map)
        shifts.assign(static_cast<std::size_t>(lines.size()), 0);

    // The walk runs upward: the line that claimed a name first is the later one in the file.
    auto claim = [&](const QString& key, const QString& shown, qsizetype i) {
        if (const auto it = seen.constFind(key); it != seen.constEnd())
            throw EPreCompilerError("Duplicates not allowed: " + shown.toStdString(), it.value(), i);
        seen.insert(key, i);
    };
    constexpr QStringView passOpen(u"passlabel('"), passClose(u"'); echo('"), echoClose(u"');");

    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString raw = lines.at(i);
        if (raw.isEmpty())
            continue;
        if (IsCodeLine(raw)) {
            const QString stripped = TrimControls(raw.mid(1));
            if (Map)
                shifts[static_cast<std::size_t>(i)] = static_cast<int32_t>(1 + LeadingControls(raw, 1));
            lines[i] = stripped;
            if (IsKeywordLine(stripped)) {
                if (stripped == QStringLiteral("begin"))
                    beginIndex = i;
            } else if (stripped.contains(QStringLiteral("SCRIPT_BEGIN:"))) {
                claim(QStringLiteral("SCRIPT_BEGIN"), QStringLiteral("SCRIPT_BEGIN"), i);
                markerIndex = i;
                names.push_back({QStringLiteral("SCRIPT_BEGIN"), -1, 0, false, static_cast<int32_t>(i)});
            } else if (const auto m = writtenLabel.match(stripped); m.hasMatch()) {
                const QString label = m.captured(1);
                prefix = LabelPrefix(label);
                claim(prefix, label, i);
                names.push_back({label, -1, 0, true, static_cast<int32_t>(i)});
                group = -1;
                n = 1;
            }
            continue;
        }
        if (raw.startsWith(QStringLiteral("//")))
            continue;
        if (group < 0) {
            group = static_cast<int>(prefixTable.size());
            prefixTable.emplace_back(prefix, n);
            if (Map)
                groupLines.emplace_back();
        }
        prefixTable[static_cast<std::size_t>(group)].second = n;
        names.push_back({QString(), group, n, false, static_cast<int32_t>(i)});
        if (Map)
            groupLines[static_cast<std::size_t>(group)].push_back(static_cast<int32_t>(i));

        const qsizetype nameLength = prefix.size() + 1 + DecimalLength(n);
        const qsizetype quotes = raw.count(u'\'');
        QString call;
        call.reserve(passOpen.size() + nameLength + passClose.size() + raw.size() + quotes + echoClose.size());
        call.append(passOpen).append(prefix).append(u'_');
        AppendDecimal(call, n);
        call.append(passClose);
        if (quotes == 0) {
            call.append(raw);
        } else {
            for (const QChar c : raw) {
                call.append(c);
                if (c == u'\'')
                    call.append(c);
            }
        }
        call.append(echoClose);
        callLines[static_cast<std::size_t>(i)] = std::move(call);

        QString labelLine;
        labelLine.reserve(nameLength + 1);
        labelLine.append(prefix).append(u'_');
        AppendDecimal(labelLine, n);
        labelLine.append(u':');
        lines[i] = std::move(labelLine); // raw is not used past here
        ++n;
    }

    const QStringView br(kLineBreak);
    constexpr QStringView headL(u"if (Copy(_GOLABEL_,1,9) = '"), headAL(u"if (Copy(_GOLABEL_,1,2) = '"),
        headClose(u"') then begin"), gotoOpen(u"  if (_GOLABEL_ = '"), gotoMid(u"') then goto "), end(u"end;"),
        writtenOpen(u"if (_GOLABEL_ = '");
    qsizetype blockSize = 0;
    for (const auto& [p, highest] : prefixTable)
        blockSize += headL.size() + p.size() + headClose.size() + end.size() + 2 * br.size() +
                     highest * (gotoOpen.size() + gotoMid.size() + 2 * (p.size() + 1 + DecimalLength(highest)) + 1 +
                                br.size());
    for (const auto& e : names)
        if (e.written)
            blockSize += writtenOpen.size() + gotoMid.size() + 2 * e.text.size() + 1 + br.size();
    QString block;
    block.reserve(blockSize);
    for (const auto& [p, highest] : prefixTable) {
        block.append(p == QStringLiteral("AL") ? headAL : headL).append(p).append(headClose).append(br);
        for (int k = 1; k <= highest; ++k) {
            block.append(gotoOpen).append(p).append(u'_');
            AppendDecimal(block, k);
            block.append(gotoMid).append(p).append(u'_');
            AppendDecimal(block, k);
            block.append(u';').append(br);
        }
        block.append(end).append(br);
    }
    for (const auto& e : names)
        if (e.written)
            block.append(writtenOpen).append(e.text).append(gotoMid).append(e.text).append(u';').append(br);

    const qsizetype start = std::max(beginIndex, markerIndex);
    QStringList out;
    out.reserve(lines.size() + static_cast<qsizetype>(names.size()) / 100 + static_cast<qsizetype>(names.size()) + 8);
    TProgramLineMap map;
    // Rows that come from no scenario line: the header, the declarations, the block's frame.
    auto generatedRows = [&](std::size_t n) {
        if (Map) {
            map.Line.insert(map.Line.end(), n, -1);
            map.Shift.insert(map.Shift.end(), n, -1);
        }
    };
    auto row = [&](int32_t line, int32_t shift) {
        if (Map) {
            map.Line.push_back(line);
            map.Shift.push_back(shift);
        }
    };
    // The block is one entry of many rows: each goto row is the line of the label it jumps to.
    auto blockRows = [&] {
        if (!Map)
            return;
        generatedRows(1); // "internalinit();"
        for (std::size_t g = 0; g < prefixTable.size(); ++g) {
            generatedRows(1);
            for (const int32_t line : groupLines[g])
                row(line, -1);
            generatedRows(1);
        }
        for (const auto& e : names)
            if (e.written)
                row(e.line, -1);
        generatedRows(1); // the block ends with a line break of its own
    };
    out << QStringLiteral("var") << QStringLiteral("_CGACCEPT_:Boolean;") << QStringLiteral("_GOLABEL_:String;");
    generatedRows(3);
    if (!names.empty()) {
        out << QStringLiteral("label");
        generatedRows(1);
        // Chunks of 101 names; the chunk lines stand in reverse order below "label",
        // the first chunk (ending with ";") last.
        constexpr std::size_t chunk = 101;
        const std::size_t chunks = (names.size() + chunk - 1) / chunk;
        for (std::size_t c = chunks; c-- > 0;) {
            const std::size_t from = c * chunk, to = std::min(names.size(), (c + 1) * chunk);
            qsizetype size = 0;
            for (std::size_t j = from; j < to; ++j) {
                const NameEntry& e = names[j];
                size += 1 + (e.group < 0 ? e.text.size()
                                         : prefixTable[static_cast<std::size_t>(e.group)].first.size() + 1 +
                                               DecimalLength(e.number));
            }
            QString line;
            line.reserve(size);
            for (std::size_t j = from; j < to; ++j) {
                const NameEntry& e = names[j];
                if (j != from)
                    line.append(u',');
                if (e.group < 0) {
                    line.append(e.text);
                } else {
                    line.append(prefixTable[static_cast<std::size_t>(e.group)].first).append(u'_');
                    AppendDecimal(line, e.number);
                }
            }
            line.append(c == 0 ? u';' : u',');
            out << line;
            generatedRows(1);
        }
    }
    if (start < 0) {
        out << QStringLiteral("internalinit();") << block;
        blockRows();
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        out << lines.at(i);
        const bool text = !callLines[static_cast<std::size_t>(i)].isNull();
        row(static_cast<int32_t>(i), text || !Map ? -1 : shifts[static_cast<std::size_t>(i)]);
        if (text) {
            out << std::move(callLines[static_cast<std::size_t>(i)]);
            row(static_cast<int32_t>(i), -1);
        }
        if (i == start) {
            out << QStringLiteral("internalinit();") << block;
            blockRows();
        }
    }
    Lines = std::move(out);
    if (Map)
        *Map = std::move(map);
}

TScenarioPlace ScenarioPlaceOf(const TProgramLineMap& Map, const QStringList& Scenario, uint32_t Row, uint32_t Col)
{
    TScenarioPlace place;
    if (Row == 0 || Row > Map.Line.size()) {
        // Past the program's end (an unexpected end of file): the scenario's last line.
        if (Row > Map.Line.size() && !Scenario.isEmpty())
            place.Line = static_cast<int>(Scenario.size());
        return place;
    }
    const int32_t line = Map.Line[Row - 1];
    if (line < 0 || line >= Scenario.size())
        return place;
    place.Line = line + 1;
    const int32_t shift = Map.Shift[Row - 1];
    if (shift < 0 || Col == 0)
        return place;
    // The column counts bytes of UTF-8 from the row's start; the author counts characters.
    const QString& raw = Scenario.at(line);
    int column = 1;
    for (qsizetype at = 0; at < shift && at < raw.size(); ++at, ++column)
        if (raw.at(at).isHighSurrogate() && at + 1 < raw.size() && raw.at(at + 1).isLowSurrogate())
            ++at;
    qsizetype at = shift;
    for (uint32_t bytes = 0; at < raw.size() && bytes + 1 < Col; ++at, ++column) {
        const char16_t c = raw.at(at).unicode();
        if (QChar::isHighSurrogate(c) && at + 1 < raw.size() && QChar::isLowSurrogate(raw.at(at + 1).unicode())) {
            bytes += 4;
            ++at;
        } else {
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    place.Column = column;
    return place;
}

void ListUpVoices(const QStringList& Lines, QStringList& Voices)
{
    static const QRegularExpression re(QString::fromUtf8(SpeakerLinePattern()));
    // What follows the last closing bracket, read from there: the same as the whole
    // pattern's fourth group when the line matches, without its backtracking over the
    // text (the pattern's greedy groups end the text at the last closing bracket).
    static const QRegularExpression tail(QStringLiteral("\u300D\\s*\\:?([_a-zA-Z0-9\\.\\\\]*)"));
    for (const auto& line : Lines) {
        // Only a line with an opening bracket after its first character and a closing
        // one at least two further on can match: most lines (narration, statements)
        // are passed over.
        const qsizetype open = line.indexOf(u'\u300C', 1);
        const qsizetype close = open < 0 ? -1 : line.lastIndexOf(u'\u300D');
        if (open < 0 || close < open + 2)
            continue;
        // A line break inside (which the pattern's dot does not cross) takes the whole pattern.
        const bool plain = std::none_of(line.begin(), line.begin() + close, [](QChar c) {
            const char16_t u = c.unicode();
            return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
        });
        // The common form, the voice straight after the bracket (":name" or "name"), is read by hand.
        qsizetype at = close + 1;
        const char16_t next = at < line.size() ? line.at(at).unicode() : u' ';
        if (plain && next < 0x80 && next != u' ' && (next < 0x09 || next > 0x0D)) {
            if (next == u':')
                ++at;
            const qsizetype from = at;
            for (; at < line.size(); ++at) {
                const char16_t c = line.at(at).unicode();
                if (!(c == u'_' || c == u'.' || c == u'\\' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                      (c >= u'0' && c <= u'9')))
                    break;
            }
            if (at > from)
                Voices << line.mid(from, at - from);
            continue;
        }
        const auto m = plain ? tail.match(line, close, QRegularExpression::NormalMatch,
                                          QRegularExpression::AnchorAtOffsetMatchOption)
                             : re.match(line);
        const QString voice = m.hasMatch() ? m.captured(plain ? 1 : 4) : QString();
        if (!voice.isEmpty())
            Voices << voice;
    }
}

} // namespace vesk::player
