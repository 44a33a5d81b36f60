/*
 * Gives works that share one client their turns. start() marks the shared State busy, gives the
 * work a new turn number and hands it a finished() callable; finish() frees the queue, runs the
 * end callbacks and starts the next waiting job. The State sits in a shared_ptr that the callables
 * hold only weakly, so a finished() that outlives the queue does nothing. cancelAll() advances the
 * turn, so the finished() of a dropped work does nothing either. starting_ holds back the next
 * start while a work is still inside work().
 */
#include "download_queue.h"

#include <utility>

DownloadQueue::DownloadQueue()
    : state_(std::make_shared<State>())
{
}

void DownloadQueue::run(Work work, std::function<void()> whenDone, int key)
{
    // Joining is tried only while busy; when the queue is free the work starts at once.
    if (state_->busy && key != kNoKey) {
        for (Job& waiting : waiting_) {
            if (waiting.key == key) {
                if (whenDone)
                    waiting.whenDone.push_back(std::move(whenDone));
                return;
            }
        }
    }
    Job job{std::move(work), {}, key};
    if (whenDone)
        job.whenDone.push_back(std::move(whenDone));
    if (state_->busy)
        waiting_.push_back(std::move(job));
    else
        start(std::move(job));
}

void DownloadQueue::cancelAll()
{
    waiting_.clear();
    runningWhenDone_.clear();
    runningKey_ = kNoKey;
    state_->busy = false;
    ++state_->turn;
}

void DownloadQueue::start(Job job)
{
    state_->busy = true;
    const uint64_t turn = ++state_->turn;
    runningKey_ = job.key;
    runningWhenDone_ = std::move(job.whenDone);
    std::weak_ptr<State> alive = state_;
    // The turn and the weak pointer, checked together, decide whether this call still counts.
    Finished finished = [this, alive, turn] {
        if (alive.lock())
            finish(turn);
    };
    // A finished() called inside work() frees the queue but does not start the next job;
    // startNext() below does that once work() has returned.
    ++starting_;
    try {
        job.work(std::move(finished));
    } catch (...) {
        --starting_;
        startNext();
        throw;
    }
    --starting_;
    startNext();
}

void DownloadQueue::finish(uint64_t turn)
{
    // With turn 3 running, cancelAll() makes the turn 4; a late finished() of turn 3 then finds 3
    // != 4 and is ignored.
    if (!state_->busy || turn != state_->turn)
        return;   // cancelled, or called twice
    state_->busy = false;
    runningKey_ = kNoKey;
    // Moved out before any callback runs, so a callback that calls run() or cancelAll() finds
    // runningWhenDone_ empty.
    const std::vector<std::function<void()>> whenDone = std::move(runningWhenDone_);
    runningWhenDone_.clear();
    for (const auto& callback : whenDone) {
        try {
            callback();
        } catch (...) {
            // the caller's end step fails alone
        }
    }
    startNext();
}

void DownloadQueue::startNext()
{
    if (starting_ > 0 || state_->busy || waiting_.empty())
        return;
    Job next = std::move(waiting_.front());
    waiting_.pop_front();
    try {
        start(std::move(next));
    } catch (...) {
        // runs inside a transfer's end: an error here ends only the work that met it
    }
}
