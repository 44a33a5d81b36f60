#pragma once
// Minute clock: minuteChanged() fires on the main thread each time platform::now() is found in
// a different minute (date, hour and minute) from the one last seen. Time moving normally gives
// one notification per minute; a clock set forward or back gives one notification for the
// change, never a burst for the minutes skipped.
//
// Polls on the platform Timer (tickMs(), 250 ms by default), so tests drive it with virtual time.
// Main thread only.
#include <QDateTime>
#include <QObject>

#include "timer.h"

class MinuteClock : public QObject {
    Q_OBJECT
public:
    explicit MinuteClock(QObject* parent = nullptr);

    bool isActive() const { return timer_.enabled(); }
    // Switching on takes the current minute as seen, so no notification comes at once.
    void setActive(bool on);

    int tickMs() const { return timer_.interval(); }
    void setTickMs(int ms);

    // The time read at the last poll.
    QDateTime time() const { return last_; }

signals:
    void minuteChanged(const QDateTime& oldTime, const QDateTime& newTime);

private:
    void poll();

    Timer timer_{250, false, this};
    QDateTime last_;
};
