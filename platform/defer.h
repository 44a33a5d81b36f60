#pragma once
// Deferred work: fn runs later on the main thread, after the caller has returned.
// processMessages() handles pending window events, timers that are due and deferred work.
//
// defer() is safe from any thread once the application object exists; work runs in the order
// it was deferred. Work deferred by deferred work runs on a later pass, so work that keeps
// deferring itself never starves the event loop. An exception leaving fn ends that work
// silently. processMessages() is for the main thread; under virtual time it never moves the
// clock, but runs the ticks of timers that came due (after a sleepMs()).
#include <functional>

void defer(std::function<void()> fn);
void processMessages();
