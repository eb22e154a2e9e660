#pragma once
// A thread that runs a procedure with an array of variants (the gallery's
// worker jobs). The object owns its thread: destroying it asks the procedure
// to stop and joins, so a job never runs on freed objects. TThreadUserPool
// keeps fire-and-forget jobs owned until they end or the owner goes away.
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace vesk {

class TAnonymousThreadUser {
public:
    using TArgs = std::vector<QVariant>;
    using TProc = std::function<void(const TArgs&)>;
    // The procedure may watch the stop token to end early at shut-down.
    using TStoppableProc = std::function<void(std::stop_token, const TArgs&)>;

    // Made suspended: nothing runs before Start.
    TAnonymousThreadUser(TProc AProc, TArgs Arg);
    TAnonymousThreadUser(TStoppableProc AProc, TArgs Arg);
    ~TAnonymousThreadUser();

    TAnonymousThreadUser(const TAnonymousThreadUser&) = delete;
    TAnonymousThreadUser& operator=(const TAnonymousThreadUser&) = delete;

    void Start();
    void RequestStop();
    void WaitFor();
    bool Started() const { return thread_.joinable(); }
    bool Finished() const { return finished_.load(); }

private:
    void Execute(std::stop_token stop);

    TStoppableProc FProc;
    TArgs FArgs;
    std::atomic<bool> finished_{false};
    std::jthread thread_;
};

class TThreadUserPool {
public:
    TThreadUserPool() = default;
    // Asks every job to stop and joins them all.
    ~TThreadUserPool();
    TThreadUserPool(const TThreadUserPool&) = delete;
    TThreadUserPool& operator=(const TThreadUserPool&) = delete;

    // Starts the job and keeps it; finished jobs are released on the next call.
    void Run(TAnonymousThreadUser::TStoppableProc AProc, TAnonymousThreadUser::TArgs Arg);
    void Run(TAnonymousThreadUser::TProc AProc, TAnonymousThreadUser::TArgs Arg);
    void StopAll();
    std::size_t Running();

private:
    void Reap();

    std::mutex mutex_;
    std::vector<std::unique_ptr<TAnonymousThreadUser>> jobs_;
};

} // namespace vesk
