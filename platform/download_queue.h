#pragma once
// Turns for a client that carries one transfer at a time: work that needs the client runs now
// when nothing else does, else waits its turn in the order asked. Main thread only.
//
// Contract:
//  - run(work, whenDone, key): work(finished) runs at once when the queue is free, else when its
//    turn comes. The work calls finished() once it has ended (at once when it started nothing);
//    the queue is then free, the whenDone callbacks of that work run (each alone: an exception
//    ends only that one), and the next waiting work starts. When finished() is called while the
//    work is still starting, the next one starts only once the work has returned.
//  - Work asked with a key while work of the same key waits joins the waiting one: it runs once,
//    and every caller's whenDone runs at its end. Work of that key that already runs does not
//    count: the new request waits for a turn of its own.
//  - cancelAll() drops every waiting work and forgets the running one: its finished() does
//    nothing afterwards, and no whenDone of either ever runs. Nor does any after the queue is
//    gone.
//  - An exception from a work that starts in its turn ends there (it must have called
//    finished() first); one from a work that starts within run() reaches run()'s caller.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class DownloadQueue {
public:
    using Finished = std::function<void()>;
    using Work = std::function<void(Finished finished)>;
    static constexpr int kNoKey = -1;

    DownloadQueue();
    DownloadQueue(const DownloadQueue&) = delete;
    DownloadQueue& operator=(const DownloadQueue&) = delete;

    void run(Work work, std::function<void()> whenDone = {}, int key = kNoKey);
    void cancelAll();
    // A work runs (has not called finished() yet).
    bool busy() const { return state_->busy; }
    // Nothing runs or waits.
    bool idle() const { return !state_->busy && waiting_.empty(); }
    // The key of the running work; kNoKey when none runs or it has none.
    int runningKey() const { return state_->busy ? runningKey_ : kNoKey; }

private:
    struct Job {
        Work work;
        std::vector<std::function<void()>> whenDone;
        int key = kNoKey;
    };
    // What a finished() callable reaches: gone with the queue.
    struct State {
        bool busy = false;
        uint64_t turn = 0;   // counts the turns given; a finished() of an older turn is stale
    };
    void start(Job job);
    void finish(uint64_t turn);
    void startNext();

    std::shared_ptr<State> state_;
    std::deque<Job> waiting_;
    std::vector<std::function<void()>> runningWhenDone_;
    int runningKey_ = kNoKey;
    int starting_ = 0;   // works on the stack that are still starting
};
