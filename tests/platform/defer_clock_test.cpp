/*
 * Tests deferred work and the virtual clock. defer queues a callable that runs when
 * processMessages or vtime::settle handles the queue. Queued work runs in order, even when one
 * task throws or the work comes from another thread. With virtual time enabled, now and
 * monotonicMs follow vtime::advance and sleepMs. A sleep moves the clock without firing timers or
 * deferred work until messages are next processed.
 */
#include "clock.h"
#include "defer.h"
#include "timer.h"
#include "virtual_time.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Defer, RunsLaterInOrderAndSurvivesErrors)
{
    std::vector<std::string> order;
    defer([&] { order.push_back("a"); });
    // The thrown error ends this one task; b still runs after it.
    defer([&] { throw std::runtime_error("ends this task only"); });
    defer([&] { order.push_back("b"); });
    EXPECT_TRUE(order.empty());
    processMessages();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
}

TEST(Defer, WorkThatKeepsDeferringItselfCannotHangTheLoop)
{
    int runs = 0;
    bool stop = false;
    // Each run queues itself again; the bound of 3 runs shows that one processMessages call does
    // not chase work queued while it runs.
    std::function<void()> again = [&] {
        ++runs;
        if (!stop)
            defer(again);
    };
    defer(again);
    processMessages();
    EXPECT_GE(runs, 1);
    EXPECT_LE(runs, 3);
    // Once stop is set the pending run ends the chain; the two extra calls drain it so no task
    // that refers to these locals outlives the test.
    stop = true;
    processMessages();
    processMessages();
}

TEST(Defer, WorkFromAnotherThreadRunsOnTheMainThread)
{
    bool ran = false;
    QThread* ranOn = nullptr;
    std::thread worker([&] {
        defer([&] {
            ran = true;
            ranOn = QThread::currentThread();
        });
    });
    worker.join();
    QElapsedTimer guard;
    guard.start();
    // Polls for up to 20 s, since work queued from the worker reaches the main thread's queue
    // asynchronously.
    while (!ran && guard.elapsed() < 20000)
        processMessages();
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, qApp->thread());
}

class VirtualClockTest : public ::testing::Test {
protected:
    // Thirty seconds before midnight, so a 45 s advance crosses into the next day.
    const QDateTime start{QDate(2026, 3, 2), QTime(23, 59, 30)};
    void SetUp() override { vtime::enable(start); }
    void TearDown() override { vtime::disable(); }
};

TEST_F(VirtualClockTest, ClockFollowsVirtualTimeOnly)
{
    EXPECT_EQ(platform::now(), start);
    const int64_t mono = platform::monotonicMs();
    vtime::advance(45000);
    EXPECT_EQ(platform::now(), start.addSecs(45));
    EXPECT_EQ(platform::now().date(), QDate(2026, 3, 3));
    EXPECT_EQ(platform::monotonicMs() - mono, 45000);
    // Processing messages and settling do not move the monotonic clock by themselves.
    processMessages();
    vtime::settle();
    EXPECT_EQ(platform::monotonicMs() - mono, 45000);
}

TEST_F(VirtualClockTest, SleepMovesTheClockWithoutFiringAndLaterMessagesCatchUp)
{
    // The timer keeps firing after its first tick, as the second tick at 400 ms shows.
    Timer t(100, true);
    int ticks = 0;
    t.onTimer = [&] { ++ticks; };
    bool deferredRan = false;
    defer([&] { deferredRan = true; });
    const int64_t mono = platform::monotonicMs();
    platform::sleepMs(350);
    EXPECT_EQ(platform::monotonicMs() - mono, 350);
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(deferredRan);
    // The overdue ticks collapse into one, as a message loop that was blocked sees them.
    processMessages();
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(deferredRan);
    // 50 ms more brings the clock to 400 ms from the start, the next multiple of 100, which fires
    // the second tick during the advance itself.
    vtime::advance(50);
    EXPECT_EQ(ticks, 2);  // back on the 100 ms grid: 400
}

TEST_F(VirtualClockTest, SettleRunsDeferredWorkAndDeferredDeletes)
{
    int runs = 0;
    // The outer task queues the inner one, so settle must keep processing until no work is left.
    defer([&] { defer([&] { ++runs; }); });
    QPointer<QObject> doomed = new QObject;
    // The object is destroyed only when deferred-delete events are handled; settle handles them
    // too, which the QPointer turning null shows.
    doomed->deleteLater();
    vtime::settle();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(doomed.isNull());
}

}
