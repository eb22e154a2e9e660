#pragma once
// TVeskStoreLoader: pictures and sounds out of the storage archive. Pictures
// become QImages (with the effects "Gray", "Flip", "Invert", "Blur" named after
// a ":"), sounds go to the sound manager with the per-voice gain and compressor
// of "VOLUME.ini" and "VOICECOMP.ini". The loader is used from the main thread
// and from the gallery's threads: its own state is guarded, the store guards its
// extractions, and the log sink must be callable from any thread.
#include "player/sync_data.h"
#include "services/sound/sound_player.h"
#include "services/store/store.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk::player {

using TVeskStoreLoaderLogEvent = std::function<void(const QString& Msg, bool bForce)>;

// What is wrong with a picture or sound a command or the window asked for.
enum class TMemberFault {
    Missing,     // the archive does not list it
    Unreadable,  // listed, but the archive could not deliver it whole
    Undecodable, // delivered, but not a picture or sound that can be decoded
};
enum class TMemberKind { Picture, Sound };

// One parsed "VOICECOMP.ini" line: a pattern and its compressor block.
struct TVoiceCompEntry {
    QString Pattern;
    std::shared_ptr<const services::BASS_BFX_COMPRESSOR2> Block;
};

// Applies a comma-separated effect list to a picture, in order; unknown items are ignored.
void ApplyImageEffects(QImage& image, const QString& effects);

// "VOICECOMP.ini" text: the first line is a header; every further line is a pattern,
// a tab, the threshold, the ratio and the gain (tab-separated, "." decimals). A line
// that does not parse is skipped and reported through `skipped`.
std::vector<TVoiceCompEntry> ParseVoiceComp(const QStringList& lines, QStringList* skipped = nullptr);

class TVeskStoreLoader {
public:
    TVeskStoreLoader(std::shared_ptr<services::TVeskStore> AStore, TVeskStoreLoaderLogEvent LogTracer);

    const std::shared_ptr<services::TVeskStore>& DataStore() const { return FDataStore; }

    // The picture, with effects after ":"; false (and ABitmap untouched) when it
    // cannot be loaded. An empty name gives a transparent picture and false.
    bool LoadImageFromArc(QImage& ABitmap, const QString& FileName, bool Faulttolerant);
    // The picture drawn at its own size into a transparent picture of the control's
    // size, centred horizontally and standing on the bottom edge.
    bool LoadCharactorFromArc(QImage& ABitmap, const QString& FileName, QSize CharOfForm, const QString& ControlName,
                              bool Faulttolerant);
    // AType: "BGM", "VOICE", "SE", "SEQNX", "SEQ" (any case); other types play nothing.
    bool LoadSoundFromArc(services::TVeskSoundManager& SoundManager, const QString& AType, const QString& FileName,
                          double FINT, double FOUT, bool IsLoop, double FDELAY);
    // Reads and decodes a sound without playing it (a player with no sound output
    // checks its sounds this way, so a missing or damaged one is told all the same).
    bool CheckSound(const QString& FileName);
    // LoadSoundFromArc with the sound's own copy of the member's bytes already made
    // (null: the member could not be read, `unreadable` when the archive failed),
    // and the place of the command taken when it ran.
    bool PlaySoundData(services::TVeskSoundManager& SoundManager, const QString& AType, const QString& FileName,
                       const services::SoundBytes& data, double FINT, double FOUT, bool IsLoop, double FDELAY,
                       bool unreadable = false, const TCommandPlace& place = {});
    // A picture by its exact name for the window's own reads: no effects, no
    // fallback name, not recorded as the story's last picture. `optional`: a
    // picture the archive need not have (a screen's backdrop) is looked for only
    // when the archive lists it; any other missing one is told.
    bool LoadExactImage(QImage& out, const QString& name, bool optional);
    // The sound's copy of a member's bytes, as PlaySoundData takes it.
    static services::SoundBytes SoundBytesOf(const services::TStoreBuffer& bytes);
    // The last member loaded of a kind ("image", "char-<control>", "sound-bgm", ...).
    QString GetLoadedFilePath(const QString& FileType) const;

