#pragma once
// Lets a window's transfers run to their end: they run on worker threads in real time, and their
// results come back as queued events, which this pumps (virtual time stands still meanwhile).
#include <QElapsedTimer>
#include <thread>

#include "defer.h"
#include "principal.h"
#include "virtual_time.h"

// Pumps until cond() holds; false at limitMs.
template <typename Cond>
bool pumpUntil(Cond cond, int limitMs = 20000)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (vtime::active())
            vtime::settle();
        else
            processMessages();
        if (cond())
            return true;
        if (t.elapsed() > limitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// True when the window's list requests, downloads and passes are idle within limitMs (real).
inline bool pumpTransfers(TfrmPrincipal& w, int limitMs = 20000)
{
    return pumpUntil([&w] { return w.TransfersIdle(); }, limitMs);
}
