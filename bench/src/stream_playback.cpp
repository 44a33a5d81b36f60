// Plays a network stream for a while with the FFT read every 30 ms, as the player's spectrum
// does; prints the time from stream creation to the first decoded audio, and the peak resident
// memory up to the end of playback (the whole process's peak also counts the libraries' own
// teardown at exit).
// Usage: bench_stream_playback URL [seconds]
#include "audio_library.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

long peakRssKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [seconds]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 30.0;
    auto engine = audio::createAudioEngine();
    if (!engine->init(-1, 44100)) {
        std::fprintf(stderr, "init failed: %d\n", engine->errorCode());
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const audio::Handle h = engine->streamCreateUrl(argv[1], nullptr);
    if (!h) {
        std::fprintf(stderr, "stream failed: %d\n", engine->errorCode());
        return 1;
    }
    engine->play(h);
    float fft[512];
    double firstMs = -1;
    while (firstMs < 0 && Clock::now() - t0 < std::chrono::seconds(5)) {
        if (engine->fftData512(h, fft) > 0 && *std::max_element(fft, fft + 256) > 0.0f)
            firstMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto end = t0 + std::chrono::duration<double>(seconds);
    auto next = Clock::now();
    while (Clock::now() < end) {
        engine->fftData512(h, fft);
        next += std::chrono::milliseconds(30);
        std::this_thread::sleep_until(next);
    }
    engine.reset();
    std::printf("play_peak_rss_kb=%ld\n", peakRssKb());
    std::printf("first_audio_ms=%.0f\n", firstMs);
    return firstMs < 0 ? 1 : 0;
}
