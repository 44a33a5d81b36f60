/*
 * Tests Timer against a virtual clock, which vtime::advance moves forward while running the
 * handlers that fall due. They cover when periodic ticks land after switching on or off, pausing
 * and changing the interval, the order in which timers due at the same moment run, and what
 * survives a handler that switches off or deletes timers, processes messages or throws. The
 * VirtualTimer fixture turns virtual time on for each test and records every tick as milliseconds
 * since the test began. Two plain tests cover a timer made before virtual time is turned on, and
 * real-time firing.
 */
#include "clock.h"
#include "defer.h"
#include "dialogs.h"
#include "timer.h"
#include "virtual_time.h"

#include <QCoreApplication>
#include <QPointer>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class VirtualTimer : public ::testing::Test {
protected:
    void SetUp() override
    {
        vtime::enable();
        // Taken after vtime::enable(), so recorded ticks are virtual times counted from this
        // point.
        start_ = platform::monotonicMs();
    }
    void TearDown() override { vtime::disable(); }

    // Virtual milliseconds since the test began, at each tick of t.
    std::vector<int64_t>& track(Timer& t)
    {
        // Each list sits behind its own unique_ptr, so the reference returned here and the pointer
        // in the handler stay valid when ticks_ grows for a second tracked timer.
        auto& ticks = ticks_.emplace_back(std::make_unique<std::vector<int64_t>>());
        auto* list = ticks.get();
        const int64_t start = start_;
        t.onTimer = [list, start] { list->push_back(platform::monotonicMs() - start); };
        return *list;
    }

    int64_t start_ = 0;
    std::vector<std::unique_ptr<std::vector<int64_t>>> ticks_;
};

using Ticks = std::vector<int64_t>;

TEST_F(VirtualTimer, PeriodicTicksFollowTheInterval)
{
    Timer t(100, true);
    auto& ticks = track(t);
    vtime::advance(350);
    EXPECT_EQ(ticks, (Ticks{100, 200, 300}));
}

TEST_F(VirtualTimer, SwitchingOnARunningTimerKeepsItsCountdown)
{
    Timer t(100, true);
    auto& ticks = track(t);
    vtime::advance(60);
    t.setEnabled(true);
    // If switching on had restarted the countdown, the tick would land at 160 and the list would
    // still be empty here.
    vtime::advance(40);
    EXPECT_EQ(ticks, (Ticks{100}));
}

TEST_F(VirtualTimer, NewIntervalRestartsTheCountdown)
{
    Timer t(100, true);
    auto& ticks = track(t);
    vtime::advance(60);
    t.setInterval(50);
    vtime::advance(49);
    EXPECT_TRUE(ticks.empty());
    vtime::advance(1);
    // The new interval counts from the change: 60 + 50 = 110.
    EXPECT_EQ(ticks, (Ticks{110}));
}

TEST_F(VirtualTimer, SameIntervalKeepsTheCountdown)
{
    Timer t(100, true);
    auto& ticks = track(t);
    vtime::advance(60);
    t.setInterval(100);
    vtime::advance(40);
    EXPECT_EQ(ticks, (Ticks{100}));
}

TEST_F(VirtualTimer, IntervalZeroNeverFires)
{
    Timer zero(0, true);
    auto& zeroTicks = track(zero);
    Timer running(100, true);
    auto& runningTicks = track(running);
    vtime::advance(150);
    running.setInterval(0);
    vtime::advance(10000);
    EXPECT_TRUE(zeroTicks.empty());
    // Interval 0 leaves the timer enabled; it only never arms.
    EXPECT_TRUE(zero.enabled());
    EXPECT_EQ(runningTicks, (Ticks{100}));

    running.setInterval(100);  // enabled all along: counts down from now
    vtime::advance(100);
    // The clock reads 150 + 10000 = 10150 at the change, so the next tick lands at 10250.
    EXPECT_EQ(runningTicks, (Ticks{100, 10250}));
}

