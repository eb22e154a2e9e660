/*
 * Carries records and function calls from other threads to the main thread in the order they were
 * queued. Send and Call wrap their argument in a shared item, Enqueue queues it, and an event to
 * TSyncPump makes the main thread run Drain, which handles the items and wakes waiting senders
 * through FDone. On the main thread Enqueue drains directly, because waiting there would block the
 * thread that has to do the work. FLock guards the queue and the finished flags and is not held
 * while an executor or a queued call runs.
 */
#include "player/sync_channel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <exception>

namespace vesk::player {

// Accepts true and false in any case, or a whole number, with spaces around it ignored: " 12 "
// gives true and "0" false. Empty text and "1.5" fail and leave value untouched.
bool TryTextToBool(const QString& s, bool& value)
{
    const QString t = s.trimmed();
    if (t.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) {
        value = true;
        return true;
    }
    if (t.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0) {
        value = false;
        return true;
    }
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok);
    if (!ok)
        return false;
    value = n != 0;
    return true;
}

class TSyncPump : public QObject {
    Q_OBJECT
public:
    explicit TSyncPump(std::weak_ptr<TSyncChannel> channel) : FChannel(std::move(channel)) {}
public Q_SLOTS:
    void Drain()
    {
        if (auto c = FChannel.lock())
            c->Drain();
    }

private:
    // Weak because the channel owns the pump: a shared pointer would keep both alive forever. An
    // event arriving after the channel is gone does nothing.
    std::weak_ptr<TSyncChannel> FChannel;
};

std::shared_ptr<TSyncChannel> TSyncChannel::Create(QObject* mainContext, TExecutor executor)
{
    std::shared_ptr<TSyncChannel> self(new TSyncChannel(mainContext, std::move(executor)));
    // Made here and not in the constructor, since the weak pointer needs a shared owner to exist
    // already.
    auto* pump = new TSyncPump(self);
    if (mainContext)
        pump->moveToThread(mainContext->thread());
    // The last reference may go on a worker thread: the pump is then deleted by its own thread.
    self->FPump = std::unique_ptr<QObject, void (*)(QObject*)>(pump, [](QObject* o) { o->deleteLater(); });
    return self;
}

TSyncChannel::TSyncChannel(QObject* mainContext, TExecutor executor)
    : FMainThread(mainContext ? mainContext->thread()
                              : (QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr)),
      FExecutor(std::move(executor))
{
}

bool TSyncChannel::IsMainThread() const
{
    return FMainThread && QThread::currentThread() == FMainThread;
}

std::size_t TSyncChannel::Pending() const
{
    std::lock_guard lock(FLock);
    return FQueue.size();
}

// One event may empty the whole queue, so later events can find nothing to do.
void TSyncChannel::Post()
{
    if (FPump)
        QMetaObject::invokeMethod(FPump.get(), "Drain", Qt::QueuedConnection);
}

// May run on any thread through the later callback. Setting the flag under the lock keeps a waiter
// from missing the wake-up between its test and its sleep. A second call for the same item changes
// nothing.
void TSyncChannel::Finish(const std::shared_ptr<TItem>& item)
{
    {
        std::lock_guard lock(FLock);
        item->finished = true;
        item->data.Finished = true;
    }
    FDone.notify_all();
}

void TSyncChannel::Drain()
{
    for (;;) {
        std::shared_ptr<TItem> item;
        {
            std::lock_guard lock(FLock);
            if (FQueue.empty())
                return;
            item = FQueue.front();
            // Removed before it runs, so a handler that itself sends on the main thread, and thus
            // enters Drain again, goes on with the next item instead of repeating this one.
            FQueue.pop_front();
        }
        if (item->call) {
            try {
                item->call();
            } catch (...) {
                // A queued call has nobody to report to.
            }
            Finish(item);
            continue;
        }
        bool now = true;
        std::weak_ptr<TSyncChannel> weak = weak_from_this();
        auto later = [weak, item] {
            if (auto self = weak.lock())
                self->Finish(item);
        };
        // A failing handler must not unwind into the event dispatch: its record
        // completes, the error goes to the owner, and the queue goes on.
        QString error;
        try {
            if (FExecutor)
                now = FExecutor(item->data, later);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            now = true;
        } catch (...) {
            error = QStringLiteral("unknown exception");
            now = true;
        }
        // Tests for null, not for empty, so that an exception with an empty message is still
        // reported.
        if (!error.isNull() && OnExecutorError) {
            try {
                OnExecutorError(item->data, error);
            } catch (...) {
                // The report itself failed: the record still completes below.
            }
        }
        // When the executor returned false, the item stays unfinished until someone calls later.
        if (now)
            Finish(item);
    }
}

// Returns false when the wait was aborted, and on the main thread also when the executor left the
// record to be finished later.
bool TSyncChannel::Send(TSyncData record, const TAbort& abort, TSyncData* result)
{
    auto item = std::make_shared<TItem>();
    item->data = std::move(record);
    item->data.Finished = false;
    const bool finished = Enqueue(item, abort, true);
    std::lock_guard lock(FLock);
    if (result)
        *result = item->data;
    return finished;
}

// With wait false on another thread, the result only tells whether the call happened to be done
// already.
bool TSyncChannel::Call(std::function<void()> fn, const TAbort& abort, bool wait)
{
    auto item = std::make_shared<TItem>();
    item->call = std::move(fn);
    return Enqueue(item, abort, wait);
}

bool TSyncChannel::Enqueue(const std::shared_ptr<TItem>& item, const TAbort& abort, bool wait)
{
    {
        std::lock_guard lock(FLock);
        FQueue.push_back(item);
    }
    if (IsMainThread()) {
        Drain();
    } else {
        Post();
        while (wait) {
            // Asked outside the lock: the predicate may look at the player's own state.
            if (abort && abort())
                break;
            std::unique_lock lock(FLock);
            // The short timeout lets abort be asked again about every 5 ms even when nothing
            // finishes.
            if (FDone.wait_for(lock, std::chrono::milliseconds(5), [&] { return item->finished; }))
                break;
        }
    }
    std::lock_guard lock(FLock);
    return item->finished;
}

} // namespace vesk::player

#include "sync_channel.moc"
