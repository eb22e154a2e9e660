#pragma once
// TVoicePrefetch: keeps the voices the story is about to say in the store's
// memory cache, so the main thread plays them from memory. "echo" hands it
// each voice it is about to play: that voice is read at once on the calling
// (script) thread when it is not in memory yet, and a background worker reads
// the next voices of the scenario's voice list in one pass over the archive,
// then trims the voices it added that are behind the story.
#include "services/store/store.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vesk::player {

class TVoicePrefetch : public std::enable_shared_from_this<TVoicePrefetch> {
public:
    // Voices read ahead of the current one, and how many added voices stay cached.
    static constexpr int kAhead = 25;
    static constexpr int kKeep = 20;

    static std::shared_ptr<TVoicePrefetch> Create(std::shared_ptr<services::TVeskStore> store);

    // Script thread: `voice` is about to play; `voices` is the scenario's voice list.
    void Prefetch(const QString& voice, const QStringList& voices);
    // Names this prefetch put into the cache and still holds there, oldest first.
    QStringList AddedVoices() const;
    bool Running() const { return FRunning; }
    // Waits until no worker runs; true when none does.
    bool WaitIdle(int ms);

private:
    explicit TVoicePrefetch(std::shared_ptr<services::TVeskStore> store) : FStore(std::move(store)) {}
    void Work(int position, QStringList voices);

    std::shared_ptr<services::TVeskStore> FStore;
    mutable std::mutex FLock;
    std::condition_variable FIdle;
    QStringList FAddedVoices;
    std::atomic<bool> FRunning{false};
};

} // namespace vesk::player
