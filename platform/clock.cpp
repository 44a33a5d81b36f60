/*
 * Reads time from the shared virtual clock when it is active, else from the system. Under virtual
 * time, wall time is the virtual start epoch plus the elapsed milliseconds, and monotonic time is
 * its own base plus the same elapsed count, so both move together. A wait of zero or less returns
 * at once.
 */
#include "clock.h"

#include "timer_backend.h"

#include <chrono>
#include <thread>

namespace platform {

QDateTime now()
{
    const VirtualClock& c = virtualClock();
    if (c.active.load())
        return QDateTime::fromMSecsSinceEpoch(c.startEpochMs.load() + c.elapsedMs.load());
    return QDateTime::currentDateTime();
}

int64_t monotonicMs()
{
    const VirtualClock& c = virtualClock();
    if (c.active.load())
        return c.monotonicBase.load() + c.elapsedMs.load();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleepMs(int ms)
{
    if (ms <= 0)
        return;
    VirtualClock& c = virtualClock();
    // Under virtual time only the main thread moves the clock; other threads really sleep.
    if (c.active.load() && onMainThread()) {
        c.elapsedMs.fetch_add(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}
