#include "player/voice_prefetch.h"

#include <chrono>
#include <exception>
#include <thread>

namespace vesk::player {

std::shared_ptr<TVoicePrefetch> TVoicePrefetch::Create(std::shared_ptr<services::TVeskStore> store)
{
    return std::shared_ptr<TVoicePrefetch>(new TVoicePrefetch(std::move(store)));
}

void TVoicePrefetch::Prefetch(const QString& voice, const QStringList& voices)
{
    if (!FStore || voice.isEmpty())
        return;
    // The voice of this line is needed now: the script thread waits for it
    // here rather than the main thread when the record plays it.
    try {
        if (!FStore->IsCached(voice) && FStore->HasInnerFile(voice))
            FStore->ExtractBytes(voice, true);
    } catch (const std::exception&) {
        // The loader reports a voice it cannot read when it plays it.
    }
    qsizetype position = -1;
    for (qsizetype i = 0; i < voices.size(); ++i)
        if (voices[i].compare(voice, Qt::CaseInsensitive) == 0) {
            position = i;
            break;
        }
    if (position < 0)
        return;
    // One worker at a time; a line that comes while it runs starts none.
    bool expected = false;
    if (!FRunning.compare_exchange_strong(expected, true))
        return;
    // The worker shares this object and the store: nothing it uses goes away
    // under it, and the store's closing lock cuts its reads short at a quit.
    std::thread([self = shared_from_this(), position = int(position), voices] {
        try {
            self->Work(position, voices);
        } catch (...) {
            // A failed prefetch only means the main thread reads the voice itself.
        }
        {
            std::lock_guard lock(self->FLock);
            self->FRunning = false;
        }
        self->FIdle.notify_all();
    }).detach();
}

void TVoicePrefetch::Work(int position, QStringList voices)
{
    // The voices after this one, the very last of the list included.
    const qsizetype first = position + 1;
    const qsizetype end = std::min<qsizetype>(voices.size(), qsizetype(position) + 1 + kAhead);
    QStringList wanted;
    {
        std::lock_guard lock(FLock);
        for (qsizetype i = first; i < end; ++i) {
            const QString& name = voices[i];
            if (!FAddedVoices.contains(name) && !wanted.contains(name) && !FStore->IsCached(name) &&
                FStore->HasInnerFile(name))
                wanted << name;
        }
    }
    if (!wanted.isEmpty())
        FStore->ExtractCache(&wanted);
    QStringList window;
    for (qsizetype i = std::max<qsizetype>(0, position); i < end; ++i)
        window << voices[i];
    std::lock_guard lock(FLock);
    for (const QString& name : wanted)
        if (FStore->IsCached(name))
            FAddedVoices << name;
    // Voices behind the story go, oldest first; the ones it is about to say stay.
    for (qsizetype i = 0; i < FAddedVoices.size() && FAddedVoices.size() > kKeep;) {
        if (window.contains(FAddedVoices[i], Qt::CaseInsensitive)) {
            ++i;
            continue;
        }
        FStore->RemoveFromCache(FAddedVoices[i]);
        FAddedVoices.removeAt(i);
    }
}

QStringList TVoicePrefetch::AddedVoices() const
{
    std::lock_guard lock(FLock);
    return FAddedVoices;
}

bool TVoicePrefetch::WaitIdle(int ms)
{
    std::unique_lock lock(FLock);
    return FIdle.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !FRunning.load(); });
}

} // namespace vesk::player
