#pragma once
// Internal to the platform library: the timer registry and the virtual clock shared by
// timer.cpp, virtual_time.cpp, clock.cpp and defer.cpp. Not for use outside platform/.
#include "timer.h"

#include <QTimer>
#include <atomic>
#include <cstdint>
#include <vector>

struct Timer::Backend {
    QTimer* real = nullptr;  // child of the Timer; runs only outside virtual time
    bool armed = false;      // counting down (enabled with an interval above 0)
    bool firing = false;     // its handler is on the stack
    int64_t due = 0;         // virtual time of the next tick
    uint64_t order = 0;      // arming order, breaks ties between equal due times
};

// The virtual clock. Read from any thread; moved only by the main thread.
struct VirtualClock {
    std::atomic<bool> active{false};
    std::atomic<int64_t> elapsedMs{0};     // since enable()
    std::atomic<int64_t> startEpochMs{0};  // wall-clock time at enable()
    std::atomic<int64_t> monotonicBase{0}; // monotonic reading at enable()
};
VirtualClock& virtualClock();

class VirtualTimeEngine {
public:
    // Registry of every live Timer; main thread only.
    static void add(Timer* t);
    static void remove(Timer* t);
    // Schedules t's next tick one interval after the current virtual time.
    static void armVirtual(Timer* t);
    // Fires, in due order, every timer due at or before the current virtual time.
    // Returns whether any fired.
    static bool fireOverdue();
    static void switchToVirtual();
    static void switchToReal();
    // Advances to limit, firing due timers on the way (see vtime::advance).
    static void advanceTo(int64_t limit);
    static void settle(bool deleteLater);

private:
    static Timer* nextDue(int64_t limit);
    static void fireOne(Timer* t);
};

// Runs the deferred work queued before this call, in order; returns how many ran.
int runDeferredWork();

// Whether the caller runs on the application's main thread.
bool onMainThread();
