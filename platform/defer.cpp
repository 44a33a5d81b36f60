#include "defer.h"

#include "timer_backend.h"
#include "virtual_time.h"

#include <QCoreApplication>
#include <deque>
#include <mutex>

namespace {
std::mutex queueMutex;
std::deque<std::function<void()>> queue;  // guarded by queueMutex
bool wakePosted = false;                   // guarded by queueMutex

// One queued call on the main thread's event loop drains the queue.
void wakeMainThread()
{
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { runDeferredWork(); }, Qt::QueuedConnection);
}
}  // namespace

void defer(std::function<void()> fn)
{
    if (!fn)
        return;
    bool post = false;
    {
        std::lock_guard lock(queueMutex);
        queue.push_back(std::move(fn));
        post = !wakePosted;
        wakePosted = true;
    }
    if (post)
        wakeMainThread();
}

int runDeferredWork()
{
    size_t batch = 0;
    {
        std::lock_guard lock(queueMutex);
        wakePosted = false;
        batch = queue.size();
    }
    // Work deferred while this batch runs waits for the next pass, so work that keeps
    // deferring itself cannot starve the event loop. Items are taken one at a time so a
    // nested processMessages() keeps the order.
    int ran = 0;
    for (size_t i = 0; i < batch; ++i) {
        std::function<void()> fn;
        {
            std::lock_guard lock(queueMutex);
            if (queue.empty())
                break;
            fn = std::move(queue.front());
            queue.pop_front();
        }
        ++ran;
        try {
            fn();
        } catch (...) {
            // An error ends the deferred task that met it, silently.
        }
    }
    if (ran > 0) {
        // Items left behind (deferred during the batch) need a wake-up of their own.
        bool post = false;
        {
            std::lock_guard lock(queueMutex);
            post = !queue.empty() && !wakePosted;
            if (post)
                wakePosted = true;
        }
        if (post)
            wakeMainThread();
    }
    return ran;
}

void processMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    runDeferredWork();
    // Under virtual time the clock moves only through advance() and sleepMs(); ticks that
    // came due meanwhile run here, as they would in a real message loop.
    if (vtime::active())
        VirtualTimeEngine::fireOverdue();
}
