#pragma once
// Window-timer semantics the player relies on:
//  - setEnabled(true) on a running timer keeps its countdown running;
//  - setInterval() on a running timer restarts its countdown;
//  - an interval of 0 never fires (the timer may stay "enabled").
// Timers fire on the main thread. Under virtual time (see virtual_time.h) they fire only
// when a test advances the clock, in due order, deterministically.
#include <QObject>
#include <functional>

class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr);
    Timer(int intervalMs, bool enabled, QObject* parent = nullptr);
    ~Timer() override;

    int interval() const { return interval_; }
    void setInterval(int ms);
    bool enabled() const { return enabled_; }
    void setEnabled(bool on);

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
    // Backend bookkeeping (real QTimer or virtual schedule), owned by timer.cpp.
    struct Backend;
    Backend* backend_ = nullptr;
};
