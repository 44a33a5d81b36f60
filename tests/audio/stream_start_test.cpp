// How soon a network stream is ready to start, over the streams a station meets: bitrates from
// 24 to 320 kbps, with and without a connect burst, with an "icy-br" header that is absent,
// right, in bit/s or nonsense, and a file with a large Content-Length. Streams are sent at real
// time by the local test server; every row runs at once, each on its own thread.
#include "audio_test_support.h"
#include "test_server_fixture.h"

#include <atomic>
#include <fstream>

using namespace audio;
using namespace testaudio;

namespace {

struct Sources {
    fs::path dir;
    bool ok = true;
    static const Sources& get()
    {
        static const Sources s;
        return s;
    }
    ~Sources()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

private:
    Sources()
    {
        dir = makeTempDir("streams");
        for (int kbps : {24, 32, 64, 128, 320}) {
            // 24 kbps exists only at the MPEG-2 rates.
            const std::string rate = kbps < 32 ? " -ar 22050" : "";
            ok = ok && encodeTone(dir / ("src_" + std::to_string(kbps) + ".mp3"),
                                  "-c:a libmp3lame -write_xing 0" + rate + " -b:a " + std::to_string(kbps) + "k", 8.0,
                                  0.5);
        }
    }
};

// Resident memory of this process, in MB.
double residentMb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

class StreamStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Sources::get().ok) << "ffmpeg could not make the test streams";
        ASSERT_TRUE(server.start(Sources::get().dir.string()));
        engine = createAudioEngine();
        ASSERT_TRUE(engine->init(-1, 44100));
    }
    // The player's pre-buffer test: more than 75 % of END waiting in the download buffer.
    bool ready(Handle h)
    {
        const uint64_t end = engine->streamFilePosition(h, FilePos::End);
        const uint64_t dl = engine->streamFilePosition(h, FilePos::Download);
        const uint64_t cur = engine->streamFilePosition(h, FilePos::Current);
        return audio::preBufferFilled(end, dl, cur);
    }

    TestServer server;
    std::unique_ptr<AudioLibrary> engine;
};

TEST_F(StreamStart, EveryStreamPassesThePreBufferWaitWithinFourSeconds)
{
    struct Row {
        std::string path;
        int64_t ms = -1;  // open to the end of the wait; -1: never
        uint64_t end = 0;
    };
    auto live = [](int kbps, const char* icy, int burst) {
        return "/stream.mp3?src=src_" + std::to_string(kbps) + ".mp3&kbps=" + std::to_string(kbps) + "&icy=" + icy +
               "&burst=" + std::to_string(burst);
    };
    std::vector<Row> rows;
    for (int kbps : {24, 32, 64, 128, 320}) {
        rows.push_back({live(kbps, "absent", 0)});
        rows.push_back({live(kbps, "correct", 0)});
        rows.push_back({live(kbps, "correct", kbps * 1000 / 8 * 2)});  // two seconds' burst
    }
    rows.push_back({live(32, "bps", 0)});
    rows.push_back({live(128, "bps", 0)});
    rows.push_back({live(32, "absent", 16384)});
    rows.push_back({live(320, "absent", 65536)});
    // A sized file: the wait is for the same span, not for its length.
    rows.push_back({"/sized.mp3?src=src_128.mp3&kbps=128&mb=100"});
    rows.push_back({"/sized.mp3?src=src_32.mp3&kbps=32&mb=100&icy=correct"});

    std::vector<std::thread> threads;
    for (Row& row : rows) {
        // A little apart, or the test server's short listen queue drops connects (retried 1 s on).
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        threads.emplace_back([&] {
            const auto start = std::chrono::steady_clock::now();
            const Handle h = engine->streamCreateUrl(server.url(row.path), nullptr);
            if (h == 0)
                return;
            row.end = engine->streamFilePosition(h, FilePos::End);
            if (waitFor([&] { return ready(h); }, std::chrono::milliseconds(6000)))
                row.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                             .count();
            engine->streamFree(h);
        });
    }
    for (auto& t : threads)
        t.join();
    for (const Row& row : rows) {
        std::printf("  %-70s %6lld ms  END %llu\n", row.path.c_str(), (long long)row.ms, (unsigned long long)row.end);
        EXPECT_GE(row.ms, 0) << row.path << ": never ready";
        EXPECT_LE(row.ms, 4000) << row.path;
    }
}

// Header values no stream has: the stream still starts, and memory stays bounded.
TEST_F(StreamStart, HostileBitrateHeadersNeitherSizeMemoryNorStopTheStream)
{
    const double before = residentMb();
    for (const char* icy : {"garbage", "huge", "99999999", "-128", "18446744073709551617", "128,999999999"}) {
        SCOPED_TRACE(icy);
        const std::string path = std::string("/stream.mp3?src=src_32.mp3&kbps=32&burst=16384&icy=") + icy;
        const auto start = std::chrono::steady_clock::now();
        const Handle h = engine->streamCreateUrl(server.url(path), nullptr);
        ASSERT_NE(h, 0u) << "error " << engine->errorCode();
        EXPECT_LE(engine->streamFilePosition(h, FilePos::End), 640'000u / 8 * 5) << "END is a few seconds' audio";
        EXPECT_TRUE(waitFor([&] { return ready(h); }, std::chrono::milliseconds(4000)))
            << "after " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms";
        EXPECT_LT(residentMb() - before, 64.0) << "resident memory grew with the header";
        engine->streamFree(h);
    }
}

}  // namespace
