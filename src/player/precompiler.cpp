#include "player/precompiler.h"

#include <algorithm>

#include "base/pages_ahead.h"
#include "base/utf.h"
#include "services/common/conversions.h"
#include "services/common/crc32.h"
#include "services/common/text_helpers.h"

#include <QHash>
#include <QRegularExpression>

#include <cstring>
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

bool IsKeywordLine(QStringView stripped)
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

} // namespace

const char* SpeakerLinePattern()
{
    return "^(.+)\u300C(.+)\u300D(\\s*)\\:?([_a-zA-Z0-9\\.\\\\]*)";
}

QString LabelPrefix(const QString& labelName)
{
    return QStringLiteral("L") + IntToHexQ(StringCRC32(QStringView(labelName), kCrcInitial), 8);
}

namespace {

// What the walk decided for one scenario line.
enum class LineKind : uint8_t {
    Keep, // written as it is (an empty line, a "//" comment)
    Code, // a code line without its first character: the text between From and To
    Text  // a label row and a call row, named by Group and Number
};
struct LinePlan {
    LineKind Kind = LineKind::Keep;
    int32_t From = 0, To = 0;
    int Group = -1, Number = 0;
};

// The walk's result: every scenario line's plan, the declared names and the prefix groups.
struct Translation {
    std::vector<LinePlan> Plan;
    std::vector<NameEntry> Names;
    // Prefix and highest number, in the order first met. A prefix is current for
    // one unbroken run of lines (the walk meets each written label once), so
    // the table is only ever appended to.
    std::vector<std::pair<QString, int>> PrefixTable;
    // With a map: each prefix group's text lines by number, and each code line's shift.
    std::vector<std::vector<int32_t>> GroupLines;
    std::vector<int32_t> Shifts;
    qsizetype BeginIndex = -1, MarkerIndex = -1;
};

// Nothing is written here: each line's fate is recorded, and the program is
// written in one pass by Assemble into whatever form the caller wants.
Translation Walk(const QStringList& Lines, bool withMap)
{
    static const QRegularExpression writtenLabel(QStringLiteral("^\\s*([0-9A-Za-z_]+):$"));
    Translation t;
    const auto lines = static_cast<std::size_t>(Lines.size());
    // A long story's tables are megabytes of fresh memory: their pages come in by the call.
    t.Plan.reserve(lines);
    PagesIn(t.Plan.data(), lines * sizeof(LinePlan));
    t.Plan.resize(lines);
    t.Names.reserve(lines);
    TPagesAhead namesAhead;
    auto addName = [&](NameEntry e) {
        t.Names.push_back(std::move(e));
        namesAhead.Keep(reinterpret_cast<const char*>(t.Names.data()), t.Names.size() * sizeof(NameEntry),
                        t.Names.capacity() * sizeof(NameEntry));
    };
    if (withMap)
        t.Shifts.assign(static_cast<std::size_t>(Lines.size()), 0);
    QString prefix = QStringLiteral("AL");
    int group = -1; // the current prefix's place in the table, once it has a text line
    int n = 1;
    QHash<QString, qsizetype> seen; // name or prefix -> the line that claimed it

    // The walk runs upward: the line that claimed a name first is the later one in the file.
    auto claim = [&](const QString& key, const QString& shown, qsizetype i) {
        if (const auto it = seen.constFind(key); it != seen.constEnd())
            throw EPreCompilerError("Duplicates not allowed: " + shown.toStdString(), it.value(), i);
        seen.insert(key, i);
    };

    for (qsizetype i = Lines.size() - 1; i >= 0; --i) {
        const QString& raw = Lines.at(i);
        LinePlan& plan = t.Plan[static_cast<std::size_t>(i)];
        if (raw.isEmpty())
            continue;
        if (IsCodeLine(raw)) {
            // The line without its first character, trimmed of characters up to U+0020.
            const qsizetype from = 1 + LeadingControls(raw, 1);
            qsizetype to = raw.size();
            while (to > from && raw.at(to - 1).unicode() <= 0x20)
                --to;
            const QStringView stripped = QStringView(raw).sliced(from, to - from);
            if (withMap)
                t.Shifts[static_cast<std::size_t>(i)] = static_cast<int32_t>(from);
            plan.Kind = LineKind::Code;
            plan.From = static_cast<int32_t>(from);
            plan.To = static_cast<int32_t>(to);
            if (IsKeywordLine(stripped)) {
                if (stripped == u"begin")
                    t.BeginIndex = i;
            } else if (stripped.contains(u"SCRIPT_BEGIN:")) {
                claim(QStringLiteral("SCRIPT_BEGIN"), QStringLiteral("SCRIPT_BEGIN"), i);
                t.MarkerIndex = i;
                addName({QStringLiteral("SCRIPT_BEGIN"), -1, 0, false, static_cast<int32_t>(i)});
            } else if (const auto m = writtenLabel.match(stripped); m.hasMatch()) {
                const QString label = m.captured(1);
                prefix = LabelPrefix(label);
                claim(prefix, label, i);
                addName({label, -1, 0, true, static_cast<int32_t>(i)});
                group = -1;
                n = 1;
            }
            continue;
        }
        if (raw.startsWith(QStringLiteral("//")))
            continue;
        if (group < 0) {
            group = static_cast<int>(t.PrefixTable.size());
            t.PrefixTable.emplace_back(prefix, n);
            if (withMap)
                t.GroupLines.emplace_back();
        }
        t.PrefixTable[static_cast<std::size_t>(group)].second = n;
        addName({QString(), group, n, false, static_cast<int32_t>(i)});
        if (withMap)
            t.GroupLines[static_cast<std::size_t>(group)].push_back(static_cast<int32_t>(i));
        plan.Kind = LineKind::Text;
        plan.Group = group;
        plan.Number = n;
        ++n;
    }
    return t;
}

// Rows of the program as a list of strings (an entry may hold several rows: the
// dispatch block is one entry).
class TListSink {
public:
    explicit TListSink(qsizetype rows) { FOut.reserve(rows); }
    void Put(QStringView s) { FRow.append(s); }
    void Put(char16_t c) { FRow.append(QChar(c)); }
    void PutNumber(int value) { AppendDecimal(FRow, value); }
    void EndRow() { FOut.append(std::exchange(FRow, QString())); }
    QStringList Take() { return std::move(FOut); }

private:
    QStringList FOut;
    QString FRow;
};

// Rows of the program as the compiler reads them: one UTF-8 text, each row ended
// by a line feed. The room asked for is an upper bound; what is never written is
// never touched.
class TUtf8Sink {
public:
    explicit TUtf8Sink(std::size_t bound) { FOut.reserve(bound); }
    void Put(QStringView s)
    {
        // Most rows are ASCII, narrowed eight units a step; from a row's first other
        // character on it is converted as QString::toUtf8 does.
        const auto n = static_cast<std::size_t>(s.size());
        const char16_t* u = s.utf16();
        const std::size_t at = FOut.size();
        FOut.resize(at + n);
        FAhead.Keep(FOut.data(), FOut.size(), FOut.capacity()); // the dispatch block is one long row
        char* d = FOut.data() + at;
        std::size_t i = 0;
        while (i + 8 <= n && utf::NarrowAscii8(u + i, d + i))
            i += 8;
        for (; i < n && u[i] < 0x80; ++i)
            d[i] = static_cast<char>(u[i]);
        if (i == n)
            return;
        // The rest from the first other character (no pair is split there).
        FOut.resize(at + i);
        const QByteArray bytes = s.sliced(static_cast<qsizetype>(i)).toUtf8();
        FOut.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    void Put(char16_t c) { FOut += static_cast<char>(c); } // ASCII punctuation only
    void PutNumber(int value)
    {
        char digits[12];
        int i = 12;
        auto v = static_cast<unsigned>(value);
        do {
            digits[--i] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        FOut.append(digits + i, static_cast<std::size_t>(12 - i));
    }
    void EndRow() { FOut += '\n'; }
    std::string Take() { return std::move(FOut); }

private:
    std::string FOut;
    TPagesAhead FAhead;
};

// Writes the program the walk planned, row by row, into the sink.
template <class Sink>
void Assemble(const QStringList& Lines, const Translation& t, Sink& out, TProgramLineMap* Map)
{
    const auto& names = t.Names;
    const auto& prefixTable = t.PrefixTable;
    const QStringView br(kLineBreak);
    constexpr QStringView passOpen(u"passlabel('"), passClose(u"'); echo('"), echoClose(u"');");
    constexpr QStringView headL(u"if (Copy(_GOLABEL_,1,9) = '"), headAL(u"if (Copy(_GOLABEL_,1,2) = '"),
        headClose(u"') then begin"), gotoOpen(u"  if (_GOLABEL_ = '"), gotoMid(u"') then goto "), end(u"end;"),
        writtenOpen(u"if (_GOLABEL_ = '");
    // The dispatch block is one entry of many rows.
    auto block = [&] {
        for (const auto& [p, highest] : prefixTable) {
            out.Put(QStringView(p) == u"AL" ? headAL : headL);
            out.Put(p);
            out.Put(headClose);
            out.Put(br);
            for (int k = 1; k <= highest; ++k) {
                out.Put(gotoOpen);
                out.Put(p);
                out.Put(u'_');
                out.PutNumber(k);
                out.Put(gotoMid);
                out.Put(p);
                out.Put(u'_');
                out.PutNumber(k);
                out.Put(u';');
                out.Put(br);
            }
            out.Put(end);
            out.Put(br);
        }
        for (const auto& e : names)
            if (e.written) {
                out.Put(writtenOpen);
                out.Put(e.text);
                out.Put(gotoMid);
                out.Put(e.text);
                out.Put(u';');
                out.Put(br);
            }
        out.EndRow();
    };
    auto row = [&](QStringView text) {
        out.Put(text);
        out.EndRow();
    };

    const qsizetype start = std::max(t.BeginIndex, t.MarkerIndex);
    TProgramLineMap map;
    if (Map) {
        // Room for every row up front (a text line makes two rows and a goto row of the
        // block; the rest are few), its pages brought in by one call each.
        const std::size_t rows = 16 + 2 * static_cast<std::size_t>(Lines.size()) + names.size() + names.size() / 101 +
                                 2 * prefixTable.size();
        map.Line.reserve(rows);
        map.Shift.reserve(rows);
        PagesIn(map.Line.data(), rows * sizeof(int32_t));
        PagesIn(map.Shift.data(), rows * sizeof(int32_t));
    }
    // Rows that come from no scenario line: the header, the declarations, the block's frame.
    auto generatedRows = [&](std::size_t n) {
        if (Map) {
            map.Line.insert(map.Line.end(), n, -1);
            map.Shift.insert(map.Shift.end(), n, -1);
        }
    };
    auto mapRow = [&](int32_t line, int32_t shift) {
        if (Map) {
            map.Line.push_back(line);
            map.Shift.push_back(shift);
        }
    };
    // Each goto row of the block is the line of the label it jumps to.
    auto blockRows = [&] {
        if (!Map)
            return;
        generatedRows(1); // "internalinit();"
        for (std::size_t g = 0; g < prefixTable.size(); ++g) {
            generatedRows(1);
            for (const int32_t line : t.GroupLines[g])
                mapRow(line, -1);
            generatedRows(1);
        }
        for (const auto& e : names)
            if (e.written)
                mapRow(e.line, -1);
        generatedRows(1); // the block ends with a line break of its own
    };
    auto dispatch = [&] {
        row(u"internalinit();");
        block();
        blockRows();
    };
    row(u"var");
    row(u"_CGACCEPT_:Boolean;");
    row(u"_GOLABEL_:String;");
    generatedRows(3);
    if (!names.empty()) {
        row(u"label");
        generatedRows(1);
        // Chunks of 101 names; the chunk lines stand in reverse order below "label",
        // the first chunk (ending with ";") last.
        constexpr std::size_t chunk = 101;
        const std::size_t chunks = (names.size() + chunk - 1) / chunk;
        for (std::size_t c = chunks; c-- > 0;) {
            const std::size_t from = c * chunk, to = std::min(names.size(), (c + 1) * chunk);
            for (std::size_t j = from; j < to; ++j) {
                const NameEntry& e = names[j];
                if (j != from)
                    out.Put(u',');
                if (e.group < 0) {
                    out.Put(e.text);
                } else {
                    out.Put(prefixTable[static_cast<std::size_t>(e.group)].first);
                    out.Put(u'_');
                    out.PutNumber(e.number);
                }
            }
            out.Put(c == 0 ? u';' : u',');
            out.EndRow();
            generatedRows(1);
        }
    }
    if (start < 0)
        dispatch();
    for (qsizetype i = 0; i < Lines.size(); ++i) {
        const QString& raw = Lines.at(i);
        const LinePlan& plan = t.Plan[static_cast<std::size_t>(i)];
        switch (plan.Kind) {
        case LineKind::Keep:
            row(raw);
            mapRow(static_cast<int32_t>(i), Map ? t.Shifts[static_cast<std::size_t>(i)] : -1);
            break;
        case LineKind::Code:
            row(QStringView(raw).sliced(plan.From, plan.To - plan.From));
            mapRow(static_cast<int32_t>(i), Map ? t.Shifts[static_cast<std::size_t>(i)] : -1);
            break;
        case LineKind::Text: {
            const QString& p = prefixTable[static_cast<std::size_t>(plan.Group)].first;
            out.Put(p);
            out.Put(u'_');
            out.PutNumber(plan.Number);
            out.Put(u':');
            out.EndRow();
            mapRow(static_cast<int32_t>(i), -1);
            out.Put(passOpen);
            out.Put(p);
            out.Put(u'_');
            out.PutNumber(plan.Number);
            out.Put(passClose);
            // The line's quotes are doubled inside the quoted text.
            const QStringView text(raw);
            qsizetype from = 0;
            for (qsizetype q; (q = text.indexOf(u'\'', from)) >= 0; from = q + 1) {
                out.Put(text.sliced(from, q + 1 - from));
                out.Put(u'\'');
            }
            out.Put(text.sliced(from));
            out.Put(echoClose);
            out.EndRow();
            mapRow(static_cast<int32_t>(i), -1);
            break;
        }
        }
        if (i == start)
            dispatch();
    }
    if (Map)
        *Map = std::move(map);
}

} // namespace

void PreCompiler(QStringList& Lines, TProgramLineMap* Map)
{
    const Translation t = Walk(Lines, Map != nullptr);
    TListSink out(Lines.size() + static_cast<qsizetype>(t.Names.size()) + 8);
    Assemble(Lines, t, out, Map);
    Lines = out.Take();
}

std::string PreCompilerText(const QStringList& Lines, TProgramLineMap* Map)
{
    const Translation t = Walk(Lines, Map != nullptr);
    // An upper bound of the text: a scenario line is at most 3 bytes of UTF-8 a unit
    // and stands twice in a text line's rows (its quotes doubled); names are ASCII.
    constexpr std::size_t rowFrame = 64; // the call row's frame, a label row, line feeds
    std::size_t bound = 256;
    for (const QString& l : Lines)
        bound += 6 * static_cast<std::size_t>(l.size()) + rowFrame;
    for (const auto& e : t.Names)
        bound += 2 * static_cast<std::size_t>(e.text.size()) + rowFrame;
    for (const auto& [p, highest] : t.PrefixTable)
        bound += rowFrame + static_cast<std::size_t>(highest) * (2 * static_cast<std::size_t>(p.size()) + rowFrame);
    TUtf8Sink out(bound);
    Assemble(Lines, t, out, Map);
    return out.Take();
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