    // The voice gain and levelling switch that "VOLUME.ini" gives a voice.
    void VoiceVolumeOf(const QString& FileName, double& gain, bool& autoLevel);
    std::shared_ptr<const services::BASS_BFX_COMPRESSOR2> VoiceCompOf(const QString& FileName);

    void SetVolumeMapping(const QStringList& lines);
    void SetVoiceCompMapping(std::vector<TVoiceCompEntry> entries);
    bool SyncVoiceFlag() const;
    void SetSyncVoiceFlag(bool v);

    services::TSoundCallBack OnCallBackBGM, OnCallBackSound, OnCallBackChainSound;
    std::function<void()> OnSyncVoice;

    // Members that could not be read or decoded, and members that are missing:
    // each is told once, forced, with its name and the place of the command.
    QStringList DamagedMembers() const;
    QStringList MissingMembers() const;

    // Tells a member's fault once per member, forced, with the place of the
    // command that asked for it (`place`, or else OnCommandPlace). A read that
    // gave way to a closing store is no fault of the archive and is not told.
    void NoteFault(const QString& name, TMemberKind kind, TMemberFault fault, const TCommandPlace& place = {});
    // The place of the command being carried out now (empty: none); set before use.
    std::function<TCommandPlace()> OnCommandPlace;
    TCommandPlace CommandPlace() const { return OnCommandPlace ? OnCommandPlace() : TCommandPlace(); }

private:
    // A listed picture read and decoded; false after telling why not.
    bool DecodeListed(const QString& name, QImage& out);
    // A sound's own copy of its bytes; null when not listed, empty or (`unreadable`) not delivered.
    services::SoundBytes ReadSoundBytes(const QString& name, bool& unreadable);
    // False, after telling why, when a sound cannot be played: missing, unreadable,
    // empty or (with `decode`) not a sound the decoder reads.
    bool SoundUsable(const QString& name, const services::SoundBytes& data, bool unreadable, bool decode,
                     const TCommandPlace& place);

    void Log(const QString& msg);
    void SetFilePath(const QString& kind, const QString& name);

    std::shared_ptr<services::TVeskStore> FDataStore;
    TVeskStoreLoaderLogEvent LogTrace;
    mutable std::mutex FLock; // the lists below
    QStringList FVolumeMapping;
    std::vector<TVoiceCompEntry> FVoiceCompMapping;
    QStringList FFilePaths; // kind=name
    QStringList FDamaged, FMissing;
    bool FSyncVoiceFlag = false;
};

// What start-up loading reads out of the archive.
struct TStartupData {
    QStringList Scenario;
    QString Error; // the store's reason when the scenario could not be read whole
    QStringList ScenarioFaults; // NULs and broken sequences, one line each: nothing is built then
    QStringList BaseSurfaces;   // "CHARS.ini"
    QStringList VolumeMapping;  // "VOLUME.ini"
    std::vector<TVoiceCompEntry> VoiceComp; // "VOICECOMP.ini"
    QString GalleryDefines;     // "CGMODE.ini"
    QStringList AcceptCharacters; // "CGACCEPTCHAR.ini"
};

// The members the opening of the scenario names in quotes, up to its first
// dialogue line or 250 lines after ";SCRIPT_BEGIN:", then the interface files.
QStringList OpeningScanList(const QStringList& scenario, const std::function<bool(const QString&)>& isMember,
                            const QStringList& allMembers);

// Start-up loading over an opened store: caches the script and the maker
// screen, calls showLoadingScreen, pre-extracts the opening, starts the
// background prefetch and reads the scenario and the archive's ini files.
TStartupData LoadStartupData(services::TVeskStore& store, const QString& scriptPath,
                             const std::function<void()>& showLoadingScreen, const TVeskStoreLoaderLogEvent& log);

} // namespace vesk::player
