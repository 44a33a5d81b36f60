// Opens a network stream as the player does (open off the calling thread, then the pre-buffer
// wait: more than 75 % of END waiting in the buffer), plays it and writes one line to stdout at
// the first decoded audio it plays; the bench script times that line from process start.
// Usage: bench_stream_start URL
#include "audio_library.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    auto engine = audio::createAudioEngine();
    if (!engine->init(-1, 44100)) {
        std::fprintf(stderr, "init failed: %d\n", engine->errorCode());
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const auto bound = std::chrono::seconds(10);
    const audio::OpenId open = engine->openUrl(argv[1], nullptr);
    audio::Handle h = 0;
    while (!engine->openResult(open, h)) {
        if (Clock::now() - t0 > bound) {
            engine->abandonOpen(open);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!h) {
        std::fprintf(stderr, "stream failed\n");
        return 1;
    }
    for (;;) {
        const uint32_t end = uint32_t(engine->streamFilePosition(h, audio::FilePos::End));
        if (end == 0xFFFFFFFFu || end == 0)
            break;
        const int64_t dl = int64_t(engine->streamFilePosition(h, audio::FilePos::Download));
        const int64_t cur = int64_t(engine->streamFilePosition(h, audio::FilePos::Current));
        if (uint32_t((dl - cur) * 100 / int64_t(end)) > 75 || Clock::now() - t0 > 2 * bound)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    engine->play(h);
    float fft[512];
    while (Clock::now() - t0 < 3 * bound) {
        if (engine->fftData512(h, fft) > 0 && *std::max_element(fft, fft + 256) > 0.0f) {
            std::printf("audio %.0f\n", std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            std::fflush(stdout);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 1;
}
