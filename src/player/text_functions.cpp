// The text game functions: "echo" with its typed output, back-log lines and
// the wait for the player's advance, and the inline replacements.
#include "player/play_thread.h"
#include "player/precompiler.h"

#include "script/runtime/values/ps_utils.h"
#include "services/common/conversions.h"
#include "services/common/process_flags.h"
#include "services/common/text_helpers.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <thread>

namespace vesk::player {

namespace {

// Built once, on the first call, and only read afterwards. Keys are case-sensitive: "dagger" and
// "Dagger" are different characters.
const QHash<QString, QString>& NamedCharacters()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        // The position is the code: entry n stands for U+00A0 + n, so "copy" at index 9 becomes
        // U+00A9. Moving a name shifts those after it, and the assertion below checks only the
        // count.
        static const char* latin1[] = {
            "nbsp", "iexcl", "cent", "pound", "curren", "yen", "brvbar", "sect", "uml", "copy", "ordf", "laquo",
            "not", "shy", "reg", "macr", "deg", "plusmn", "sup2", "sup3", "acute", "micro", "para", "middot",
            "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",
            "Atilde", "Auml", "Aring", "AElig", "Ccedil", "Egrave", "Eacute", "Ecirc", "Euml", "Igrave", "Iacute",
            "Icirc", "Iuml", "ETH", "Ntilde", "Ograve", "Oacute", "Ocirc", "Otilde", "Ouml", "times", "Oslash",
            "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute", "THORN", "szlig", "agrave", "aacute", "acirc", "atilde",
            "auml", "aring", "aelig", "ccedil", "egrave", "eacute", "ecirc", "euml", "igrave", "iacute", "icirc",
            "iuml", "eth", "ntilde", "ograve", "oacute", "ocirc", "otilde", "ouml", "divide", "oslash", "ugrave",
            "uacute", "ucirc", "uuml", "yacute", "thorn", "yuml"};
        static_assert(std::size(latin1) == 96);
        for (int n = 0; n < 96; ++n)
            t.insert(QString::fromLatin1(latin1[n]), QString(QChar(char16_t(0xA0 + n))));
        // Must follow the loop, since this insert replaces the U+00A0 entry with a plain space.
        t.insert(QStringLiteral("nbsp"), QStringLiteral(" "));
        static const std::pair<const char*, char16_t> others[] = {
            {"oplus", 0x2295}, {"otimes", 0x2297}, {"perp", 0x22A5}, {"sdot", 0x22C5}, {"lceil", 0x2308},
            {"rceil", 0x2309}, {"lfloor", 0x230A}, {"rfloor", 0x230B}, {"lang", 0x27E8}, {"rang", 0x27E9},
            {"loz", 0x25CA}, {"spades", 0x2660}, {"clubs", 0x2663}, {"hearts", 0x2665}, {"diams", 0x2666},
            {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"sbquo", 0x201A},
            {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bdquo", 0x201E}, {"dagger", 0x2020}, {"Dagger", 0x2021},
            {"permil", 0x2030}, {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"euro", 0x20AC}, {"hearts2", 0x2661},
            {"spades2", 0x2664}, {"clubs2", 0x2667}, {"hotspring", 0x2668}, {"quarternote", 0x2669},
            {"eighthnote", 0x266A}, {"hitchednotes1", 0x266B}, {"hitchednotes2", 0x266C}, {"flat", 0x266D},
            {"natural", 0x266E}, {"sharp", 0x266F}, {"hbar", 0x2015}};
        static_assert(std::size(others) == 41);
        for (const auto& [name, c] : others)
            t.insert(QString::fromLatin1(name), QString(QChar(c)));
        return t;
    }();
    return table;
}

// Replaces every match of `re` in `s` by `fn(match)`.
template <typename F>
QString ReplaceMatches(const QString& s, const QRegularExpression& re, F&& fn)
{
    // Matches are found in the source, never in the output, so inserted text isn't scanned again
    // in the same pass. `last` marks the end of the previous match, and without a match the tail
    // copy returns the whole text.
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(s).mid(last, m.capturedStart() - last);
        out += fn(m);
        last = m.capturedEnd();
    }
    out += QStringView(s).mid(last);
    return out;
}