TEST_F(VirtualTimer, PausedTimerStaysOnButTicksOnlyAWholeIntervalAfterItResumes)
{
    Timer t(100, true);
    auto& ticks = track(t);
    vtime::advance(60);
    t.setPaused(true);
    vtime::advance(500);
    EXPECT_TRUE(ticks.empty());
    EXPECT_TRUE(t.enabled());
    // Switching on or a new interval while paused arm nothing.
    t.setEnabled(true);
    t.setInterval(50);
    vtime::advance(200);
    EXPECT_TRUE(ticks.empty());
    t.setPaused(false);
    vtime::advance(120);
    // The pause starts at 60 and ends at 60 + 500 + 200 = 760; the interval set while paused (50)
    // then runs from there, giving 810 and 860 before the clock reaches 880.
    EXPECT_EQ(ticks, (Ticks{810, 860}));

    // Switched off while paused, it stays off when resumed.
    t.setPaused(true);
    t.setEnabled(false);
    t.setPaused(false);
    vtime::advance(500);
    EXPECT_EQ(ticks, (Ticks{810, 860}));
}

TEST_F(VirtualTimer, SwitchedOffTimerStopsAndRestartsFromFull)
{
    Timer t(100, true);
    auto& ticks = track(t);
    vtime::advance(60);
    t.setEnabled(false);
    vtime::advance(500);
    t.setEnabled(true);
    // Off at 60, on again at 560, the full 100 runs from then: 660.
    vtime::advance(100);
    EXPECT_EQ(ticks, (Ticks{660}));
}

TEST_F(VirtualTimer, DueTimersFireInDueOrderThenArmingOrder)
{
    std::vector<std::string> order;
    Timer a(30, true), b(20, true), c(30, true);
    a.onTimer = [&] { order.push_back("a"); a.setEnabled(false); };
    b.onTimer = [&] { order.push_back("b"); b.setEnabled(false); };
    c.onTimer = [&] { order.push_back("c"); c.setEnabled(false); };
    vtime::advance(30);
    // b is due at 20, before a and c at 30, and a was armed before c.
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));

    // Re-arming a timer puts it behind the others due at the same time.
    order.clear();
    a.setEnabled(true);
    c.setEnabled(true);
    a.setInterval(31);
    // The interval ends where it was, yet the two changes re-arm a after c, so c runs first at 60.
    a.setInterval(30);
    vtime::advance(30);
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a"}));
}

TEST_F(VirtualTimer, TimerSwitchedOffOrDestroyedWhilePendingDoesNotFire)
{
    // All three are due at once; the first, armed first, runs first.
    Timer first(100, true);
    auto victim = std::make_unique<Timer>(100, true);
    Timer other(100, true);
    int victimTicks = 0;
    victim->onTimer = [&] { ++victimTicks; };
    first.onTimer = [&] {
        first.setEnabled(false);
        victim.reset();
        // victim and other are already due, yet neither may run once first's handler has destroyed
        // or switched them off.
        other.setEnabled(false);
    };
    int otherTicks = 0;
    other.onTimer = [&] { ++otherTicks; };
    vtime::advance(1000);
    EXPECT_EQ(victimTicks, 0);
    EXPECT_EQ(otherTicks, 0);
}

TEST_F(VirtualTimer, HandlerMayDeleteItsOwnTimerLater)
{
    QPointer<Timer> t = new Timer(10, true);
    int ticks = 0;
    t->onTimer = [&] {
        ++ticks;
        t->setEnabled(false);
        t->deleteLater();
    };
    vtime::advance(100);
    EXPECT_EQ(ticks, 1);
    // The deferred delete is carried out within advance(), so the QPointer is null once it
    // returns.
    EXPECT_TRUE(t.isNull());
}

TEST_F(VirtualTimer, DeferredWorkRunsBetweenFirings)
{
    std::vector<std::string> order;
    Timer a(50, true), b(50, true);
    a.onTimer = [&] {
        order.push_back("a");
        a.setEnabled(false);
        defer([&] { order.push_back("deferred"); });
        QMetaObject::invokeMethod(qApp, [&] { order.push_back("posted"); }, Qt::QueuedConnection);
    };
    b.onTimer = [&] {
        order.push_back("b");
        b.setEnabled(false);
    };
    vtime::advance(50);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.front(), "a");
    // The order of the deferred and the posted work between the two firings is not fixed, only
    // that both run after a and before b.
    EXPECT_EQ(order.back(), "b");
}

