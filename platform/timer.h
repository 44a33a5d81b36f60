#pragma once
// Window-timer semantics the player relies on:
//  - setEnabled(true) on a running timer keeps its countdown running;
//  - setInterval() on a running timer restarts its countdown;
//  - an interval of 0 never fires (the timer may stay "enabled");
//  - a paused timer keeps its enabled state and interval but does not tick; resumed while
//    enabled, it counts a whole interval from then on.
// Timers fire on the main thread. Under virtual time (see virtual_time.h) they fire only
// when a test advances the clock, in due order, deterministically.
// Create, switch and destroy timers on the main thread only. A timer switched off or destroyed
// while its tick is pending never runs that tick. A handler that processes messages is not
// re-entered by its own timer. An exception leaving the handler is shown as the platform's
// default error message (see dialogs.h) and the timer keeps running.
#include <QObject>
#include <functional>
#include <memory>

class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr);
    Timer(int intervalMs, bool enabled, QObject* parent = nullptr);
    ~Timer() override;

    int interval() const { return interval_; }
    // A different interval on a running timer restarts its countdown; the same value keeps it.
    void setInterval(int ms);
    bool enabled() const { return enabled_; }
    void setEnabled(bool on);
    // For work that has no effect for a while (a picture nobody can see): no tick, no wake-up.
    bool paused() const { return paused_; }
    void setPaused(bool on);

    // Handler run on each tick (besides the timeout() signal). Called with no lock held.
    std::function<void()> onTimer;

signals:
    void timeout();

private:
    void arm();
    void disarm();
    void fire();
    friend class VirtualTimeEngine;
    int interval_ = 1000;
    bool enabled_ = false;
    bool paused_ = false;
    // Backend bookkeeping (real QTimer or virtual schedule), defined in timer_backend.h.
    struct Backend;
    std::unique_ptr<Backend> backend_;
};
