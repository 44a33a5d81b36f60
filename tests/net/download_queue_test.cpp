/*
 * Checks DownloadQueue's ordering by replaying tables of scripted steps. Each Step runs a work,
 * calls a held finished(), or cancels everything. Script plays the steps against one queue and
 * logs start, end and done entries, so the log shows which works ran, in what order, and which
 * whenDone callbacks fired. A second test checks runningKey(), and checks that a finished() kept
 * past the queue's destruction runs no whenDone.
 */
#include "download_queue.h"

#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What a work does when its turn comes.
enum class Work {
    Holds,          // keeps its finished() for the test to call
    EndsAtOnce,     // calls finished() before it returns
    DoneThrows,     // holds; its whenDone throws
};

// name identifies the work both in the log and in finishers. key defaults to kNoKey, the value the
// unkeyed cases in the tables use.
struct Step {
    enum Op { Run, Finish, Cancel } op;
    const char* name = "";
    int key = DownloadQueue::kNoKey;
    Work work = Work::Holds;
};

// Runs the steps on one queue and logs "start X", "end X" (a work returned), "done X" (whenDone).
struct Script {
    DownloadQueue queue;
    std::vector<std::string> log;
    // Holds the finished() of each work that did not end at once. Entries are never erased, so a
    // second Finish of the same name calls the same callback again.
    std::map<std::string, DownloadQueue::Finished> finishers;

    void play(const std::vector<Step>& steps)
    {
        for (const Step& s : steps) {
            const std::string name = s.name;
            switch (s.op) {
            case Step::Run:
                queue.run(
                    [this, name, work = s.work](DownloadQueue::Finished finished) {
                        log.push_back("start " + name);
                        if (work == Work::EndsAtOnce)
                            finished();
                        else
                            finishers[name] = std::move(finished);
                        log.push_back("end " + name);
                    },
                    [this, name, work = s.work] {
                        log.push_back("done " + name);
                        if (work == Work::DoneThrows)
                            throw std::runtime_error("end step");
                    },
                    s.key);
                break;
            case Step::Finish:
                // at() throws std::out_of_range for a name with no held finisher, instead of
                // calling an empty function.
                finishers.at(name)();
                break;
            case Step::Cancel:
                queue.cancelAll();
                break;
            }
        }
    }
};

// Builders that keep the table rows short; finish and cancel leave key and work at their defaults.
Step run(const char* name, int key = DownloadQueue::kNoKey, Work work = Work::Holds) { return {Step::Run, name, key, work}; }
Step finish(const char* name) { return {Step::Finish, name}; }
Step cancel() { return {Step::Cancel}; }

}  // namespace

TEST(DownloadQueue, OneWorkAtATimeInTheOrderAsked)
{
    // Example of the joining case: X and Z share key 1 while X waits behind A, so Z runs no work
    // of its own. After A finishes, X starts; finishing X logs done X and then done Z before Y
    // starts.
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> log;
        bool busy;
        bool idle;
    } cases[] = {
        {"waiting works follow one another",
         {run("A"), run("B"), run("C"), finish("A"), finish("B")},
         {"start A", "end A", "done A", "start B", "end B", "done B", "start C", "end C"}, true, false},
        {"a second request of a waiting key joins it: one run, both end steps",
         {run("A"), run("X", 1), run("Y", 2), run("Z", 1), finish("A"), finish("X"), finish("Y")},
         {"start A", "end A", "done A", "start X", "end X", "done X", "done Z", "start Y", "end Y", "done Y"}, false, true},
        {"a request of the running key waits for a turn of its own",
         {run("X", 1), run("Z", 1), finish("X"), finish("Z")},
         {"start X", "end X", "done X", "start Z", "end Z", "done Z"}, false, true},
        {"a work that ends at once lets the next start only once it has returned",
         {run("A"), run("I", DownloadQueue::kNoKey, Work::EndsAtOnce), run("B"), finish("A")},
         {"start A", "end A", "done A", "start I", "done I", "end I", "start B", "end B"}, true, false},
        {"an end step that throws stops neither the others nor the next work",
         {run("A"), run("Y", 1, Work::DoneThrows), run("Z", 1), run("B"), finish("A"), finish("Y")},
         {"start A", "end A", "done A", "start Y", "end Y", "done Y", "done Z", "start B", "end B"}, true, false},
        {"a finished() called twice ends nothing more",
         {run("A"), run("B"), finish("A"), finish("A")},
         {"start A", "end A", "done A", "start B", "end B"}, true, false},
        {"cancel drops the waiting works and the running one's end",
         {run("A"), run("B"), run("X", 1), cancel(), finish("A")},
         {"start A", "end A"}, false, true},
        {"after a cancel the next request runs at once",
         {run("A"), run("B"), cancel(), run("C"), finish("A")},
         {"start A", "end A", "start C", "end C"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Script for each case, so held finishers and queue state never carry into the
        // next case.
        Script s;
        s.play(c.steps);
        EXPECT_EQ(s.log, c.log);
        EXPECT_EQ(s.queue.busy(), c.busy);
        EXPECT_EQ(s.queue.idle(), c.idle);
    }
}

TEST(DownloadQueue, RunningKeyAndNothingAfterTheQueueIsGone)
{
    // Declared outside the queue's scope so the callback outlives the queue it came from.
    DownloadQueue::Finished kept;
    bool ran = false;
    {
        DownloadQueue queue;
        EXPECT_EQ(queue.runningKey(), DownloadQueue::kNoKey);
        queue.run([&](DownloadQueue::Finished finished) { kept = std::move(finished); }, [&] { ran = true; }, 7);
        EXPECT_EQ(queue.runningKey(), 7);
        // An empty whenDone is accepted for a waiting request.
        queue.run([](DownloadQueue::Finished) {}, {}, 8);
        EXPECT_EQ(queue.runningKey(), 7) << "the waiting one does not run";
    }
    // Called after the queue is destroyed: it must neither crash nor run the whenDone, so ran
    // stays false.
    kept();
    EXPECT_FALSE(ran);
}
