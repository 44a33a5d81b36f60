/*
 * Drives a Timer from a precise QTimer in real time, or hands its schedule to VirtualTimeEngine
 * while virtual time is active. setEnabled, setPaused and setInterval all end in arm() or
 * disarm(), which keep backend_->armed true only while a countdown runs. The engine's registry
 * gains the timer at construction and loses it at destruction.
 */
#include "timer.h"

#include "dialogs.h"
#include "silent_abort.h"
#include "timer_backend.h"
#include "virtual_time.h"

#include <QPointer>
#include <exception>

Timer::Timer(QObject* parent)
    : QObject(parent), backend_(std::make_unique<Backend>())
{
    backend_->real = new QTimer(this);  // owned through the Qt parent
    backend_->real->setTimerType(Qt::PreciseTimer);
    connect(backend_->real, &QTimer::timeout, this, [this] { fire(); });
    VirtualTimeEngine::add(this);
}

Timer::Timer(int intervalMs, bool enabled, QObject* parent)
    : Timer(parent)
{
    interval_ = intervalMs;
    setEnabled(enabled);
}

Timer::~Timer()
{
    backend_->real->stop();
    VirtualTimeEngine::remove(this);
}

void Timer::setInterval(int ms)
{
    if (ms == interval_)
        return;
    interval_ = ms;
    if (enabled_)
        arm();
}

void Timer::setEnabled(bool on)
{
    if (on == enabled_)
        return;
    enabled_ = on;
    if (on)
        arm();
    else
        disarm();
}

void Timer::setPaused(bool on)
{
    if (on == paused_)
        return;
    paused_ = on;
    if (on)
        disarm();
    else if (enabled_)
        arm();
}

void Timer::arm()
{
    // Zero or negative intervals and pauses leave armed false in both backends, while enabled_
    // keeps its value.
    if (interval_ <= 0 || paused_) {
        disarm();
        return;
    }
    backend_->armed = true;
    if (vtime::active()) {
        backend_->real->stop();
        VirtualTimeEngine::armVirtual(this);
    } else {
        backend_->real->start(interval_);
    }
}

void Timer::disarm()
{
    backend_->armed = false;
    backend_->real->stop();
}

void Timer::fire()
{
    // The handler may switch this timer, reassign onTimer or destroy the timer altogether.
    QPointer<Timer> self(this);
    backend_->firing = true;
    try {
        if (onTimer) {
            // A copy, so a handler that reassigns onTimer does not destroy the function that is
            // running.
            auto handler = onTimer;
            handler();
        }
        if (self)
            emit timeout();
    } catch (const SilentAbort&) {
        // A silent abort ends the event and shows nothing.
    } catch (const std::exception& e) {
        reportUnhandledError(QString::fromUtf8(e.what()));
    } catch (...) {
        reportUnhandledError(QStringLiteral("Unknown error"));
    }
    // Guarded by self, because backend_ belongs to a timer that the handler may have destroyed.
    if (self)
        backend_->firing = false;
}
