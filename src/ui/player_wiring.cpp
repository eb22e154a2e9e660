/*
 * Fills the window's callbacks so that it can drive the story through plain functions.
 * InstallGameFunctions itself only stores one setup callback; the rest are filled when that
 * callback runs with a play thread, and a later run replaces them with ones bound to the new
 * thread. Callbacks into the story hold the game functions or the thread weakly and fall back to a
 * default answer once these are gone. The sound callbacks instead share one sound manager, which
 * is kept across play threads.
 */
#include "ui/player_wiring.h"

#include "platform/message_box.h"
#include "player/game_functions.h"
#include "services/rar/rar.h"
#include "services/sound/sound_player.h"
#include "ui/debug_window.h"
#include "ui/save_screens.h"
#include "ui/veskwin.h"

#include <QDir>

#include <algorithm>

namespace vesk::ui {

namespace {

// What lives beside the window for the player.
struct TPlayerExtras {
    // Made by the first setup and reused by later ones. Callbacks keep its raw pointer, so it must
    // not be replaced while they are installed.
    std::unique_ptr<services::TVeskSoundManager> Sound;
    // The owning reference to the current story's functions. Since the window's callbacks hold
    // only weak ones, assigning the next story's object here lets the former one go, unless
    // something else still holds it.
    std::shared_ptr<player::TGameFunctions> Functions;
};

// Returns the value of the first "key=value" line, the key in any letter case: key "Door" on the
// line "door=a=b.wav" gives "a=b.wav". A key that is not listed gives a null string, which
// isEmpty() does not tell from an empty value.
QString ValueOf(const QStringList& lines, const QString& key)
{
    // The equals sign belongs to the prefix so that "Key" does not match the line "Key2=5".
    const QString prefix = key + u'=';
    for (const QString& l : lines)
        if (l.startsWith(prefix, Qt::CaseInsensitive))
            return l.mid(prefix.size());
    return {};
}

} // namespace

void InstallGameFunctions(TVeskWin& win)
{
    // The setup callback captures this by shared pointer, so the sound manager and the functions
    // outlive this call and carry over from one play thread to the next.
    auto extras = std::make_shared<TPlayerExtras>();
    win.PlayerExtras = extras;
    win.PlayThreadSetup = [extras](TVeskWin& w, const std::shared_ptr<player::TPlayThread>& thread) {
        if (!extras->Sound)
            extras->Sound = std::make_unique<services::TVeskSoundManager>(&w);
        auto gf = player::TGameFunctions::Create(thread, &w, &w);
        extras->Functions = gf;
        gf->Register();
        gf->SetStoryIdentity(w.Config.GameTitle);
        // With the switch on, the archive is looked for one folder up: cleanPath turns
        // "/games/vesk/.." into "/games".
        const QString archiveDir = w.Switches.UpArc ? QDir::cleanPath(w.ProgramDir + QStringLiteral("/..")) : w.ProgramDir;
        // Takes the sound manager as a plain pointer, which is why the manager is made before this
        // call.
        gf->InstallStartupLoading(archiveDir + u'/' + w.Config.ArchiveName, w.Config.ArchivePassword,
                                  w.Config.ScriptPath, QString::fromStdString(services::DefaultUnrarLibraryPath()),
                                  extras->Sound.get());
        // Only Yes gives true; any other result of the box counts as a refusal.
        gf->Ask = [&w](const QString& q) {
            return platform::TDAMessageBox::MessageDialog(w.windowTitle(), q, platform::mtConfirmation,
                                                          platform::mbYesNo, 0, &w) == platform::idYes;
        };
        gf->Notify = [&w](const QString& n) {
            platform::TDAMessageBox::MessageDialog(w.windowTitle(), n, platform::mtInformation,
                                                   platform::MsgDlgSet(platform::mbOK), 0, &w);
        };
        // Weak, so that callbacks stored in the window do not prolong the life of a replaced
        // story. Each one locks it for the length of its call.
        std::weak_ptr<player::TGameFunctions> weak = gf;
        w.StageExecutor = [weak](const player::TSyncData& d, const std::function<void()>& later) {
            auto g = weak.lock();
            // Once the functions are gone the order is dropped and the answer is true, unlike the
            // false or empty defaults of the callbacks below.
            return g ? g->Execute(d, later) : true;
        };
        w.OnMenuAnswer = [weak](const QString& v) {
            if (auto g = weak.lock())
                g->AnswerMenu(v);
        };
        w.HasItems = [weak] { auto g = weak.lock(); return g ? g->HasItems() : QStringList(); };
        w.DefinedItem = [weak](const QString& name) -> std::optional<TVeskWin::TItemView> {
            auto g = weak.lock();
            if (!g)
                return std::nullopt;
            // Kept in a local of its own, so the iterator below stays valid while the loader reads
            // the icon.
            const auto items = g->DefinedItems();
            const auto it = items.constFind(name);
            if (it == items.constEnd())
                return std::nullopt;
            // The picture starts out empty and stays so without an icon name or a loader; the
            // item's name and description are returned all the same.
            TVeskWin::TItemView v{it->Name, it->Description, {}};
            if (auto* loader = g->Loader(); loader && !it->Icon.isEmpty())
                loader->LoadImageFromArc(v.Icon, it->Icon, true);
            return v;
        };
        w.GameTime = [weak] { auto g = weak.lock(); return g ? g->GameTime() : QDateTime(); };
        w.GamePlace = [weak] { auto g = weak.lock(); return g ? g->GamePlace() : QString(); };
        w.SystemSound = [weak](const QString& key) {
            auto g = weak.lock();
            return g ? ValueOf(g->DefinedSystemSounds(), key) : QString();
        };
        w.LoadArchiveImage = [weak](const QString& name, QImage& img) {
            auto g = weak.lock();
            auto* loader = g ? g->Loader() : nullptr;
            // False covers three cases alike: the functions are gone, there is no loader, or the
            // image could not be loaded.
            return loader && loader->LoadImageFromArc(img, name, true);
        };
        w.LoadExactImage = [weak](const QString& name, QImage& img, bool optional) {
            auto g = weak.lock();
            auto* loader = g ? g->Loader() : nullptr;
            return loader && loader->LoadExactImage(img, name, optional);
        };
        // The text log shows an icon only where the archive lists its file.
        w.SpeakerIcon = [weak](const QString& speaker) {
            // Returned null when there is no loader or nothing was loaded. An unlisted speaker
            // gives an empty file name, and the load is marked optional.
            QImage img;
            auto g = weak.lock();
            auto* loader = g ? g->Loader() : nullptr;
            const QString file = g ? ValueOf(g->DefinedIcons(), speaker) : QString();
            if (loader)
                loader->LoadExactImage(img, file, true);
            return img;
        };
        // Captured by value in the callbacks below. The extras own the manager, so they must
        // outlive those callbacks.
        auto* sound = extras->Sound.get();
        w.PlayArchiveSE = [weak, sound](const QString& file) {
            auto g = weak.lock();
            if (auto* loader = g ? g->Loader() : nullptr)
                loader->LoadSoundFromArc(*sound, QStringLiteral("SE"), file, 0, 0, false, 0);
        };
        w.SavingGlobalProc = [weak, weakPlayer = std::weak_ptr<player::TPlayThread>(thread), &w] {
            if (auto g = weak.lock()) {
                // Only the global data and "check0" change; "check1" and "check2"
                // stay as the last shut-down wrote them.
                QString error;
                const QString path = QDir(w.Config.SaveDataFolder).filePath(QStringLiteral("settings.ini"));
                if (!g->SaveGlobalDataFile(path, &error)) {
                    // The play thread reports the failure while it lives; after that the window's
                    // log takes the message.
                    if (auto p = weakPlayer.lock())
                        p->ReportWriteFailure(path, error);
                    else
                        w.LogTrace(error, true);
                }
            }
        };
        // The snapshot as it is now; the slot screen reports the save once the file is written.
        std::weak_ptr<player::TPlayThread> weakThread = thread;
        w.NormalSave = [weakThread] {
            // The lines are taken inside the callback, where the ini is at hand. An empty list
            // means the thread is gone, and SaveItemClick treats it as having no game to save.
            auto t = weakThread.lock();
            return t ? t->WithSaveData([](TMemIniFile& ini) { return ini.GetStrings(); }) : QStringList();
        };
        w.QuickSave = [weak] { auto g = weak.lock(); return g && g->QuickSave(); };
        w.QuickLoad = [weak] { auto g = weak.lock(); return g && g->QuickLoad(); };
        w.WaybackMachine = [weak] { auto g = weak.lock(); return g && g->WaybackMachine(); };
        w.ReturnToTitle = [weak] {
            if (auto g = weak.lock())
                g->ResetProcess_Async(QStringLiteral("SCRIPT_BEGIN"));
        };
        // Expects the lines as CheckSlotForLoad leaves them, without the slot's own sections.
        w.NormalLoad = [weak](const QStringList& lines) {
            auto g = weak.lock();
            return g && g->NormalLoad(lines);
        };
        w.TraceChecksums = [weak] {
            auto g = weak.lock();
            return g ? std::make_pair(g->TraceChecksum(0), g->TraceChecksum(1)) : std::make_pair(0, 0);
        };
        // First run: the archive's layout file and pictures by exact name, the
        // global data, and the settings controls' targets.
        w.ArchiveMember = [weak](const QString& name) -> std::optional<QByteArray> {
            auto g = weak.lock();
            auto* loader = g ? g->Loader() : nullptr;
            // Holding the store by shared pointer keeps it alive through the extraction, even if
            // the loader lets go of it meanwhile.
            const std::shared_ptr<services::TVeskStore> store = loader ? loader->DataStore() : nullptr;
            if (!store || !store->HasInnerFile(name))
                return std::nullopt;
            const auto bytes = store->ExtractBytes(name, true);
            // A member that cannot be extracted looks to the caller just like one that is not
            // there.
            if (!bytes)
                return std::nullopt;
            return *bytes;
        };
        w.LoadGlobalDataFile = [weak](const QString& path) {
            if (auto g = weak.lock())
                g->LoadGlobalDataFile(path); // reports a refused file itself
        };
        // "BGM" and "VOICE" must match exactly, letter case included; any other kind falls to the
        // sound effects. The mute setter and the two getters below follow the same rule, so a new
        // kind has to be added in all four.
        w.SetSoundVolume = [sound](const QString& kind, double v) {
            if (kind == QLatin1String("BGM"))
                sound->SetVolumeBGM(v);
            else if (kind == QLatin1String("VOICE"))
                sound->SetVolumeVoice(v);
            else
                sound->SetVolumeSE(v);
        };
        w.SetSoundMute = [sound](const QString& kind, bool m) {
            if (kind == QLatin1String("BGM"))
                sound->SetMuteBGM(m);
            else if (kind == QLatin1String("VOICE"))
                sound->SetMuteVoice(m);
            else
                sound->SetMuteSE(m);
        };
        w.SetSyncVoiceFlag = [weak](bool v) {
            auto g = weak.lock();
            if (auto* loader = g ? g->Loader() : nullptr)
                loader->SetSyncVoiceFlag(v);
        };
        w.SoundVolume = [sound](const QString& kind) {
            return kind == QLatin1String("BGM")     ? sound->VolumeOfBGM()
                   : kind == QLatin1String("VOICE") ? sound->VolumeOfVoice()
                                                    : sound->VolumeOfSE();
        };
        w.SoundMute = [sound](const QString& kind) {
            return kind == QLatin1String("BGM")     ? sound->MuteOfBGM()
                   : kind == QLatin1String("VOICE") ? sound->MuteOfVoice()
                                                    : sound->MuteOfSE();
        };
        // The debug window reads and writes the running story's globals (the
        // host takes the variable lock) and its owned items.
        w.DebugSource = [weak, weakThread] {
            TDebugSource s;
            // Looks the thread up at each call, so a source kept longer than its story finds no
            // host, and the accessors below then answer with 0, an empty string or an invalid
            // QVariant.
            auto host = [weakThread]() -> player::IScriptHost* {
                auto t = weakThread.lock();
                return t ? &t->ScriptEngine() : nullptr;
            };
            s.VarCount = [host] { auto* h = host(); return h ? h->GlobalVarCount() : 0; };
            s.VarName = [host](int i) { auto* h = host(); return h ? QString::fromStdString(h->GlobalVarName(i)) : QString(); };
            s.VarType = [host](int i) { auto* h = host(); return h ? static_cast<int>(h->GlobalVarType(i)) : 0; };
            s.GetVar = [host](int i) { auto* h = host(); return h ? h->GetGlobalVar(i) : QVariant(); };
            s.SetVar = [host](int i, const QVariant& v) {
                if (auto* h = host())
                    h->SetGlobalVar(i, v);
            };
            s.Items = [weak] {
                std::vector<TDebugItem> out;
                if (auto g = weak.lock()) {
                    const auto items = g->DefinedItems();
                    for (auto it = items.cbegin(); it != items.cend(); ++it)
                        out.push_back({it.key(), it->Icon, it->Description});
                    // QString compares by code unit and not by a language's rules, so "Zinc"
                    // stands before "apple".
                    std::sort(out.begin(), out.end(), [](const TDebugItem& a, const TDebugItem& b) { return a.Name < b.Name; });
                }
                return out;
            };
            s.OwnedCount = [weak](const QString& name) {
                auto g = weak.lock();
                // The owned items are "name=count" lines: "Key=3" gives "3". An item that is not
                // listed gives an empty string and not "0".
                return g ? ValueOf(g->HasItems(), name) : QString();
            };
            s.SetOwnedCount = [weak](const QString& name, int n) {
                if (auto g = weak.lock())
                    g->SetOwnedItemCount(name, n);
            };
            return s;
        };
        // The ending frame works on the same manager as the settings, so a change made there also
        // shows in SoundVolume and SoundMute.
        w.FrameEnding1->OnMuteBGM = [sound](bool m) { sound->SetMuteBGM(m); };
        w.FrameEnding1->OnVolumeBGM = [sound](double v) { sound->SetVolumeBGM(v); };
        for (const QString& problem : gf->LoadTraces())
            w.LogTrace(problem, false);
    };
}

} // namespace vesk::ui
