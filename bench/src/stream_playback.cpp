// Plays a network stream for a while with the FFT read every 30 ms, as the player's spectrum
// does; prints the time from stream creation to the first decoded audio, the peak resident
// memory up to the end of playback (the whole process's peak also counts the libraries' own
// teardown at exit), every 10 s the heap in use and the heap malloc holds from the system (its
// own counts, mapped blocks included: growth in use is memory kept; held alone, freed memory the
// allocator keeps), how many FFT reads after the first audio found nothing audible,
// and when the stream reported its end (-1: it played to the end of the run). An address the plain
// creation does not take is opened as HLS, as the player does.
// Usage: bench_stream_playback URL [seconds]
#include "audio_library.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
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

bool audible(audio::AudioLibrary& engine, audio::Handle h, float* fft)
{
    return engine.fftData512(h, fft) > 0 && *std::max_element(fft, fft + 256) > 0.0f;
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
    // Set from the download thread when the stream ends; read after the engine is gone.
    std::atomic<long> endedMs{-1};
    audio::DownloadCallback onDownload = [&](const void*, uint32_t length) {
        long none = -1;
        if (length == 0)
            endedMs.compare_exchange_strong(
                none, long(std::chrono::duration<double, std::milli>(Clock::now() - t0).count()));
    };
    audio::Handle h = engine->streamCreateUrl(argv[1], onDownload);
    if (!h)
        h = engine->hlsStreamCreateUrl(argv[1], onDownload);
    if (!h) {
        std::fprintf(stderr, "stream failed: %d\n", engine->errorCode());
        return 1;
    }
    engine->play(h);
    float fft[512];
    double firstMs = -1;
    while (firstMs < 0 && Clock::now() - t0 < std::chrono::seconds(20)) {
        if (audible(*engine, h, fft))
            firstMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto end = t0 + std::chrono::duration<double>(seconds);
    auto next = Clock::now();
    long silentReads = 0;
    std::string heapSamples, heldSamples;
    auto nextHeapSample = t0 + std::chrono::seconds(5);
    while (Clock::now() < end) {
        if (Clock::now() >= nextHeapSample) {
            const long s = long(std::chrono::duration<double>(nextHeapSample - t0).count() + 0.5);
            const struct mallinfo2 heap = mallinfo2();
            const char* comma = heapSamples.empty() ? "" : ",";
            char sample[48];
            std::snprintf(sample, sizeof sample, "%s%ld:%zu", comma, s, (heap.uordblks + heap.hblkhd) / 1024);
            heapSamples += sample;
            std::snprintf(sample, sizeof sample, "%s%ld:%zu", comma, s, (heap.arena + heap.hblkhd) / 1024);
            heldSamples += sample;
            nextHeapSample += std::chrono::seconds(10);
        }
        if (!audible(*engine, h, fft) && firstMs >= 0)
            ++silentReads;
        next += std::chrono::milliseconds(30);
        std::this_thread::sleep_until(next);
    }
    engine.reset();
    std::printf("play_peak_rss_kb=%ld\n", peakRssKb());
    std::printf("heap_samples_kb=%s\n", heapSamples.c_str());
    std::printf("held_samples_kb=%s\n", heldSamples.c_str());
    std::printf("silent_reads=%ld\n", silentReads);
    std::printf("ended_ms=%ld\n", endedMs.load());
    std::printf("first_audio_ms=%.0f\n", firstMs);
    return firstMs < 0 ? 1 : 0;
}
