#pragma once
// TVeskStoreLoader: pictures and sounds out of the storage archive. Pictures
// become QImages (with the effects "Gray", "Flip", "Invert", "Blur" named after
// a ":"), sounds go to the sound manager with the per-voice gain and compressor
// of "VOLUME.ini" and "VOICECOMP.ini". The loader is used from the main thread
// and from the gallery's threads: its own state is guarded, the store guards its
// extractions, and the log sink must be callable from any thread.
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
    // Reads a member without using it (a player with no sound output reads its
    // sounds this way, so a damaged one is reported all the same).
    bool ReadMember(const QString& FileName);
    // The same with the sound's own copy of the member's bytes already made, on
    // any thread (null or empty: the member could not be read).
    bool PlaySoundData(services::TVeskSoundManager& SoundManager, const QString& AType, const QString& FileName,
                       const services::SoundBytes& data, double FINT, double FOUT, bool IsLoop, double FDELAY);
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

    // Members the archive lists but could not deliver whole (a refused check):
    // each is reported once, forced, with its name.
    QStringList DamagedMembers() const;

    // Tells once, with its name, a member the archive could not deliver whole
    // (a closing store is no fault of the archive and is not told).
    void NoteDamaged(const QString& name);

private:
    void Log(const QString& msg);
    void SetFilePath(const QString& kind, const QString& name);

    std::shared_ptr<services::TVeskStore> FDataStore;
    TVeskStoreLoaderLogEvent LogTrace;
    mutable std::mutex FLock; // the lists below
    QStringList FVolumeMapping;
    std::vector<TVoiceCompEntry> FVoiceCompMapping;
    QStringList FFilePaths; // kind=name
    QStringList FDamaged;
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
