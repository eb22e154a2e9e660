#pragma once
// What the gallery screen needs of the running story: the archive's pictures
// and its file list, the music preview through the resource loader, and the
// music channel's spectrum. The screen calls it from its worker threads as
// well as from the main thread, so every call is safe from any thread. Once
// the story's objects are gone the calls do nothing and report failure.
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace vesk::services {
class TVeskSoundManager;
}

namespace vesk::player {

class TVeskStoreLoader;

class IGallerySource {
public:
    virtual ~IGallerySource() = default;
    virtual bool HasFile(const QString& name) = 0;
    // The archive's picture as it is; false, with the reason logged, when the
    // member is missing or no picture. Does not touch the loader's record of
    // what the story shows.
    virtual bool LoadPicture(const QString& name, QImage& out) = 0;
    // Extracts the members into the store's memory cache.
    virtual void PreExtract(const QStringList& files) = 0;
    // Starts the member as the music: fades of 0.2 s, looping.
    virtual void PlayMusic(const QString& file) = 0;
    // Stops the music with a fade of `fade` seconds.
    virtual void StopMusic(double fade) = 0;
    // The member the loader last started as music, and whether music plays now.
    virtual QString LoadedMusic() = 0;
    virtual bool MusicPlaying() = 0;
    // 512 FFT magnitudes of the playing music; false (buffer untouched) when none plays.
    virtual bool MusicFFT(float* magnitudes512) = 0;
    virtual void Log(const QString& line) = 0;
};

// The source over a story's loader and sound manager. `owner` is what keeps
// the loader alive (the game functions): while it lives the loader may be
// used; after that every call fails quietly. The sound manager must outlive
// the source (the window keeps it). `log` must be callable from any thread.
class TLoaderGallerySource : public IGallerySource {
public:
    TLoaderGallerySource(std::weak_ptr<void> owner, TVeskStoreLoader* loader, services::TVeskSoundManager* sound,
                         std::function<void(const QString&)> log);
    bool HasFile(const QString& name) override;
    bool LoadPicture(const QString& name, QImage& out) override;
    void PreExtract(const QStringList& files) override;
    void PlayMusic(const QString& file) override;
    void StopMusic(double fade) override;
    QString LoadedMusic() override;
    bool MusicPlaying() override;
    bool MusicFFT(float* magnitudes512) override;
    void Log(const QString& line) override;

private:
    std::weak_ptr<void> FOwner;
    TVeskStoreLoader* FLoader;
    services::TVeskSoundManager* FSound;
    std::function<void(const QString&)> FLog;
};

} // namespace vesk::player
