// The game functions of the scenario language (script thread) other than the
// text function "echo" and the save point "passlabel".
#include "player/game_functions.h"

#include "services/common/conversions.h"
#include "services/common/process_flags.h"
#include "services/common/text_helpers.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <cmath>
#include <exception>
#include <random>
#include <thread>

namespace vesk::player {

namespace {

QString Upper(const QString& s) { return s.toUpper(); }

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A normal start keeps the loading screen up at least this long.
constexpr qint64 kLoadingScreenMinimumMs = 5000;

} // namespace

// Weeks run from Monday, and a week belongs to the month that holds its Thursday. The first of the
// month falling on Friday to Sunday therefore still belongs to the previous month's last week, and
// a month ending on Monday to Wednesday gives its last days to week 1 of the next.
int WeekOfMonth(const QDate& date)
{
    auto week = [](const QDate& d, auto& self) -> int {
        const int day = d.day();
        const int s = QDate(d.year(), d.month(), 1).dayOfWeek(); // 1 Monday .. 7 Sunday
        // k is the day's place counted from the Monday of week 1. For 4 March 2024 the month
        // starts on a Friday, so s = 5, k = 4 + 5 - 8 = 1 and the result is (1 + 6) / 7 = 1.
        const int k = s <= 4 ? day + s - 1 : day + s - 8;
        if (k <= 0) {
            // The day lies before week 1, so it takes the week of the previous month's last day. 1
            // March 2024 has k = -2 and asks for 29 February, which gives k = 32 and week 5. One
            // step back is enough, since a last day has k well above 0.
            const QDate prev = QDate(d.year(), d.month(), 1).addDays(-1);
            return self(prev, self);
        }
        const QDate last(d.year(), d.month(), d.daysInMonth());
        const int L = last.dayOfWeek();
        // April 2024 ends on a Tuesday, so L = 2: the 29th and 30th have fewer than 2 days after
        // them and count as week 1, while the 28th has exactly 2 and stays in week 4.
        if (L <= 3 && (d.daysInMonth() - day) < L)
            return 1;
        return (k + 6) / 7;
    };
    return week(date, week);
}

// Century years need the second test: 1900 is no leap year, 2000 is one.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The object must be owned by a shared_ptr, because the handlers and hooks take weak or shared
// references to it. Those references do not exist yet inside the constructor, which is why
// Register is a separate call made afterwards.
std::shared_ptr<TGameFunctions> TGameFunctions::Create(std::shared_ptr<TPlayThread> Player, IVeskMainView* MainView,
                                                       IVeskStageView* Stage)
{
    return std::shared_ptr<TGameFunctions>(new TGameFunctions(std::move(Player), MainView, Stage));
}

TGameFunctions::TGameFunctions(std::shared_ptr<TPlayThread> Player, IVeskMainView* MainView, IVeskStageView* Stage)
    : FPlayer(Player), FMainView(MainView), FStage(Stage)
{
}

TGameFunctions::~TGameFunctions()
{
    // The workers this object started are over before what they use goes (a
    // bounded wait: one that outlives it keeps its own references).
    if (FVoicePrefetch)
        FVoicePrefetch->WaitIdle(5000);
    std::unique_lock lock(FSoundReads->Lock);
    // The wait gives up the lock while it sleeps, so that a worker can take it to lower Count.
    // After five seconds destruction goes on whatever the count is.
    FSoundReads->Done.wait_for(lock, std::chrono::seconds(5), [this] { return FSoundReads->Count == 0; });
}

// Hands the script functions and the hooks to the player. All the hooks hold this object weakly:
// the player stores them, and a strong reference there would keep the object alive for as long as
// the player. Without a player nothing is registered.
void TGameFunctions::Register()
{
    auto p = Player();
    if (!p)
        return;
    for (auto& f : Functions())
        p->AddGameFunction(std::move(f));
    // Every script start empties the item and icon tables.
    p->OnScriptStart = [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->ClearScriptTables();
    };
    p->VoicePrefetch = [weak = weak_from_this()](const QString& voice) {
        auto self = weak.lock();
        if (!self || !self->FVoicePrefetch)
            return;
        if (auto player = self->Player())
            self->FVoicePrefetch->Prefetch(voice, player->VoiceList());
    };
    p->MuteOfVoice = [weak = weak_from_this()] {
        auto self = weak.lock();
        return self && self->FSound && self->FSound->MuteOfVoice();
    };
    p->OnTerminating = [weak = weak_from_this()] {
        // The store's closing lock: running extractions end at their next chunk.
        if (auto self = weak.lock(); self && self->FStore)
            self->FStore->SetClosingLock(true);
    };
    p->OnTextWindowReopened = [weak = weak_from_this()] {
        auto self = weak.lock();
        // The lambda holds the object strongly, so FStage is still reached through a living object
        // when the main thread runs it.
        if (self && self->FStage)
            self->RunOnMain([self] { self->FStage->SetTextWindowLock(0); });
    };
}

// Builds the table that Register passes on: a declaration in the script's syntax, a flag, and a
// handler taking the arguments as variants. Procedures return an empty QVariant. The argument
// positions read by a handler must match its declaration, because nothing here compares the two.
std::vector<TGameFunction> TGameFunctions::Functions()
{
    std::weak_ptr<TGameFunctions> weak = weak_from_this();
    std::vector<TGameFunction> list;
    // Each handler holds the object weakly: a late call after the game has gone does nothing.
    auto add = [&](const char* decl, bool reg, std::function<QVariant(TGameFunctions&, const QVariantList&)> fn) {
        list.push_back({decl, reg, [weak, fn](const QVariantList& a) -> QVariant {
                            if (auto self = weak.lock())
                                return fn(*self, a);
                            return {};
                        }});
    };
    // value(i) yields an empty variant past the end of the list, so a missing argument reads as an
    // empty string, 0, 0.0 or false instead of failing.
    auto S = [](const QVariantList& a, int i) { return a.value(i).toString(); };
    auto I = [](const QVariantList& a, int i) { return a.value(i).toInt(); };
    auto D = [](const QVariantList& a, int i) { return a.value(i).toDouble(); };
    auto B = [](const QVariantList& a, int i) { return a.value(i).toBool(); };
    // An array argument may come as a QStringList or as a list of variants; in the second form
    // each element is turned into a string by itself.
    auto L = [](const QVariantList& a, int i) {
        const QVariant v = a.value(i);
        QStringList out;
        if (v.typeId() == QMetaType::QStringList)
            return v.toStringList();
        for (const auto& x : v.toList())
            out << x.toString();
        return out;
    };
    add("procedure internalinit();", false, [](TGameFunctions& g, const QVariantList&) { g.GAME_INTLINIT(); return QVariant(); });
    add("procedure dummyproc();", false, [](TGameFunctions&, const QVariantList&) { return QVariant(); });
    add("procedure char1(img: string);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_CHAR(1, S(a, 0)); return QVariant(); });
    add("procedure char2(img: string);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_CHAR(2, S(a, 0)); return QVariant(); });
    add("procedure char3(img: string);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_CHAR(3, S(a, 0)); return QVariant(); });
    add("procedure showmsgwin(mode:string);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_SHOWMSGWIN(S(a, 0)); return QVariant(); });
    add("procedure closemsgwin(mode:string);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_CLOSEMSGWIN(S(a, 0)); return QVariant(); });
    // Any word other than ENABLE, in whatever case, turns the automatic window off.
    add("procedure automsgwin(mode:string);", false, [S](TGameFunctions& g, const QVariantList& a) {
        if (auto p = g.Player())
            p->SetAutoMsgWin(S(a, 0).compare(QStringLiteral("ENABLE"), Qt::CaseInsensitive) == 0);
        return QVariant();
    });
    add("procedure showloadpanel();", false, [](TGameFunctions& g, const QVariantList&) { g.Sync(scLoadPanel); return QVariant(); });
    add("procedure showcgmode(background:string);", false, [S](TGameFunctions& g, const QVariantList& a) { g.Sync(scGallery, S(a, 0)); return QVariant(); });
    add("procedure defitem(iconimage:String; ident:string; desc:string);", false,
        [S](TGameFunctions& g, const QVariantList& a) { g.GAME_DEFITEMF(S(a, 0), S(a, 1), S(a, 2)); return QVariant(); });
    add("procedure getitemf(ident:String; num:Integer);", false, [S, I](TGameFunctions& g, const QVariantList& a) { g.GAME_GETITEMF(S(a, 0), I(a, 1)); return QVariant(); });
    add("procedure useitemf(ident:String; num:Integer);", false, [S, I](TGameFunctions& g, const QVariantList& a) { g.GAME_USEITEMF(S(a, 0), I(a, 1)); return QVariant(); });
    add("procedure getitem(ident:String);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_GETITEMF(S(a, 0), 1); return QVariant(); });
    add("procedure useitem(ident:String);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_USEITEMF(S(a, 0), 1); return QVariant(); });
    add("procedure cleanitems();", false, [](TGameFunctions& g, const QVariantList&) { g.GAME_CLEANITEMS(); return QVariant(); });
    add("function hasitem(ident:String):boolean;", false, [S](TGameFunctions& g, const QVariantList& a) { return QVariant(g.GAME_HASITEM(S(a, 0))); });
    add("procedure sideimage(img: string);", false, [S](TGameFunctions& g, const QVariantList& a) { g.Sync(scSideImage, S(a, 0)); return QVariant(); });
    add("procedure animelayer(bEnable:Boolean; FileName:String; Settings:String);", false,
        [S, B](TGameFunctions& g, const QVariantList& a) { g.GAME_LITEANIME(B(a, 0), S(a, 1), S(a, 2)); return QVariant(); });
    add("procedure deficon(charident: string; img:String);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_DEFICON(S(a, 0), S(a, 1)); return QVariant(); });
    add("procedure defsyssound(ident: string; sound:String);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_DEFSYSSOUND(S(a, 0), S(a, 1)); return QVariant(); });
    add("procedure backf(back:String; transition:String);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_BACKIMGF(S(a, 0), S(a, 1)); return QVariant(); });
    add("procedure backmatf(back:String; transition:String);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_BACKMATF(S(a, 0), S(a, 1)); return QVariant(); });
    // The empty transition is replaced by the fade in GAME_BACKIMGF, so this is the same as backf
    // with "Fade".
    add("procedure back(back:String);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_BACKIMGF(S(a, 0), QString()); return QVariant(); });
    add("procedure backmat(back:String);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_BACKMATF(S(a, 0), QString()); return QVariant(); });
    add("procedure wait(seconds:double);", false, [D](TGameFunctions& g, const QVariantList& a) { g.GAME_WAIT(D(a, 0)); return QVariant(); });
    add("procedure bgm(fname:string);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_BGMF(S(a, 0), 1); return QVariant(); });
    add("procedure bgmf(fname:string; fadetime:double);", false, [S, D](TGameFunctions& g, const QVariantList& a) { g.GAME_BGMF(S(a, 0), D(a, 1)); return QVariant(); });
    // The three effect calls send the same request: qsound differs in the kind "SEQ", and dsound
    // puts its seconds in the last field where the other two send "0.0".
    add("procedure sound(fname:string);", false, [S](TGameFunctions& g, const QVariantList& a) {
        g.Sync(scSound, QStringLiteral("SE"), S(a, 0), QStringLiteral("PLAY"), QStringLiteral("0.0"));
        return QVariant();
    });
    add("procedure qsound(fname:string);", false, [S](TGameFunctions& g, const QVariantList& a) {
        g.Sync(scSound, QStringLiteral("SEQ"), S(a, 0), QStringLiteral("PLAY"), QStringLiteral("0.0"));
        return QVariant();
    });
    add("procedure dsound(fname:string; dsec:Double);", false, [S, D](TGameFunctions& g, const QVariantList& a) {
        g.Sync(scSound, QStringLiteral("SE"), S(a, 0), QStringLiteral("PLAY"), FloatToQStr(D(a, 1)));
        return QVariant();
    });
    add("procedure volume(AType:string; volumeofdB:double);", false, [S, D](TGameFunctions& g, const QVariantList& a) { g.GAME_VOLUME(S(a, 0), D(a, 1)); return QVariant(); });
    add("procedure title(title:String);", false, [S](TGameFunctions& g, const QVariantList& a) { g.Sync(scTitle, S(a, 0)); return QVariant(); });
    add("function menus(items:Array of string):Integer;", true, [L](TGameFunctions& g, const QVariantList& a) { return QVariant(g.GAME_MENUF(L(a, 0), 0)); });
    add("function menusf(items:Array of string; VertOffset:Integer):Integer;", true,
        [L, I](TGameFunctions& g, const QVariantList& a) { return QVariant(g.GAME_MENUF(L(a, 0), I(a, 1))); });
    add("procedure init(option:String);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_INIT(S(a, 0)); return QVariant(); });
    add("procedure gameready();", false, [](TGameFunctions& g, const QVariantList&) { g.GAME_READY(); return QVariant(); });
    add("procedure passlabel(labelname:String);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_PASSLABEL(S(a, 0)); return QVariant(); });
    add("procedure uimenuvisible(bvisible:boolean);", false, [B](TGameFunctions& g, const QVariantList& a) { g.GAME_UIMENUVISIBLE(B(a, 0)); return QVariant(); });
    // Empties only the list from which the ending roll picks its pictures. The other record that
    // TraceResource fills is left as it is.
    add("procedure flushlocalimagetrace();", false, [](TGameFunctions& g, const QVariantList&) { g.FLocalImageTraced.Clear(false); return QVariant(); });
    add("procedure endingroll(ACreditImg:String; ASong:String);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_ENDINGROLL(S(a, 0), S(a, 1)); return QVariant(); });
    // The place is read by GamePlace under the same lock, possibly while the script is running.
    add("procedure setplace(APlace:String);", false, [S](TGameFunctions& g, const QVariantList& a) {
        std::lock_guard lock(g.FLock);
        g.FGamePlace = S(a, 0);
        return QVariant();
    });
    add("procedure settime(ADateTime:String);", false, [S](TGameFunctions& g, const QVariantList& a) { g.GAME_SETTIME(S(a, 0)); return QVariant(); });
    // Qt counts the days from 1 for Monday to 7 for Sunday, and the script gets that number
    // unchanged.
    add("function getrealweek():Word;", false, [](TGameFunctions&, const QVariantList&) { return QVariant(QDate::currentDate().dayOfWeek()); });
    add("function getrealmonth():Word;", false, [](TGameFunctions&, const QVariantList&) { return QVariant(QDate::currentDate().month()); });
    add("function getrealday():Word;", false, [](TGameFunctions&, const QVariantList&) { return QVariant(QDate::currentDate().day()); });
    add("function getrealyear():Word;", false, [](TGameFunctions&, const QVariantList&) { return QVariant(QDate::currentDate().year()); });
    add("function getrealweekof():Word;", false, [](TGameFunctions&, const QVariantList&) { return QVariant(WeekOfMonth(QDate::currentDate())); });
    // The day is split at hour 12, so noon belongs to isrealpm and midnight, hour 0, to isrealam.
    add("function isrealam():Boolean;", false, [](TGameFunctions&, const QVariantList&) { return QVariant(QTime::currentTime().hour() < 12); });
    add("function isrealpm():Boolean;", false, [](TGameFunctions&, const QVariantList&) { return QVariant(QTime::currentTime().hour() >= 12); });
    add("function isleapyear(AYear:Word):Boolean;", false, [I](TGameFunctions&, const QVariantList& a) { return QVariant(IsLeapYear(I(a, 0))); });
    return list;
}

// ---- helpers ----

bool TGameFunctions::Skipping() const
{
    auto p = Player();
    return p && p->FlagOfSkipping();
}

bool TGameFunctions::ScriptRunning() const
{
    auto p = Player();
    return p && p->ScriptEngine().Running();
}

// The condition that ends a menu's wait without a choice. A vanished player counts as a reason to
// stop, since no answer could be delivered any more. A change of one of these states has to wake
// the branch event, or the waiting menu notices it only at its backstop time.
bool TGameFunctions::AbortWait() const
{
    auto p = Player();
    return ClosingFlag || !p || p->ShouldAbortWait() || p->LoadingLock() || FRestoring;
}

// Without a player the request is dropped silently, so callers need no check of their own before
// sending.
void TGameFunctions::Sync(std::intptr_t code, const QString& d1, const QString& d2, const QString& d3, const QString& d4)
{
    if (auto p = Player())
        p->Sync(code, d1, d2, d3, d4);
}

void TGameFunctions::Inform(const QString& text)
{
    if (auto p = Player())
        p->_ShowInform(text);
}

void TGameFunctions::Log(const QString& text, bool force)
{
    // The main window's log decides (switch "ERROUT") whether the line reaches the back-log.
    if (!FMainView)
        return;
    // The lambda carries the view pointer and copies of the text, not this object, so writing the
    // line does not depend on this object still being there.
    RunOnMain([view = FMainView, text, force] { view->LogTrace(text, force); });
}

// Runs fn through the player's channel to the main thread. With no player fn is discarded unrun,
// so nothing may count on its effect.
void TGameFunctions::RunOnMain(std::function<void()> fn)
{
    if (auto p = Player())
        p->Channel()->Call(std::move(fn));
}

// Two records are kept: one for the story as a whole, and a local one that the script can empty
// with flushlocalimagetrace.
void TGameFunctions::TraceResource(const QString& name)
{
    FResourceTraceData.Add(name);
    FLocalImageTraced.Add(name);
}

// The counts are kept as "ident=count" lines and found without regard to case: with "Key=3"
// stored, "key" gives 3. The line is split at its first "=", so an ident must not contain one. An
// unknown item or an unreadable number counts as 0.
int TGameFunctions::ItemCount(const QString& ident) const
{
    std::lock_guard lock(FLock);
    for (const auto& l : Items_User) {
        const qsizetype eq = l.indexOf(u'=');
        if (eq >= 0 && l.left(eq).compare(ident, Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const int n = l.mid(eq + 1).trimmed().toInt(&ok);
            return ok ? n : 0;
        }
    }
    return 0;
}

// A known item keeps the spelling it was first stored with: "Key=1" set through "key" to 2 becomes
// "Key=2". A count of 0 stays in the list as a line, which is why holding an item is judged by its
// number and not by its presence.
void TGameFunctions::SetItemCount(const QString& ident, int count)
{
    std::lock_guard lock(FLock);
    const QString line = ident + u'=' + QString::number(count);
    for (auto& l : Items_User) {
        const qsizetype eq = l.indexOf(u'=');
        if (eq >= 0 && l.left(eq).compare(ident, Qt::CaseInsensitive) == 0) {
            l = l.left(eq) + u'=' + QString::number(count);
            return;
        }
    }
    Items_User << line;
}

void TGameFunctions::ClearScriptTables()
{
    // A restart of a load or reset jumps over what the script defined before
    // the label it restarts at: those definitions (items, speaker icons) stay.
    const bool keepDefinitions = FRestoring;
    {
        std::lock_guard lock(FLock);
        FSoundQueue.clear();
        Items_User.clear();
        // Leaving here also skips the call at the end, so the player keeps the icon list it
        // already has, matching the definitions kept here.
        if (keepDefinitions)
            return;
        Items_Define.clear();
        Icons_Define.clear();
    }
    // The player is called after the lock has been released, as GAME_DEFICON does too.
    if (auto p = Player())
        p->SetIconsDefine({});
}

// ---- the functions ----

void TGameFunctions::GAME_INTLINIT()
{
    auto p = Player();
    if (!p)
        return;
    QString label;
    {
        std::lock_guard lock(FLock);
        label = FStartLabel;
    }
    // A start label is set when the story is to begin somewhere other than its beginning. It is
    // written into the script's own global variable, matched by its exact name; an empty label
    // leaves that variable alone.
    if (!label.isEmpty()) {
        IScriptHost& host = p->ScriptEngine();
        for (int i = 0; i < host.GlobalVarCount(); ++i)
            if (host.GlobalVarName(i) == "_GOLABEL_")
                host.SetGlobalVar(i, label);
    }
    FInitSeen = true;
    p->SetFirstRun(true);
}

void TGameFunctions::GAME_CHAR(int n, const QString& img)
{
    Sync(scCharacter, QStringLiteral("CHAR%1").arg(n), img);
}

void TGameFunctions::GAME_SHOWMSGWIN(const QString& mode)
{
    Sync(scTextWindow, QStringLiteral("-1"));
    // Any mode but LOCK sends 0, so showing the window without it also takes back a lock set by an
    // earlier call.
    const int tag = mode.compare(QStringLiteral("LOCK"), Qt::CaseInsensitive) == 0 ? 1 : 0;
    // The captured shared pointer keeps this object, and with it the FStage member, alive until
    // the main thread has run the call.
    if (FStage)
        RunOnMain([this, self = shared_from_this(), tag] { FStage->SetTextWindowLock(tag); });
}

void TGameFunctions::GAME_CLOSEMSGWIN(const QString& mode)
{
    Sync(scTextWindow, QStringLiteral("0"));
    Sync(scText, QString(), QStringLiteral("INIT"));
    const int tag = mode.compare(QStringLiteral("LOCK"), Qt::CaseInsensitive) == 0 ? 1 : 0;
    if (FStage)
        RunOnMain([this, self = shared_from_this(), tag] { FStage->SetTextWindowLock(tag); });
}

void TGameFunctions::GAME_DEFITEMF(const QString& iconimage, const QString& ident, const QString& desc)
{
    std::lock_guard lock(FLock);
    // Defining an ident a second time replaces its icon and description. The number of items held
    // lives in a separate list and is not affected.
    Items_Define.insert(ident, TGameItem{iconimage, ident, desc, QVariant(), 0});
}

// A positive num adds to the count and announces it, 0 changes nothing and shows a different text,
// and a negative num does nothing at all. The count is raised even for an item that was never
// defined; in that case a log line replaces the announcement.
void TGameFunctions::GAME_GETITEMF(const QString& ident, int num)
{
    if (num > 0) {
        SetItemCount(ident, ItemCount(ident) + num);
        // The definition is copied out so that the store lookup, the trace and the message run
        // without holding the lock.
        std::optional<TGameItem> item;
        {
            std::lock_guard lock(FLock);
            // This lookup respects case, unlike the one for the counts, so the script must spell
            // the ident as it did in defitem to get the announcement.
            if (Items_Define.contains(ident))
                item = Items_Define.value(ident);
        }
        if (item) {
            if (FStore && FStore->HasInnerFile(item->Icon))
                TraceResource(item->Icon);
            Inform(ident + QStringLiteral("\u3092\u5165\u624B\u3057\u307E\u3057\u305F"));
        } else {
            Log(QStringLiteral("SuperItem Notfound: ") + ident);
        }
    } else if (num == 0) {
        Inform(ident + QStringLiteral("\u306F\u624B\u306B\u5165\u308A\u307E\u305B\u3093\u3067\u3057\u305F"));
    }
}

void TGameFunctions::GAME_USEITEMF(const QString& ident, int num)
{
    if (num > 0) {
        // The count stops at 0: using 5 of 2 leaves 0. The message appears in either case, so a
        // script that cares has to ask hasitem first.
        SetItemCount(ident, std::max(0, ItemCount(ident) - num));
        Inform(ident + QStringLiteral("\u3092\u6D88\u8CBB\u3057\u307E\u3057\u305F"));
    } else if (num == 0) {
        // With a num of 0 the item is not used up; the count stays and only this text is shown.
        Inform(ident + QStringLiteral("\u3092\u4F7F\u7528\u3057\u307E\u3057\u305F"));
    }
}

void TGameFunctions::GAME_CLEANITEMS()
{
    std::lock_guard lock(FLock);
    // The definitions stay, so items can be handed out again without another defitem. Clearing
    // both is the job of GAME_INIT.
    Items_User.clear();
}

bool TGameFunctions::GAME_HASITEM(const QString& ident) const { return ItemCount(ident) > 0; }

void TGameFunctions::GAME_LITEANIME(bool bEnable, const QString& FileName, const QString& Settings)
{
    QString s = Settings;
    // Strips the code units up to 32, that is the blank and the control characters, from both
    // ends. The full-width space stays, which trimmed() would have removed.
    while (!s.isEmpty() && s.front().unicode() <= 32)
        s.remove(0, 1);
    while (!s.isEmpty() && s.back().unicode() <= 32)
        s.chop(1);
    Sync(scAnimeLayer, SyncBool(bEnable), FileName, s);
}

namespace {
// name=value lists with replace-or-append and remove on an empty value.
void SetListValue(QStringList& list, const QString& key, const QString& value)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        const qsizetype eq = list[i].indexOf(u'=');
        if (eq >= 0 && list[i].left(eq).compare(key, Qt::CaseInsensitive) == 0) {
            // Removing inside the loop is fine because the function returns right after it. A
            // replacement takes over the new key's spelling: "A=x.png" set through "a" to "y.png"
            // becomes "a=y.png".
            if (value.isEmpty())
                list.removeAt(i);
            else
                list[i] = key + u'=' + value;
            return;
        }
    }
    if (!value.isEmpty())
        list << key + u'=' + value;
}
} // namespace

void TGameFunctions::GAME_DEFICON(const QString& charident, const QString& img)
{
    QStringList icons;
    {
        std::lock_guard lock(FLock);
        // A definition without a character goes under "_DEFAULT_", and an empty img takes the
        // entry out again.
        SetListValue(Icons_Define, charident.isEmpty() ? QStringLiteral("_DEFAULT_") : charident, img);
        icons = Icons_Define;
    }
    if (auto p = Player())
        p->SetIconsDefine(icons);
}

void TGameFunctions::GAME_DEFSYSSOUND(const QString& ident, const QString& sound)
{
    std::lock_guard lock(FLock);
    // ClearScriptTables does not touch this list, so system sounds defined once survive a new
    // start of the script.
    SetListValue(SysSound_Define, ident, sound);
}

void TGameFunctions::GAME_BACKIMGF(const QString& back, const QString& transition)
{
    Sync(scTransitionOff);
    // The picture is recorded before the skip test, so that backgrounds passed in skip mode can
    // also turn up in the ending roll.
    TraceResource(back);
    if (Skipping()) {
        // In skip mode the picture is set at once, whatever transition was asked for.
        Sync(scBackgroundNow, back);
        return;
    }
    // An empty transition becomes "FADE"; upper case lets the script write the name in whatever
    // case it likes.
    const QString kind = Upper(transition.isEmpty() ? QStringLiteral("Fade") : transition);
    Sync(scBackground, back, kind, QStringLiteral("IMG"));
}

void TGameFunctions::GAME_BACKMATF(const QString& back, const QString& transition)
{
    Sync(scTransitionOff);
    if (Skipping()) {
        Sync(scBackgroundNow, back);
        return;
    }
    const QString kind = Upper(transition.isEmpty() ? QStringLiteral("Fade") : transition);
    // For a mat, NONE is handled here by setting the picture directly. Unlike GAME_BACKIMGF this
    // function records nothing, so mats do not reach the ending roll through it.
    if (kind == QStringLiteral("NONE"))
        Sync(scBackgroundNow, back);
    else
        Sync(scBackground, back, kind, QStringLiteral("MAT"));
}

void TGameFunctions::GAME_WAIT(double seconds)
{
    if (Skipping() || ClosingFlag)
        return;
    // A negative or absurd duration does not wait: it would only end at closing.
    if (!(seconds > 0) || seconds > 86400.0 * 49)
        return;
    // The time is tested between sleeps of 50 ms, so a wait can end up to about one step late:
    // 0.12 s sleeps at 0, 50 and 100 ms and ends near 150.
    const auto ms = static_cast<int64_t>(RoundHalfEven(seconds * 1000));
    QElapsedTimer t;
    t.start();
    auto p = Player();
    // A load, reset or quit stops the script while it waits here: the wait gives
    // way within one step, so the restart never runs out of time behind it.
    while (t.elapsed() <= ms && p && !p->ShouldAbortWait())
        Sleep(50);
}

void TGameFunctions::GAME_BGMF(const QString& fname, double fadetime)
{
    TraceResource(fname);
    const QString fade = FloatToQStr(fadetime);
    // The old music is stopped first and the new one started with the same fade, which follows the
    // command after a tab in one field. An empty name therefore means stop and nothing more.
    Sync(scSound, QStringLiteral("BGM"), QString(), QStringLiteral("STOP\t") + fade);
    if (!fname.isEmpty())
        Sync(scSound, QStringLiteral("BGM"), fname, QStringLiteral("PLAY\t") + fade);
}

void TGameFunctions::GAME_VOLUME(const QString& AType, double volumeofdB)
{
    // Decibels become a factor of 10^(dB / 10): 0 gives 1, -3 about 0.5 and -10 gives 0.1.
    Sync(scSound, QStringLiteral("VOLUME"), AType, FloatToQStr(std::pow(10.0, volumeofdB / 10.0)));
}

// Shows a menu and holds the script thread until AnswerMenu delivers a choice or the wait is
// aborted. The result is the number of the chosen item counted from 1, or -1 when there is no
// usable answer.
int TGameFunctions::GAME_MENUF(const QStringList& items, int VertOffset)
{
    auto p = Player();
    if (!p)
        return -1;
    QStringList lines;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A line break inside a text would make two lines of the record; the
        // executor splits at the last "=", so "=" inside a text is kept.
        QString text = items[i];
        // The two-character break stands first in the pattern, so it turns into one blank and not
        // two.
        text.replace(QRegularExpression(QStringLiteral("\r\n|\n|\r")), QStringLiteral(" "));
        // The number after the "=" is what comes back as the answer: "Yes" and "No" are sent as
        // "Yes=1" and "No=2".
        lines << text + u'=' + QString::number(i + 1);
    }
    // A fresh answer slot and event for every menu: nothing earlier can answer it.
    {
        std::lock_guard lock(FLock);
        FMenuAnswer.clear();
    }
    p->EventByBranch().ResetEvent();
    // Set before the menu is shown, because a click may arrive as soon as it is visible and
    // AnswerMenu ignores answers while this is false.
    FMenuWaiting = true;
    Sync(scMenuShow, lines.join(u'\n') + u'\n', QString::number(VertOffset));
    // Sleeps until the choice or a change of the abort predicate (which wakes it).
    p->EventByBranch().WaitUntil([this] { return AbortWait(); }, TPlayThread::kWaitBackstopMs);
    // Cleared before the answer is read, so that a click arriving later is turned away at the
    // first test in AnswerMenu.
    FMenuWaiting = false;
    QString answer;
    {
        std::lock_guard lock(FLock);
        answer = FMenuAnswer;
        FMenuAnswer.clear();
    }
    // The event is left unset for whoever waits on it next, since the choice made here must not
    // end another wait.
    p->EventByBranch().ResetEvent();
    Sync(scMenuClear);
    bool ok = false;
    // After an aborted wait the answer is empty, the conversion fails and the caller gets -1.
    const int n = answer.toInt(&ok);
    return ok ? n : -1;
}

// Takes the choice from the menu and wakes GAME_MENUF. Calls outside a menu's wait are ignored.
void TGameFunctions::AnswerMenu(const QString& Value)
{
    if (!FMenuWaiting)
        return;
    {
        std::lock_guard lock(FLock);
        if (!FMenuAnswer.isEmpty())
            return; // a double click: the first answer stands
        FMenuAnswer = Value;
    }
    // Signalled after the answer is stored, so the woken script thread is sure to find it.
    if (auto p = Player())
        p->EventByBranch().SetEvent();
}

void TGameFunctions::GAME_INIT(const QString& option)
{
    // The option is a keyword with an optional picture after a colon: "ITEMS:room.jpg" empties the
    // item tables and then sets room.jpg as the background at once. With another or an empty
    // keyword, as in ":room.jpg", only the picture takes effect.
    const QStringList parts = option.split(u':');
    if (!parts.isEmpty()) {
        const QString keyword = parts[0].toUpper();
        if (keyword == QStringLiteral("ALL") || keyword == QStringLiteral("ITEMS")) {
            std::lock_guard lock(FLock);
            Items_Define.clear();
            Items_User.clear();
        }
    }
    if (parts.size() >= 2)
        Sync(scBackgroundNow, parts[1]);
}

// Ends the start of the story: it takes the loading screen away once its minimum time is over and
// then declares the game ready. A start at a label skips both the wait and the fade-out.
void TGameFunctions::GAME_READY()
{
    auto p = Player();
    if (!p)
        return;
    QString label;
    {
        std::lock_guard lock(FLock);
        label = FStartLabel;
    }
    if (label.isEmpty()) {
        // The loading screen shows its minimum time from when it first showed
        // (the window shows it before the story starts), its fade-out counted
        // in; with no screen shown, from the start of the story.
        const qint64 outAt = FStage ? FStage->LoadingScreenOutAt(kLoadingScreenMinimumMs) : -1;
        // With no loading screen the time counts from FStartedAt: a start at 1000 gives 6000. At
        // 5950 there are 50 ms left, which is under the threshold of 100, so the screen goes out
        // without a wait.
        const qint64 until = outAt >= 0 ? outAt : FStartedAt + kLoadingScreenMinimumMs;
        if (until - SteadyMsecs() > 100) {
            for (qint64 left = until - SteadyMsecs(); left > 0; left = until - SteadyMsecs()) {
                // Leaving here skips everything below, so the screen gets no OUT and the game is
                // not marked ready in a run that is about to be stopped.
                if (FRestoring || p->ShouldAbortWait())
                    return;
                // Short slices let a restore or an abort be noticed within about 100 ms.
                Sleep(static_cast<int>(std::min<qint64>(left, 100)));
            }
        }
        Sync(scLoadingScreen, QStringLiteral("OUT"));
    }
    // The way back is emptied before the ready flags are set, so the game becomes ready with
    // nothing from the startup in it.
    p->ClearWayback();
    FGameReady = true;
    p->SetGameReady(true);
}

void TGameFunctions::GAME_UIMENUVISIBLE(bool bvisible)
{
    // The wish is remembered even when there is no stage to pass it on to.
    FMenuBarVisible = bvisible;
    if (FStage)
        RunOnMain([this, self = shared_from_this(), bvisible] { FStage->SetMenuBarVisible(bvisible); });
}

// Plays the credits over a song while showing, in random order, the pictures seen so far. It
// occupies the script thread until the roll, the song or the player ends it, and then takes down
// what it set up.
void TGameFunctions::GAME_ENDINGROLL(const QString& ACreditImg, const QString& ASong)
{
    auto p = Player();
    if (!p)
        return;
    // Full frame rate while the roll moves, the usual one again after it.
    if (FMainView)
        RunOnMain([view = FMainView] { view->Energy_Change(1, -1, -1); });
    p->SkipAbort();
    // Earlier music may have left this flag set, which would end the roll at once. It has to be
    // cleared before the song is sent, or a callback from the song itself could be wiped out.
    FBGMFinishFlag = false;
    Sync(scEndingRoll, QStringLiteral("1"));
    Sync(scEndingRoll, QStringLiteral("3"), ASong);
    TraceResource(ASong);
    if (FStage)
        RunOnMain([this, self = shared_from_this()] { FStage->EndingContinueInit(); });
    Sync(scEndingRoll, QStringLiteral("5"), ACreditImg);

    // The roll is over when the stage says the credits are through, when the music reports back,
    // or when the player wants its waits ended.
    auto ended = [&] {
        return (FStage && FStage->EndingContinueCheck()) || FBGMFinishFlag || p->ShouldAbortWait();
    };
    std::mt19937 rng(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    bool finished = false;
    while (!finished) {
        QStringList list;
        // The names are read again on each pass. The extension test keeps .png pictures out, and
        // the prefixes exclude the startup and last-screen images.
        for (const auto& n : FLocalImageTraced.Names())
            if (n.toLower().endsWith(QStringLiteral(".jpg")) && !n.startsWith(QStringLiteral("startup"), Qt::CaseInsensitive) &&
                !n.startsWith(QStringLiteral("lastscreen"), Qt::CaseInsensitive))
                list << n;
        // Each pass is shuffled anew, so the pictures do not repeat in a fixed order.
        std::shuffle(list.begin(), list.end(), rng);
        bool shown = false;
        // Going from the back means that removing entry i does not shift the ones still to come.
        for (qsizetype i = list.size() - 1; i >= 0 && !finished; --i) {
            // A name the archive lacks stays in the list, and that leftover is what ends the roll
            // after this pass.
            if (!FStore || !FStore->HasInnerFile(list[i]))
                continue;
            Sync(scEndingRoll, QStringLiteral("2"), list[i]);
            list.removeAt(i);
            shown = true;
            // 100 steps of 100 ms keep a picture up for about ten seconds, with the end tested
            // before each step.
            for (int k = 0; k < 100; ++k) {
                if (ended()) {
                    finished = true;
                    break;
                }
                Sleep(100);
            }
        }
        // Nothing to show, or names left that the archive lacks: the roll ends
        // here instead of building the same empty pass again and again.
        if (!shown || !list.isEmpty())
            finished = true;
    }
    // Reached on each way out of the loop, so an aborted roll is closed in the same manner as a
    // finished one.
    Sync(scEndingRoll, QStringLiteral("0"));
    Sync(scEndingRoll, QStringLiteral("6"));
    if (FMainView)
        RunOnMain([view = FMainView] { view->Energy_Change(2, -1, -1); });
}

void TGameFunctions::GAME_SETTIME(const QString& ADateTime)
{
    if (ADateTime.isEmpty()) {
        std::lock_guard lock(FLock);
        // An empty text removes the game time: the getter then returns an invalid QDateTime.
        FGameTime = QDateTime();
        return;
    }
    const QString t = ADateTime.trimmed();
    QDateTime dt;
    // The first format that fits the whole text wins. "2024/3/5 7:30" fails the two-digit forms
    // and is taken by "yyyy/M/d H:mm"; a text with a date alone means midnight.
    for (const char* f : {"yyyy/MM/dd HH:mm:ss", "yyyy/MM/dd H:mm:ss", "yyyy/MM/dd HH:mm", "yyyy/MM/dd", "yyyy/M/d H:mm:ss",
                          "yyyy/M/d H:mm", "yyyy/M/d", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd"}) {
        dt = QDateTime::fromString(t, QString::fromLatin1(f));
        if (dt.isValid())
            break;
    }
    if (!dt.isValid()) {
        Log(QStringLiteral("'") + ADateTime + QStringLiteral("' is not a valid date and time"));
        // The time set earlier stays in force when the text cannot be read.
        return;
    }
    std::lock_guard lock(FLock);
    FGameTime = dt;
}

// ---- state ----

bool TGameFunctions::IgnoreAutoSkipLimit() const
{
    // The player holds this setting, so without one the answer is false and setting it has no
    // effect.
    auto p = Player();
    return p && p->IgnoreAutoSkipLimit();
}

void TGameFunctions::SetIgnoreAutoSkipLimit(bool v)
{
    if (auto p = Player())
        p->SetIgnoreAutoSkipLimit(v);
}

QStringList TGameFunctions::HasItems() const
{
    // The getters below copy under the lock, because the script thread may change the lists at the
    // same time. A caller gets the state of that moment and can go through it without locking.
    std::lock_guard lock(FLock);
    return Items_User;
}

QHash<QString, TGameItem> TGameFunctions::DefinedItems() const
{
    std::lock_guard lock(FLock);
    return Items_Define;
}

QStringList TGameFunctions::DefinedIcons() const
{
    std::lock_guard lock(FLock);
    return Icons_Define;
}

QStringList TGameFunctions::DefinedSystemSounds() const
{
    std::lock_guard lock(FLock);
    return SysSound_Define;
}

QString TGameFunctions::GamePlace() const
{
    std::lock_guard lock(FLock);
    return FGamePlace;
}

QDateTime TGameFunctions::GameTime() const
{
    std::lock_guard lock(FLock);
    return FGameTime;
}

QStringList TGameFunctions::QuickSaveLines() const
{
    std::lock_guard lock(FLock);
    return FQLSData.GetStrings();
}

QStringList TGameFunctions::GalleryDefines() const
{
    std::lock_guard lock(FLock);
    return FGalleryDefineList.GetStrings();
}

void TGameFunctions::SetGalleryDefines(const QString& text)
{
    std::lock_guard lock(FLock);
    FGalleryDefineList.SetText(text);
}

QStringList TGameFunctions::AcceptCharacters() const
{
    std::lock_guard lock(FLock);
    return FAcceptCharacters;
}

QStringList TGameFunctions::SoundQueue() const
{
    std::lock_guard lock(FLock);
    return FSoundQueue;
}

// Takes over the loader, derives the store and the voice prefetch from it, and connects its
// callbacks to this object.
void TGameFunctions::SetLoader(std::unique_ptr<TVeskStoreLoader> loader)
{
    FLoader = std::move(loader);
    if (!FLoader)
        return;
    FStore = FLoader->DataStore();
    FVoicePrefetch = FStore ? TVoicePrefetch::Create(FStore) : nullptr;
    // The player is told whether its voice list is needed; without a store there is no prefetch to
    // read it.
    if (auto player = Player())
        player->SetVoiceListWanted(FVoicePrefetch != nullptr);
    // The loader belongs to this object, so strong references in its callbacks would form a circle
    // that is never freed.
    std::weak_ptr<TGameFunctions> weak = weak_from_this();
    FLoader->OnCommandPlace = [weak]() -> TCommandPlace {
        auto self = weak.lock();
        auto p = self ? self->Player() : nullptr;
        return p ? p->CommandPlace() : TCommandPlace();
    };
    FLoader->OnCallBackBGM = [weak](services::TVeskSoundManager*, services::TSoundEvent, intptr_t) {
        if (auto s = weak.lock())
            s->BGMCallBack();
    };
    FLoader->OnCallBackSound = [weak](services::TVeskSoundManager*, services::TSoundEvent e, intptr_t) {
        if (auto s = weak.lock())
            s->SoundCallBack(e);
    };
    FLoader->OnCallBackChainSound = [weak](services::TVeskSoundManager*, services::TSoundEvent, intptr_t) {
        if (auto s = weak.lock())
            s->SEQCallBack();
    };
    FLoader->OnSyncVoice = [weak] {
        if (auto s = weak.lock())
            s->SyncVoiceCallBack();
    };
}

// Sets up the story's data in a fixed order: the loader, the startup data read through the store,
// the loader's mappings, the lists kept here, and last the scenario. Without a store only the
// sound manager is taken over.
void TGameFunctions::InitStoreObjectAndData(std::shared_ptr<services::TVeskStore> Store, const QString& ScriptPath,
                                            services::TVeskSoundManager* Sound)
{
    auto p = Player();
    FSound = Sound;
    if (!Store)
        return;
    std::weak_ptr<TGameFunctions> weak = weak_from_this();
    auto log = [weak](const QString& msg, bool force) {
        if (auto self = weak.lock())
            self->Log(msg, force);
    };
    // The loader comes first: the loading frame's picture is read through it.
    SetLoader(std::make_unique<TVeskStoreLoader>(Store, log));
    TStartupData d = LoadStartupData(
        *Store, ScriptPath,
        [p] {
            if (p)
                p->Sync(scLoadingScreen);
        },
        log);
    // The mappings are in place before the scenario reaches the player, so the story's first
    // sounds already find them.
    FLoader->SetVolumeMapping(d.VolumeMapping);
    FLoader->SetVoiceCompMapping(d.VoiceComp);
    {
        std::lock_guard lock(FLock);
        FBaseSurfaces = d.BaseSurfaces;
        FAcceptCharacters = d.AcceptCharacters;
        FGalleryDefineList.SetText(d.GalleryDefines);
    }
    // The pictures and sounds stay usable; only the build needs the scenario whole.
    if (!d.Error.isEmpty())
        ReportStorageFailure(d.Error);
    else if (p && !d.ScenarioFaults.isEmpty())
        p->ReportStartupFailure(d.ScenarioFaults); // reported like a compile error
    else if (p && !d.Scenario.isEmpty())
        p->SetScenario(d.Scenario);
}

// Opens nothing yet: it leaves a hook with the player that does the work when the player calls it.
// The texts are copied into the hook, but Sound is a bare pointer and must still be valid at that
// time.
void TGameFunctions::InstallStartupLoading(const QString& ArchivePath, const QString& Password, const QString& ScriptPath,
                                           const QString& UnrarLibrary, services::TVeskSoundManager* Sound)
{
    auto p = Player();
    if (!p)
        return;
    std::weak_ptr<TGameFunctions> weak = weak_from_this();
    p->InitStoreObjectAndData = [weak, ArchivePath, Password, ScriptPath, UnrarLibrary, Sound](TPlayThread&) {
        auto self = weak.lock();
        if (!self)
            return;
        // Tested first to give a plain "not found" message, with the file name alone and without
        // its folder.
        if (!QFileInfo::exists(ArchivePath)) {
            self->ReportStorageFailure(QFileInfo(ArchivePath).fileName() + QStringLiteral(": not found"));
            return;
        }
        // The library name has to be set before OpenFile, which may already need it to read the
        // archive.
        auto store = std::make_shared<services::TVeskStore>(ArchivePath, Password);
        if (!UnrarLibrary.isEmpty())
            store->SetDllName(UnrarLibrary.toStdString());
        bool opened = false;
        try {
            opened = store->OpenFile();
        } catch (const std::exception&) {
            opened = false; // the archive went away under us: LastError says so
        }
        if (!opened) {
            // The store's own explanation is preferred; the general text is used when it has none.
            const QString why = store->LastError();
            self->ReportStorageFailure(why.isEmpty() ? QFileInfo(ArchivePath).fileName() + QStringLiteral(": cannot be read")
                                                     : why);
            return;
        }
        self->InitStoreObjectAndData(std::move(store), ScriptPath, Sound);
    };
}

// Tells both sides of a failed start: the player, so that the startup ends with this text, and the
// window through Notify on the main thread. Notify is tested there and not here, right before its
// use.
void TGameFunctions::ReportStorageFailure(const QString& text)
{
    const QString line = QStringLiteral("Storage cannot be used: ") + text;
    if (auto p = Player())
        p->ReportStartupFailure(line);
    RunOnMain([weak = weak_from_this(), line] {
        if (auto self = weak.lock(); self && self->Notify)
            self->Notify(line);
    });
}

void TGameFunctions::SoundCallBack(services::TSoundEvent e)
{
    // "echo" paces skip mode by the voice: its end releases the line early.
    if (e == services::TSoundEvent::seEnd)
        if (auto p = Player())
            p->SetSkipAbortByCallBack(true);
}

// Passes the signal on as a flag in the player and does nothing else, so it returns quickly to the
// sound code.
void TGameFunctions::SyncVoiceCallBack()
{
    if (auto p = Player())
        p->SetSyncVoice(true);
}

// The ending roll polls this flag in its steps of 100 ms and clears it before its own song starts.
void TGameFunctions::BGMCallBack() { FBGMFinishFlag = true; }

// The first entry of the queue is the sound that has just ended. With [a, b] the end of a leaves
// [b] and plays b, which stays in the queue until its own callback removes it and finds nothing
// more to play.
void TGameFunctions::SEQCallBack()
{
    QString next;
    {
        std::lock_guard lock(FLock);
        if (!FSoundQueue.isEmpty())
            FSoundQueue.removeFirst();
        if (FSoundQueue.isEmpty())
            return;
        // The name is copied under the lock and sent after it is released, since the inline Sync
        // below would otherwise run with FLock held.
        next = FSoundQueue.first();
    }
    // The callback comes on the main thread's timer: Sync from there runs inline.
    Sync(scSound, QStringLiteral("SEQNX"), next, QStringLiteral("PLAY"));
}

} // namespace vesk::player