// Turns a speed into milliseconds: 0.04 gives 25. Speeds within 1e-12 of zero take `zeroValue` in
// place of a division, and halves round to even, so 0.4 (2.5) gives 2.
int IntervalOf(double speed, int zeroValue)
{
    if (std::fabs(speed) <= 1e-12)
        return zeroValue;
    return static_cast<int>(RoundHalfEven(1.0 / speed));
}

} // namespace

// The name table is tried first, then the name is read as a hexadecimal code: "&:25BD;" gives
// U+25BD. A name that is neither, or is longer than 8 characters, becomes a space.
QString TPlayThread::_GAME_REPLACE_CHAR(const QRegularExpressionMatch& match) const
{
    const QString name = match.captured(1);
    const auto& table = NamedCharacters();
    if (auto it = table.constFind(name); it != table.constEnd())
        return *it;
    bool ok = false;
    uint value = name.toUInt(&ok, 16);
    if (!ok || name.size() > 8)
        value = 32;
    return QString(QChar(char16_t(value & 0xFFFF)));
}

QString TPlayThread::_GAME_REPLACE_VAR(const QRegularExpressionMatch& match) const
{
    using namespace vesk::ps;
    const QString name = match.captured(1);
    const IScriptHost& host = *PSCRIPT;
    // Walks the script's globals and takes the first whose name matches without regard to case.
    // Its declared type, not the variant's, decides how the value is written.
    for (int i = 0; i < host.GlobalVarCount(); ++i) {
        if (QString::fromUtf8(host.GlobalVarName(i)).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const QVariant v = host.GetGlobalVar(i);
        switch (host.GlobalVarType(i)) {
        case btU8: case btU16: case btU32:
            return QString::number(v.toULongLong());
        case btS8: case btS16: case btS32:
            return QString::number(v.toLongLong());
        case btSingle: case btDouble: case btExtended:
            return FloatToQStr(v.toDouble());
        case btString: case btUnicodeString:
            return v.toString();
        default:
            return QString(); // no text for other types
        }
    }
    return QString(); // an unknown name leaves no text behind
}

// Carries one line from start to finish: it drops old clicks, fills in the references, lets
// DrawString type the text, then waits for a click or, when skipping, for a timed pause. It
// sleeps, so it must not run on the main thread.
void TPlayThread::GAME_ECHO(const QString& s)
{
    static const QRegularExpression charRef(QStringLiteral("\\&\\:([A-Za-z0-9]+);"));
    static const QRegularExpression varRef(QStringLiteral("\\$\\:([_\\-A-Za-z0-9]+);"));
    static const QRegularExpression lineRe(QString::fromUtf8(SpeakerLinePattern()));
    try {
        // Event and flag are cleared together, or a click left from the previous line would
        // advance this one.
        NextFlag.ResetEvent();
        bNextFlag = false;
        if (AutoMsgWinFlag && !FTextWindowShown) {
            Sync(scTextWindow, QStringLiteral("-1"));
            // The window this line reopens is free again, even after closemsgwin('LOCK').
            if (OnTextWindowReopened)
                OnTextWindowReopened();
        }
        Sync(scNextMarker, QStringLiteral("0"));
        Sync(scSound, QStringLiteral("VOICE"), QString(), QStringLiteral("STOP"));

        // Character references go first, so one that yields "$" can complete a variable reference:
        // "&:24;:x;" becomes "$:x;" and is then replaced. A variable's value isn't searched for
        // character references.
        QString text = ReplaceMatches(s, charRef, [this](const QRegularExpressionMatch& m) { return _GAME_REPLACE_CHAR(m); });
        text = ReplaceMatches(text, varRef, [this](const QRegularExpressionMatch& m) { return _GAME_REPLACE_VAR(m); });

        bool r;
        const auto m = lineRe.match(text);
        if (m.hasMatch()) {
            // The voice is started before DrawString, so it plays while the text is being typed.
            const QString voice = m.captured(4);
            if (!voice.isEmpty()) {
                // Before the record: the voice is in memory when the main thread plays it.
                if (VoicePrefetch && !(MuteOfVoice && MuteOfVoice()) && !SkippingFlag)
                    VoicePrefetch(voice);
                Sync(scSound, QStringLiteral("VOICE"), voice, QStringLiteral("PLAY"));
            }
            if (FView)
                PostToMain([self = shared_from_this()] { self->FView->Energy_Change(2, 0, 0); });
            r = DrawString(m.captured(1), m.captured(2));
            if (FView)
                PostToMain([self = shared_from_this()] { self->FView->Energy_Change(3, 0, 0); });
        } else {
            r = DrawString(QString(), text);
        }
        if (!SkippingFlag)
            Sync(scNextMarker, QStringLiteral("-1"));

        // A click that sets bNextFlag during typing moves on at once. FALLEchoOperation also cuts
        // the typing short, but still waits here with the full text on screen.
        bool wait = (r && !SkippingFlag && !bNextFlag) || FALLEchoOperation;
        if (wait && !MessageWaiting()) {
            // A requested restart is taken here; a request withdrawn meanwhile
            // leaves the run going. Everything else that ends the wait ends the run.
            if (RestartRequested() || RestartTaken())
                TakeRestart();
            else if (PSCRIPT && PSCRIPT->Running() && FRestartRequest == kRestartNone &&
                     (ClosingFlag || FTerminated || FLoadingSection))
                PSCRIPT->Stop();
            return;
        }
        const int interval = IntervalOf(FAutoSkipSpeed, 25000);
        if (SkippingFlag) {
            // Both waits give way to a requested load or reset within a step:
            // at the slowest pacing a line takes 10 s, and the voice up to 50 s.
            auto released = [this] {
                return ClosingFlag || FTerminated || bNextFlag || FLoadingSection || RestartRequested();
            };
            // At most 5000 steps of 10 ms, or 50 s, for the voice to end; FSkipAbortByCallBack
            // cuts only this wait short, not the pacing after it.
            if (FSetVoice)
                for (int i = 0; i < 5000; ++i) {
                    if (released() || FSkipAbortByCallBack)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            // Walked in steps of 10 ms so that a release is noticed quickly: an interval of 50
            // makes five steps, and one below 10 makes none.
            for (int i = 0; i < interval / 10; ++i) {
                if (released())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // The skipping path doesn't go through MessageWaiting, so a restart requested during
            // its pauses is taken here.
            if (RestartRequested())
                TakeRestart();
        }
        FSkipAbortByCallBack = false;
        FSetVoice = false;
        FALLEchoOperation = false;
        // MessageWaiting consumes the click it waited for, so this short pause is for a flag set
        // during typing or skipping.
        if (bNextFlag)
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
    } catch (const std::exception& e) {
        // An exception ends this line, not the script. The message is copied because `e` is gone
        // by the time the main thread logs it.
        const QString msg = QString::fromUtf8(e.what());
        PostToMain([self = shared_from_this(), msg] {
            if (self->FView)
                self->FView->LogTrace(msg, false);
        });
    }
}

// Moves the previous line into the back buffer, then types the new one. Returns false only when
// the typing was cut short, and true when it ran to its end or never began because of a click or
// closing.
bool TPlayThread::DrawString(const QString& name, const QString& text)
{
    {
        // This scope must end before the first Sync: MasterSync takes the same lock on the main
        // thread, so sending while holding it could leave both sides waiting.
        std::lock_guard lock(FStateCS);
        const QStringList lines = FText.TEXT_BACKBUFFER.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        const int memoWidth = FMemoWidth.load();
        // Estimates the characters per row: (630 - 30) / 20 gives about 30, so a line of 45 counts
        // as 2 rows. The tiny addend prevents division by zero; a zero width then yields a huge
        // value, which the range test below rejects, and no rows are counted.
        const float perLine = static_cast<float>((memoWidth - 30) / (double(FTextarea_Width.load()) + 0.000001));
        int count = 0;
        if (perLine > 0 && perLine < 1000)
            for (const auto& l : lines)
                count += static_cast<int>(std::ceil(l.size() / perLine));
        // With FTextarea_Lines at 15 the limit is about 7.9, so eight rows start a new page. The
        // NEXT_ fields are cleared too, or the previous line would be carried over onto it.
        if (count > FTextarea_Lines / 1.9) {
            FText.TEXT_BACKBUFFER.clear();
            FText.NEXT_NAME.clear();
            FText.NEXT_MESSAGE.clear();
        }
        FText.NEXT_MESSAGE = JpPeriodCutter(!FText.NEXT_NAME.isEmpty(), FText.NEXT_MESSAGE);
        if (!FText.NEXT_MESSAGE.isEmpty()) {
            if (!FText.NEXT_NAME.isEmpty())
                FText.TEXT_BACKBUFFER += QStringLiteral("\u3000\u300C") + FText.NEXT_MESSAGE + QStringLiteral("\u300D");
            else
                FText.TEXT_BACKBUFFER += QStringLiteral("\u3000") + FText.NEXT_MESSAGE;
            // The same separator the split above relies on to count rows.
            FText.TEXT_BACKBUFFER += QStringLiteral("\r\n");
        }
    }
    // INIT has to precede NAME, because it clears CURRENT_NAME along with the message.
    Sync(scText, QString(), QStringLiteral("INIT"));
    Sync(scText, name, QStringLiteral("NAME"));
    {
        std::lock_guard lock(FStateCS);
        // Set before the first VALUE, so NovelViewTextOf can tell a partly typed line from a
        // complete one.
        FText.MESSAGE_LENGTH = static_cast<int>(text.size());
    }
    const double speed = FDrawTextSpeed;
    const bool instant = std::fabs(speed) <= 1e-12;
    const int delay = instant ? 1 : IntervalOf(speed, 1);

    // The whole line is logged before typing starts, so cutting the typing short doesn't shorten
    // the log entry. A tab separates the name from the text.
    Sync(scBackLogAdd, name.isEmpty() ? text : name + u'\t' + text);
    Sync(scBackLogTrim);

    // Saves what ExecText stored in CURRENT_ for the next call, which moves it to the back buffer.
    // It must therefore come after the last VALUE record.
    auto keepLine = [this] {
        std::lock_guard lock(FStateCS);
        FText.NEXT_NAME = FText.CURRENT_NAME;
        FText.NEXT_MESSAGE = FText.CURRENT_MESSAGE;
    };
    if (bNextFlag || ClosingFlag) {
        keepLine();
        return true;
    }
    if (instant || SkippingFlag) {
        Sync(scText, text, QStringLiteral("VALUE"));
    } else {
        QString typed;
        // Each record carries all the text so far ("a", "ab", "abc"), so every one of them is
        // complete in itself. Once skipping starts the loop goes on without the delay.
        for (QChar c : text) {
            typed += c;
            Sync(scText, typed, QStringLiteral("VALUE"));
            if (SkippingFlag)
                continue;
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < delay) {
                if (bNextFlag || ClosingFlag || FALLEchoOperation) {
                    // Sends the full text before leaving, so a line that was cut short is still
                    // shown and kept whole.
                    Sync(scText, text, QStringLiteral("VALUE"));
                    keepLine();
                    return false;
                }
                // Sleeps 1 to 5 ms at a time, so a click is noticed soon even with a long delay.
                // The lower bound covers a delay that ran out between the loop test and this line.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<qint64>(delay - t.elapsed(), 1, 5)));
            }
        }
    }
    keepLine();
    _DrawSpeedZeroTempRecover();
    return true;
}

// Returns true when the player advanced and false when something else ended the wait; GAME_ECHO
// then decides between a restart and stopping the script.
bool TPlayThread::MessageWaiting()
{
    FEchoWaiting = true;
    bool advanced = false;
    // Sleeps on the event: a click sets it, and closing, stop, a restart or a
    // loading section wake it to test the abort predicate (a waiting line costs
    // no wake-ups). Only a loading section entered during the wait releases it:
    // a run restarted by a restore reaches its first line while the restore
    // still holds the section, and must wait there rather than end the game.
    const bool loadingAtStart = FLoadingSection;
    auto released = [&] { return bNextFlag || ShouldAbortWait() || (FLoadingSection && !loadingAtStart); };
    // WaitUntil also comes back when its time limit runs out; with no click and no reason to stop,
    // the wait simply begins again.
    for (;;) {
        if (NextFlag.WaitUntil(released, kWaitBackstopMs) || bNextFlag) {
            advanced = true;
            break;
        }
        if (ShouldAbortWait() || (FLoadingSection && !loadingAtStart))
            break;
    }
    // The click is used up here, so it can't advance the next line as well.
    NextFlag.ResetEvent();
    bNextFlag = false;
    FEchoWaiting = false;
    return advanced;
}

void TPlayThread::_ShowInform(const QString& Value)
{
    // Both records are sent before the lock is taken, because MasterSync needs FStateCS to carry
    // them out.
    Sync(scInform, Value);
    Sync(scBackLogAdd, QStringLiteral("\u25C7") + Value);
    std::lock_guard lock(FStateCS);
    FGameInfo = Value;
}

} // namespace vesk::player
