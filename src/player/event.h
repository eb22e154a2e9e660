#pragma once
// A manual-reset event: stays signalled until reset, releases every waiter.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vesk::player {

class TEvent {
public:
    void SetEvent()
    {
        {
            std::lock_guard lock(FLock);
            FSignalled = true;
        }
        FCv.notify_all();
    }
    void ResetEvent()
    {
        std::lock_guard lock(FLock);
        FSignalled = false;
    }
    // True when the event is (or becomes) signalled within `ms`.
    bool WaitFor(int ms)
    {
        std::unique_lock lock(FLock);
        return FCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FSignalled; });
    }
    bool IsSet() const
    {
        std::lock_guard lock(FLock);
        return FSignalled;
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FCv;
    bool FSignalled = false;
};

} // namespace vesk::player