TEST_F(VirtualTimer, HandlerProcessingMessagesIsNotReenteredButOthersRun)
{
    Timer slow(10, true), fast(20, true);
    int depth = 0, maxDepth = 0, slowTicks = 0;
    auto& fastTicks = track(fast);
    slow.onTimer = [&] {
        ++slowTicks;
        maxDepth = std::max(maxDepth, ++depth);
        if (slowTicks == 1) {
            // The sleep moves the virtual clock from 10 to 35, past fast's 20 and slow's next 20.
            platform::sleepMs(25);  // both timers now overdue
            processMessages();
        }
        --depth;
    };
    vtime::advance(40);
    EXPECT_EQ(maxDepth, 1);
    // fast ran inside slow's first handler at the clock moved by the sleep.
    ASSERT_FALSE(fastTicks.empty());
    // fast ran inside slow's nested processMessages() at the clock the sleep left, while slow
    // itself was not entered again, so depth never passed 1.
    EXPECT_EQ(fastTicks.front(), 35);
    EXPECT_GE(slowTicks, 2);
}

TEST_F(VirtualTimer, ErrorLeavingAHandlerIsReportedAndTheTimerGoesOn)
{
    ScriptedDialogs dialogs;
    setErrorReporter(&dialogs);
    Timer t(100, true);
    int ticks = 0;
    t.onTimer = [&] {
        ++ticks;
        throw std::runtime_error("boom");
    };
    vtime::advance(200);
    setErrorReporter(nullptr);
    EXPECT_EQ(ticks, 2);
    ASSERT_EQ(dialogs.shown().size(), 2u);
    // The reported text is the exception's message with a full stop added, shown with the error
    // icon; the timer still ticks again at 200.
    EXPECT_EQ(dialogs.shown()[0].text, QStringLiteral("boom."));
    EXPECT_EQ(dialogs.shown()[0].icon, DialogIcon::Error);
}

TEST_F(VirtualTimer, TimeoutSignalFollowsTheHandler)
{
    Timer t(10, true);
    std::vector<std::string> order;
    t.onTimer = [&] { order.push_back("handler"); };
    QObject::connect(&t, &Timer::timeout, [&] { order.push_back("signal"); });
    vtime::advance(10);
    EXPECT_EQ(order, (std::vector<std::string>{"handler", "signal"}));
}

TEST(TimerSwitchover, TimerRunningBeforeVirtualTimeMovesOntoIt)
{
    ASSERT_FALSE(vtime::active());
    Timer t(50, true);
    int ticks = 0;
    t.onTimer = [&] { ++ticks; };
    vtime::enable();
    vtime::advance(49);
    EXPECT_EQ(ticks, 0);
    vtime::advance(1);
    // The countdown runs on the virtual clock from the switch: nothing at 49, one tick at exactly
    // 50.
    EXPECT_EQ(ticks, 1);
    vtime::disable();
}

// Real time: only that ticks arrive and that interval 0 stays silent, never how fast.
TEST(RealTimer, FiresOnTheEventLoopAndZeroStaysSilent)
{
    ASSERT_FALSE(vtime::active());
    Timer zero(0, true);
    int zeroTicks = 0;
    zero.onTimer = [&] { ++zeroTicks; };
    Timer t(5, true);
    int ticks = 0;
    t.onTimer = [&] {
        if (++ticks == 3)
            t.setEnabled(false);
    };
    QElapsedTimer guard;
    guard.start();
    // The 20-second guard stops the loop if ticks never arrive, so a broken timer fails the check
    // below instead of hanging.
    while (ticks < 3 && guard.elapsed() < 20000)
        processMessages();
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(zeroTicks, 0);
}

}
