#pragma once
// Virtual time for deterministic tests: while enabled, Timer and the clock do not follow the
// wall clock; advance() moves time forward, firing every due timer in order of due time
// (ties in order of arming) and running deferred work and posted events between firings.
// Main thread only. Timers already running when enable() is called move onto virtual time with
// a full countdown; disable() puts running timers back on real time with a full countdown.
#include <QDateTime>
#include <cstdint>

namespace vtime {
void enable(const QDateTime& start = QDateTime(QDate(2026, 1, 5), QTime(9, 0, 0)));
void disable();
bool active();
// Advances virtual time by ms, firing due timers and processing pending events on the way.
// advance(0) runs the ticks already due (after a sleepMs()) without moving time.
void advance(int64_t ms);
// Runs deferred work, posted events, deferred deletes and ticks already due, without moving
// time.
void settle();
}
