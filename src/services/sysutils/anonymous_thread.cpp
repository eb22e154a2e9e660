/*
 * Runs a job on its own thread and lets a pool own many such jobs. Start launches Execute, which
 * calls the procedure, releases the arguments and then raises finished_. The pool uses that flag
 * to drop ended jobs whenever Run or Running is called. Stopping is cooperative: a request only
 * sets the token, and the join lasts until the procedure returns.
 */
#include "services/sysutils/anonymous_thread.h"

#include <algorithm>

namespace vesk {

// Wraps the plain procedure in the stoppable form and drops the token, so a stop request cannot
// shorten such a job.
TAnonymousThreadUser::TAnonymousThreadUser(TProc AProc, TArgs Arg)
    : FProc([proc = std::move(AProc)](std::stop_token, const TArgs& args) {
          if (proc)
              proc(args);
      })
    , FArgs(std::move(Arg))
{
}

TAnonymousThreadUser::TAnonymousThreadUser(TStoppableProc AProc, TArgs Arg)
    : FProc(std::move(AProc))
    , FArgs(std::move(Arg))
{
}

TAnonymousThreadUser::~TAnonymousThreadUser()
{
    RequestStop();
    // A job that frees its own object cannot join itself; its thread ends right after.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    WaitFor();
}

void TAnonymousThreadUser::Start()
{
    // A joined thread is no longer joinable, so finished_ is what keeps a second Start from
    // running the job again.
    if (!thread_.joinable() && !finished_)
        thread_ = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

void TAnonymousThreadUser::RequestStop()
{
    thread_.request_stop();
}

void TAnonymousThreadUser::WaitFor()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TAnonymousThreadUser::Execute(std::stop_token stop)
{
    // An exception leaving a thread's function would end the whole process through std::terminate.
    try {
        if (FProc)
            FProc(stop, FArgs);
    } catch (...) {
        // A failing job ends its own thread only.
    }
    FArgs.clear();
    // Set last, since Reap may destroy the job once it sees the flag; the destructor's join covers
    // the thread's final return.
    finished_ = true;
}

TThreadUserPool::~TThreadUserPool()
{
    StopAll();
}

void TThreadUserPool::Run(TAnonymousThreadUser::TStoppableProc AProc, TAnonymousThreadUser::TArgs Arg)
{
    auto job = std::make_unique<TAnonymousThreadUser>(std::move(AProc), std::move(Arg));
    std::lock_guard lock(mutex_);
    Reap();
    job->Start();
    jobs_.push_back(std::move(job));
}

void TThreadUserPool::Run(TAnonymousThreadUser::TProc AProc, TAnonymousThreadUser::TArgs Arg)
{
    auto job = std::make_unique<TAnonymousThreadUser>(std::move(AProc), std::move(Arg));
    std::lock_guard lock(mutex_);
    Reap();
    job->Start();
    jobs_.push_back(std::move(job));
}

void TThreadUserPool::StopAll()
{
    // The jobs are moved out so that the joins happen without mutex_. A job that calls Run or
    // Running while being joined would otherwise deadlock.
    std::vector<std::unique_ptr<TAnonymousThreadUser>> jobs;
    {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
    }
    // All jobs are asked before the first join, so they wind down side by side instead of one
    // after another.
    for (auto& job : jobs)
        job->RequestStop();
    jobs.clear(); // each destructor joins
}

std::size_t TThreadUserPool::Running()
{
    std::lock_guard lock(mutex_);
    Reap();
    return jobs_.size();
}

// The caller must hold mutex_. Erasing a job runs its destructor, whose join is short because the
// procedure has already returned.
void TThreadUserPool::Reap()
{
    std::erase_if(jobs_, [](const auto& job) { return job->Finished(); });
}

} // namespace vesk
