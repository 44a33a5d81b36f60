#include "virtual_time.h"

#include "timer_backend.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <algorithm>
#include <chrono>

namespace {
std::vector<Timer*> timers;  // main thread only
uint64_t armingCounter = 0;

int64_t realMonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t nowMs()
{
    return virtualClock().elapsedMs.load();
}

// One pass over pending events and deferred work; true when something ran.
bool pumpOnce()
{
    bool worked = false;
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        worked = dispatcher->processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    if (runDeferredWork() > 0)
        worked = true;
    return worked;
}
}

VirtualClock& virtualClock()
{
    static VirtualClock clock;
    return clock;
}

bool onMainThread()
{
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void VirtualTimeEngine::add(Timer* t)
{
    timers.push_back(t);
}

void VirtualTimeEngine::remove(Timer* t)
{
    timers.erase(std::remove(timers.begin(), timers.end(), t), timers.end());
}

void VirtualTimeEngine::armVirtual(Timer* t)
{
    t->backend_->due = nowMs() + t->interval_;
    t->backend_->order = ++armingCounter;
}

Timer* VirtualTimeEngine::nextDue(int64_t limit)
{
    Timer* best = nullptr;
    for (Timer* t : timers) {
        const Timer::Backend& b = *t->backend_;
        if (!b.armed || b.firing || t->interval_ <= 0 || b.due > limit)
            continue;
        if (!best || b.due < best->backend_->due
            || (b.due == best->backend_->due && b.order < best->backend_->order))
            best = t;
    }
    return best;
}

void VirtualTimeEngine::fireOne(Timer* t)
{
    // Schedule the next tick before the handler runs, so whatever the handler does to the
    // timer (switch off, new interval) wins. Ticks missed while the clock jumped (sleepMs)
    // collapse into this one.
    Timer::Backend& b = *t->backend_;
    const int64_t now = nowMs();
    int64_t next = b.due + t->interval_;
    if (next <= now)
        next += ((now - next) / t->interval_ + 1) * t->interval_;
    b.due = next;
    b.order = ++armingCounter;
    t->fire();  // t may be gone after this
}

bool VirtualTimeEngine::fireOverdue()
{
    bool fired = false;
    while (Timer* t = nextDue(nowMs())) {
        fireOne(t);
        fired = true;
    }
    return fired;
}

void VirtualTimeEngine::switchToVirtual()
{
    // Running timers restart their countdown at the virtual start, in registry order.
    for (Timer* t : timers) {
        if (!t->backend_->armed)
            continue;
        t->backend_->real->stop();
        armVirtual(t);
    }
}

void VirtualTimeEngine::switchToReal()
{
    for (Timer* t : timers) {
        if (t->backend_->armed && t->interval_ > 0)
            t->backend_->real->start(t->interval_);
    }
}

void VirtualTimeEngine::settle(bool deleteLater)
{
    // A few quiet passes in a row catch chains of posted events; the cap stops a handler
    // that keeps posting work from hanging a test.
    int quiet = 0;
    for (int pass = 0; pass < 1000 && quiet < 3; ++pass) {
        bool worked = pumpOnce();
        if (deleteLater)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (Timer* t = nextDue(nowMs())) {
            fireOne(t);
            worked = true;
        }
        quiet = worked ? 0 : quiet + 1;
    }
}

void VirtualTimeEngine::advanceTo(int64_t limit)
{
    settle(true);
    while (Timer* t = nextDue(limit)) {
        VirtualClock& c = virtualClock();
        c.elapsedMs.store(std::max(c.elapsedMs.load(), t->backend_->due));
        fireOne(t);
        settle(true);
    }
    VirtualClock& c = virtualClock();
    c.elapsedMs.store(std::max(c.elapsedMs.load(), limit));
    settle(true);
}

namespace vtime {

void enable(const QDateTime& start)
{
    VirtualClock& c = virtualClock();
    c.startEpochMs.store(start.toMSecsSinceEpoch());
    c.elapsedMs.store(0);
    c.monotonicBase.store(realMonotonicMs());
    c.active.store(true);
    VirtualTimeEngine::switchToVirtual();
}

void disable()
{
    VirtualClock& c = virtualClock();
    if (!c.active.load())
        return;
    c.active.store(false);
    VirtualTimeEngine::switchToReal();
}

bool active()
{
    return virtualClock().active.load();
}

void advance(int64_t ms)
{
    if (!active())
        return;
    VirtualTimeEngine::advanceTo(nowMs() + std::max<int64_t>(ms, 0));
}

void settle()
{
    if (!active())
        return;
    VirtualTimeEngine::settle(true);
}

}
