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
    // Waits until the event is signalled (true) or `abort` holds (false).
    // `abort` is tested at the start, after every Wake, and every
    // `backstopMs` at the latest: whoever changes what it tests calls Wake,
    // so the waiter sleeps instead of polling.
    template <typename Abort>
    bool WaitUntil(Abort abort, int backstopMs)
    {
        std::unique_lock lock(FLock);
        for (;;) {
            if (FSignalled)
                return true;
            if (abort())
                return false;
            FCv.wait_for(lock, std::chrono::milliseconds(backstopMs));
        }
    }
    // Makes every waiter test its abort condition again; the state is kept.
    void Wake()
    {
        { std::lock_guard lock(FLock); }
        FCv.notify_all();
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
