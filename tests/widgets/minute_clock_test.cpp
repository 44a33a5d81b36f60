/*
 * Tests MinuteClock's minuteChanged signal under virtual time started at a chosen date and time:
 * each change of minute is reported once, within a second, with the old and new times; switching
 * on reports nothing; setting the clock forward or back reports the new minute once; and a new
 * date makes a new minute even at the same time of day.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "minute_clock.h"
#include "virtual_time.h"

namespace {

class MinuteClockTest : public ::testing::Test {
protected:
    void start(QTime at)
    {
        // Virtual time starts at the given moment before the clock is switched on, so the clock's
        // first reading is that moment.
        vtime::enable(QDateTime(QDate(2026, 1, 5), at));
        clock.setActive(true);
    }
    void TearDown() override { vtime::disable(); }

    MinuteClockTest()
    {
        QObject::connect(&clock, &MinuteClock::minuteChanged,
                         [this](const QDateTime& oldTime, const QDateTime& newTime) {
                             seen.push_back({oldTime, newTime});
                         });
    }

    MinuteClock clock;
    std::vector<std::pair<QDateTime, QDateTime>> seen;
};

TEST_F(MinuteClockTest, OneNotificationPerMinuteWithinASecond)
{
    start(QTime(9, 59, 58, 500));
    vtime::advance(1000);
    EXPECT_TRUE(seen.empty());  // 09:59:59.5
    vtime::advance(1000);       // crosses 10:00:00
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first.time().minute(), 59);
    EXPECT_EQ(seen[0].second.time().hour(), 10);
    EXPECT_EQ(seen[0].second.time().minute(), 0);

    vtime::advance(59 * 1000);  // 10:00:59.5: same minute, no repeat
    EXPECT_EQ(seen.size(), 1u);
    vtime::advance(1000);
    EXPECT_EQ(seen.size(), 2u);

    vtime::advance(60 * 60 * 1000);  // an hour of normal time: every minute, once
    // The start at 09:59:58.5 plus this hour ends at 11:01:00.5: two notifications already seen
    // plus 60 more, for 10:02 to 11:01.
    EXPECT_EQ(seen.size(), 62u);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_EQ(seen[i - 1].second.secsTo(seen[i].second) / 60, 1) << i;
}

TEST_F(MinuteClockTest, NoNotificationAtSwitchOn)
{
    start(QTime(10, 0, 0));
    vtime::advance(59 * 1000);
    EXPECT_TRUE(seen.empty());
    clock.setActive(false);
    vtime::advance(10 * 60 * 1000);
    EXPECT_TRUE(seen.empty());
    // The minutes that passed while the clock was off are not reported on switching back on; only
    // the change to 10:11 half a second later is.
    clock.setActive(true);  // 10:10:59
    vtime::advance(500);
    EXPECT_TRUE(seen.empty());
    vtime::advance(500);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(MinuteClockTest, ClockSetForwardOrBackGivesOneNotification)
{
    for (QTime to : {QTime(8, 30, 10), QTime(14, 45, 10), QTime(10, 0, 12)}) {
        SCOPED_TRACE(to.toString().toStdString());
        seen.clear();
        start(QTime(10, 0, 20));
        vtime::advance(5000);
        ASSERT_TRUE(seen.empty());

        vtime::enable(QDateTime(QDate(2026, 1, 5), to));  // the operator sets the clock
        vtime::advance(1000);
        // 10:00:12 stays in the minute the clock already holds, so going back a few seconds
        // reports nothing.
        const size_t expected = to.minute() == 0 && to.hour() == 10 ? 0u : 1u;
        ASSERT_EQ(seen.size(), expected);
        if (expected) {
            EXPECT_EQ(seen[0].second.time().minute(), to.minute());
        }
        vtime::advance(30 * 1000);  // still within the new minute
        EXPECT_EQ(seen.size(), expected);
        vtime::advance(30 * 1000);  // and the next change comes as usual
        EXPECT_EQ(seen.size(), expected + 1);
        // Switching off lets the next round's start switch the clock on afresh.
        clock.setActive(false);
    }
}

TEST_F(MinuteClockTest, SameTimeOnAnotherDayIsANewMinute)
{
    start(QTime(23, 59, 59));
    vtime::advance(1000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second.date(), QDate(2026, 1, 6));

    // 00:00 on the 7th follows a notification for 00:00 on the 6th, yet the different date makes
    // it a new minute.
    vtime::enable(QDateTime(QDate(2026, 1, 7), QTime(0, 0, 30)));
    vtime::advance(250);
    EXPECT_EQ(seen.size(), 2u);
}

}
