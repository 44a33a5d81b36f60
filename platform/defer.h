#pragma once
// Deferred work: fn runs later on the main thread, after the caller has returned.
// processMessages() handles pending window events, timers that are due and deferred work.
#include <functional>

void defer(std::function<void()> fn);
void processMessages();
