/*
 * Forwards the gallery's requests to the story's loader, its store and the sound manager, after
 * checking on each call that the story still exists. Calls that use the loader keep the locked
 * owner in a local until they return, so the loader cannot go away halfway through. The stop,
 * playing and spectrum calls merely test the owner, because the sound manager does not depend on
 * it. Logging works without the owner.
 */
#include "player/gallery_source.h"

#include "player/resource_loader.h"
#include "services/sound/sound_player.h"

namespace vesk::player {

TLoaderGallerySource::TLoaderGallerySource(std::weak_ptr<void> owner, TVeskStoreLoader* loader,
                                           services::TVeskSoundManager* sound, std::function<void(const QString&)> log)
    : FOwner(std::move(owner))
    , FLoader(loader)
    , FSound(sound)
    , FLog(std::move(log))
{
}

bool TLoaderGallerySource::HasFile(const QString& name)
{
    const auto keep = FOwner.lock();
    return keep && FLoader && FLoader->DataStore() && FLoader->DataStore()->HasInnerFile(name);
}

bool TLoaderGallerySource::LoadPicture(const QString& name, QImage& out)
{
    const auto keep = FOwner.lock();
    if (!keep || !FLoader || !FLoader->DataStore())
        return false;
    // Not through the story's picture load: the loader's record of the last
    // picture belongs to the story and must read the same when the gallery closes.
    QImage img;
    // The picture is read into a local first, so `out` keeps its old content when loading fails.
    if (!FLoader->LoadExactImage(img, name, false))
        return false;
    out = std::move(img);
    return true;
}

void TLoaderGallerySource::PreExtract(const QStringList& files)
{
    const auto keep = FOwner.lock();
    if (keep && FLoader && FLoader->DataStore() && !files.isEmpty())
        FLoader->DataStore()->ExtractCache(&files);
}

void TLoaderGallerySource::PlayMusic(const QString& file)
{
    const auto keep = FOwner.lock();
    if (keep && FLoader && FSound)
        FLoader->LoadSoundFromArc(*FSound, QStringLiteral("BGM"), file, 0.2, 0.2, true, 0);
}

void TLoaderGallerySource::StopMusic(double fade)
{
    // Stopping is a background play without data, with the fade passed for both fade arguments.
    if (FOwner.lock() && FSound)
        FSound->Play_Background(nullptr, 0, {}, 0, fade, fade, true);
}

QString TLoaderGallerySource::LoadedMusic()
{
    const auto keep = FOwner.lock();
    return keep && FLoader ? FLoader->GetLoadedFilePath(QStringLiteral("sound-bgm")) : QString();
}

bool TLoaderGallerySource::MusicPlaying()
{
    // The handle is asked for on each call and not kept, so the answer concerns the current music
    // channel.
    return FOwner.lock() && FSound && FSound->ChannelIsActive(FSound->HandleOfBGM());
}

bool TLoaderGallerySource::MusicFFT(float* magnitudes512)
{
    return FOwner.lock() && FSound && FSound->ChannelGetFFT(FSound->HandleOfBGM(), magnitudes512);
}

void TLoaderGallerySource::Log(const QString& line)
{
    if (FLog)
        FLog(line);
}

} // namespace vesk::player
