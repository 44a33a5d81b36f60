/*
 * Polls platform::now() on each Timer tick and emits minuteChanged with the previous and new
 * readings when they fall in different minutes; last_ is replaced on every poll.
 */
#include "minute_clock.h"

#include "clock.h"

namespace {

bool sameMinute(const QDateTime& a, const QDateTime& b)
{
    if (a.date() != b.date())
        return false;
    const QTime ta = a.time();
    const QTime tb = b.time();
    // Seconds are ignored: 10:59:59 and 11:00:00 differ, while 11:00:00 and 11:00:59 do not.
    return ta.hour() == tb.hour() && ta.minute() == tb.minute();
}

}

MinuteClock::MinuteClock(QObject* parent) : QObject(parent)
{
    connect(&timer_, &Timer::timeout, this, &MinuteClock::poll);
}

void MinuteClock::setActive(bool on)
{
    if (on && !timer_.enabled())
        last_ = platform::now();
    timer_.setEnabled(on);
}

void MinuteClock::setTickMs(int ms)
{
    timer_.setInterval(ms);
}

void MinuteClock::poll()
{
    const QDateTime now = platform::now();
    if (sameMinute(now, last_)) {
        last_ = now;
        return;
    }
    const QDateTime old = last_;
    last_ = now;
    emit minuteChanged(old, now);
}
