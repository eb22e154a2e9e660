// The executor of sync records (main thread) for the text group, and the idle
// refresh of the text window.
#include "player/play_thread.h"

#include "services/common/conversions.h"
#include "services/common/process_flags.h"
#include "services/common/safe_file.h"
#include "services/common/text_helpers.h"

#include <QScopeGuard>

#include <stdexcept>
#include <utility>

namespace vesk::player {

namespace {

// Refuses a text that is neither a Boolean word nor an integer, so a malformed record ends in an
// exception and isn't taken for false. ExecTextWindow reads the same kind of text but falls back
// to true.
bool ReadBoolOrThrow(const QString& s)
{
    bool v = false;
    if (!TryTextToBool(s, v))
        throw std::invalid_argument(("'" + s.toStdString() + "' is not a valid boolean value"));
    return v;
}

// An empty text is a valid "no value" and comes back as nullopt, which the caller can tell apart
// from 0. Any other text must parse as a number or the call throws.
std::optional<double> ReadFloatOrThrow(const QString& s)
{
    if (s.isEmpty())
        return std::nullopt;
    double v = 0;
    if (!TryStrToFloat(QStringView(s), v))
        throw std::invalid_argument(("'" + s.toStdString() + "' is not a valid floating point value"));
    return v;
}

// The lines as UTF-16LE text with a byte-order mark, LF after each line.
QByteArray Utf16Text(const QStringList& lines)
{
    QString text;
    for (const auto& l : lines)
        text += l + u'\n';
    // The length is given because these are raw bytes, not text to be measured or converted.
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text) {
        // Low byte first: U+3042 goes out as 42 30. A character beyond U+FFFF is already two
        // QChars, so its surrogate pair is written in order without special care.
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

} // namespace

// Gives an empty function unless a record that carries a place is being executed on the main
// thread. The thread test must stay ahead of the FExecuting tests, because MasterSync changes that
// pointer on the main thread without a lock.
TCommandPlace TPlayThread::CommandPlace()
{
    if (!FChannel || !FChannel->IsMainThread() || !FExecuting || !FExecuting->HasPlace || !PSCRIPT)
        return {};
    // The row is taken now, while the game function's run waits for its record;
    // the scenario's line is looked up only when it is told.
    uint32_t row = 0, col = 0;
    if (!PSCRIPT->PlaceOf(FExecuting->PlaceProc, FExecuting->PlacePos, row, col))
        return {};
    // Holds the player weakly, since the returned function may be kept for longer than the player
    // lives; it then yields an empty text.
    return [weak = weak_from_this(), row, col] {
        auto self = weak.lock();
        return self ? self->ScenarioPlace(row, col) : QString();
    };
}

// True means the record is done with, which also covers records dropped by the early returns, so
// their senders aren't left waiting. False can come only from ExecuteOther, which then owes a call
// to FinishLater.
bool TPlayThread::MasterSync(const TSyncData& Data, const std::function<void()>& FinishLater)
{
    // What this record fails to load is told at the line that sent it (records
    // sent from the main thread run inline, inside another's).
    const TSyncData* const outer = std::exchange(FExecuting, &Data);
    // Runs on every exit, including an exception from one of the readers above. Without it
    // FExecuting would go on pointing at a record that no longer exists.
    const auto restore = qScopeGuard([this, outer] { FExecuting = outer; });
    {
        // The lock covers the copy alone; the handlers below take FStateCS themselves where they
        // need it.
        std::lock_guard lock(FStateCS);
        FSyncDataCurrent = Data;
    }
    if (FTerminated)
        return true;
    // During a loading section text records still go through, while other requests are dropped and
    // count as finished.
    if (FLoadingSection && Data.Data0 != scText)
        return true;
    if (Data.Tag >= 0 || !FView) // media-player records have no player in this build
        return true;
    // Called before the record takes effect, and only for records that passed the tests above.
    if (OnRecordExecuted)
        OnRecordExecuted(Data);
    switch (Data.Data0) {
    case scText:
        ExecText(Data);
        return true;
    case scNextMarker:
        FView->SetNextMarkerVisible(ReadBoolOrThrow(Data.Data1));
        return true;
    case scTextWindow:
        ExecTextWindow(Data);
        return true;
    case scBackLogAdd:
        FView->BackLogAdd(Data.Data1);
        return true;
    case scBackLogTrim:
        // Removes at most one line per record. DrawString sends a trim after its add, so a log
        // that grew from 50 to 51 lines goes back to 50.
        if (FView->BackLogCount() >= 51)
            FView->BackLogDeleteFirst();
        return true;
    case scCompileProgress:
        ExecCompileProgress(Data);
        return true;
    case scTitle:
        FView->SetTitle(Data.Data1);
        if (FTextarea_Lines > 15)
            FTextarea_Lines = 15;
        return true;
    case scSaveList:
        // A null List leaves the file alone, whereas an empty list still writes a file holding
        // just the byte-order mark.
        if (Data.List) {
            QString error;
            // A failed write is reported, not thrown, and the record still completes.
            if (!AtomicWriteFile(Data.Data1, Utf16Text(*Data.List), &error))
                ReportWriteFailure(Data.Data1, error);
        }
        return true;
    case scNone:
        return true;
    default:
        return FView->ExecuteOther(Data, FinishLater);
    }
}

// Handles the three steps DrawString sends for a line: INIT, then NAME, then VALUE once or many
// times. Each step updates the save data and FText; an unknown action changes neither.
void TPlayThread::ExecText(const TSyncData& d)
{
    if (FTextarea_Lines > 15)
        FTextarea_Lines = 15;
    const QString action = d.Data2.toUpper();
    if (action == QStringLiteral("INIT")) {
        if (SkippingFlag) {
            FView->SetSpeakerText(QString());
            FView->SetMessageLabelText(QString());
        }
        WithSaveData([](TMemIniFile& ini) {
            ini.WriteString(QStringLiteral("Message"), QStringLiteral("Name"), QString());
            ini.WriteString(QStringLiteral("Message"), QStringLiteral("Value"), QString());
        });
        {
            std::lock_guard lock(FStateCS);
            FText.CURRENT_NAME.clear();
            FText.CURRENT_MESSAGE.clear();
        }
        FView->SetSpeakerText(QString());
        FView->SetMessageLabelText(QString());
    } else if (action == QStringLiteral("NAME")) {
        {
            std::lock_guard lock(FStateCS);
            FText.CURRENT_NAME = d.Data1;
            FText.CURRENT_ICON = d.Data1;
        }
        WithSaveData([&](TMemIniFile& ini) { ini.WriteString(QStringLiteral("Message"), QStringLiteral("Name"), d.Data1); });
        FView->SetSpeakerText(d.Data1);
        // Icons_Define (name=file lines) belongs to the item and icon functions;
        // until they define any, the view's defaults stand.
        QString file;
        {
            std::lock_guard lock(FStateCS);
            const QString key = d.Data1.isEmpty() ? QStringLiteral("_DEFAULT_") : d.Data1;
            // The search doesn't stop at a hit, so the last line for a name wins: "A=x.png"
            // followed by "A=y.png" gives y.png. Names are compared with case, and an empty name
            // looks up _DEFAULT_.
            for (const auto& line : FIconsDefine) {
                const auto eq = line.indexOf(u'=');
                if (eq >= 0 && line.left(eq) == key)
                    file = line.mid(eq + 1);
            }
            // Tests for null, not empty: a line "A=" yields an empty but non-null file, which
            // means "no icon" for A and keeps the _NotFound_ entry from applying.
            if (file.isNull() && !d.Data1.isEmpty())
                for (const auto& line : FIconsDefine)
                    if (line.startsWith(QStringLiteral("_NotFound_=")))
                        file = line.mid(11);
        }
        // Loads the icon only when the file changes, so consecutive lines by one speaker don't
        // load it again.
        if (file != FView->SpeakerIconFile()) {
            FView->SetSpeakerIconFile(file);
            FView->LoadSpeakerIcon(file);
        }
    } else if (action == QStringLiteral("VALUE")) {
        {
            std::lock_guard lock(FStateCS);
            FText.CURRENT_MESSAGE = d.Data1;
        }
        WithSaveData([&](TMemIniFile& ini) { ini.WriteString(QStringLiteral("Message"), QStringLiteral("Value"), d.Data1); });
        // Outside a background transition the label isn't touched here; ResyncText copies
        // CURRENT_MESSAGE to it on a later idle pass.
        if (FView->BackgroundTransitionRunning())
            FView->SetMessageLabelText(d.Data1);
    }
}

void TPlayThread::ExecTextWindow(const TSyncData& d)
{
    bool show = true;
    if (!TryTextToBool(d.Data1, show))
        show = true;
    // The mark has to be set first, because TextScreenVisibleInit decides from it what to show.
    FView->SetTextWindowMark(show ? QStringLiteral("SHOWING") : QString());
    TextScreenVisibleInit();
    // Saves the window's state after that call, not the requested one: with the novel view active
    // the text window is hidden even when the mark says SHOWING.
    const bool visible = FView->TextWindowVisible();
    WithSaveData([&](TMemIniFile& ini) { ini.WriteBool(QStringLiteral("System"), QStringLiteral("windowvisible"), visible); });
}

void TPlayThread::ExecCompileProgress(const TSyncData& d)
{
    // Both numbers are read before the view is touched, so a bad second number leaves the display
    // as it was.
    const auto value = ReadFloatOrThrow(d.Data1);
    const auto max = ReadFloatOrThrow(d.Data2);
    FView->SetCompileProgress(value, max, d.Data3);
}

// Brings the text window and the novel view in line with the mark. The active one follows it and
// the other is hidden, and a setter is called only where the state differs.
void TPlayThread::TextScreenVisibleInit()
{
    if (!FView)
        return;
    const bool showing = FView->TextWindowMark() == QStringLiteral("SHOWING");
    if (FView->NovelViewActive()) {
        if (FView->NovelViewVisible() != showing)
            FView->SetNovelViewVisible(showing);
        if (FView->TextWindowVisible())
            FView->SetTextWindowVisible(false);
    } else {
        if (FView->TextWindowVisible() != showing)
            FView->SetTextWindowVisible(showing);
        if (FView->NovelViewVisible())
            FView->SetNovelViewVisible(false);
    }
    // GAME_ECHO tests this copy to decide whether to reopen the window, without asking the view.
    FTextWindowShown = FView->TextWindowVisible();
}

// `message` is the part typed so far and `length` the size of the whole line. With 2 of 3
// characters typed the text stays open; at 3 of 3 the closing bracket (for a named speaker) and
// the triangle are added.
QString NovelViewTextOf(const QString& backBuffer, const QString& name, const QString& message, int length)
{
    const bool complete = length == message.size();
    const QString shown = JpPeriodCutter(!name.isEmpty(), message);
    QString out = backBuffer;
    if (name.isEmpty()) {
        out += QChar(0x3000) + shown;
        if (complete)
            out += QStringLiteral(" \u25BD");
    } else {
        out += QStringLiteral("\u3000\u300C") + shown;
        if (complete)
            out += QStringLiteral("\u300D \u25BD");
    }
    return out;
}

// Returns false when less than 30 ms have passed since the last refresh and nothing was done.
// Skipping lifts that limit.
bool TPlayThread::IdleProc()
{
    if (!FView)
        return true;
    if (FIdleTimeChecker.elapsed() < 30 && !SkippingFlag)
        return false;
    try {
        if (FView->NextMarkerVisible()) {
            // Restarts the clock when the marker has just appeared, so its first step comes a full
            // 70 ms later.
            if (!FMarkerRunning) {
                FMarkerRunning = true;
                FNextStarTimeChecker.restart();
            }
            if (FNextStarTimeChecker.elapsed() >= 70) {
                FView->StepNextMarker();
                FNextStarTimeChecker.restart();
            }
        } else {
            FMarkerRunning = false;
        }
    } catch (...) {
    }
    ResyncText();
    // Restarted after the work, so the 30 ms count from the end of a refresh.
    FIdleTimeChecker.restart();
    return true;
}

void TPlayThread::ResyncText()
{
    if (!FView)
        return;
    if (FEnterTale && (FView->TextWindowVisible() || FView->NovelViewVisible()) && !ClosingFlag) {
        // Name, message and length are taken together, as the completeness test in NovelViewTextOf
        // depends on length and message belonging to the same line.
        const TTextState t = TextState();
        if (FView->TextWindowVisible() && !CRC32EQ(t.CURRENT_MESSAGE, FView->MessageLabelText()))
            FView->SetMessageLabelText(t.CURRENT_MESSAGE);
        const QString novel = NovelViewTextOf(t.TEXT_BACKBUFFER, t.CURRENT_NAME, t.CURRENT_MESSAGE, t.MESSAGE_LENGTH);
        TextScreenVisibleInit();
        // NEXT_TEXT holds what the novel view contained after the previous pass, so an unchanged
        // text isn't set again.
        if (FView->NovelViewVisible() && !CRC32EQ(novel, t.NEXT_TEXT))
            FView->SetNovelViewText(novel);
        std::lock_guard lock(FStateCS);
        FText.NEXT_TEXT = FView->NovelViewText();
    }
}

} // namespace vesk::player
