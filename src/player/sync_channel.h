#pragma once
// The FIFO that carries sync records from any thread to the executor on the
// main thread. Every record is its own copy with its own completion, so no
// record is lost or run twice however senders interleave. A record sent from
// the main thread runs inline (after the records queued before it), without a
// nested event loop.
#include "player/sync_data.h"

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vesk::player {

class TSyncChannel : public std::enable_shared_from_this<TSyncChannel> {
public:
    // Runs one record on the main thread. Returns false when the record completes
    // later: finishLater is then called once (on the main thread) when it does.
    using TExecutor = std::function<bool(const TSyncData&, const std::function<void()>& finishLater)>;
    // True when a waiting sender is to give up (closing, stop, script not running).
    using TAbort = std::function<bool()>;

    // `mainContext` lives on the main thread; queued runs are posted to it.
    static std::shared_ptr<TSyncChannel> Create(QObject* mainContext, TExecutor executor);

    // Queues the record and, when `abort` does not say otherwise, waits until it
    // has been carried out. Returns true when it was carried out before the return.
    // `result` (when given) receives the record as the executor left it.
    bool Send(TSyncData record, const TAbort& abort, TSyncData* result = nullptr);

    // Runs `fn` on the main thread in queue order with the records (inline when
    // called there); with `abort` given, waits until it has run or abort says so.
    bool Call(std::function<void()> fn, const TAbort& abort = {}, bool wait = false);

    // Main thread: an exception thrown by the executor for `record` (set before use).
    std::function<void(const TSyncData& record, const QString& error)> OnExecutorError;

    // Main thread: carries out every queued record in order.
    void Drain();
    // Records waiting to be carried out.
    std::size_t Pending() const;
    bool IsMainThread() const;

private:
    struct TItem {
        TSyncData data;
        std::function<void()> call; // a main-thread call queued with the records
        bool finished = false;
    };

    TSyncChannel(QObject* mainContext, TExecutor executor);
    void Post();
    void Finish(const std::shared_ptr<TItem>& item);
    bool Enqueue(const std::shared_ptr<TItem>& item, const TAbort& abort, bool wait);

    QThread* FMainThread;
    // Made on the main thread; woken by name, so nothing of ours crosses the
    // event queue and every hand-over goes through FLock.
    std::unique_ptr<QObject, void (*)(QObject*)> FPump{nullptr, nullptr};
    TExecutor FExecutor;
    mutable std::mutex FLock;
    std::condition_variable FDone;
    std::deque<std::shared_ptr<TItem>> FQueue;
};

} // namespace vesk::player
