#pragma once
// The one clock every component reads; follows virtual time in tests.
#include <QDateTime>
#include <cstdint>

namespace platform {
QDateTime now();          // local date and time
int64_t monotonicMs();    // monotonic milliseconds (virtual under vtime)
// Blocks the main thread for ms without handling messages (virtual time just advances the clock
// and fires nothing).
void sleepMs(int ms);
}
