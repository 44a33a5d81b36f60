// A network stream is lost when its audio stops, not when its bytes stop. The local test server
// turns a playing stream into random bytes or into another codec on the same connection, or
// stalls it for a while; the output is captured, and the test measures how long after the audio
// ran dry the download's end was reported, or that a stall the buffer covers goes unnoticed.
// Each fault is a test of its own, so ctest runs these real-time cases side by side.
#include "audio_test_support.h"
#include "test_server_fixture.h"

#include <atomic>

using namespace audio;
using namespace testaudio;

namespace {

constexpr int kBytesPerSecond = 16000;  // the stream's 128 kbps
// Where the fault starts: about two seconds after the stream went on air.
constexpr int kFaultAt = 72000;

const MadeFolder& root()
{
    static const MadeFolder folder("loss-www", [](const fs::path& dir) {
        return encodeTone(dir / "live_source.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0", 5.0, 0.5) &&
               encodeTone(dir / "other_codec.aac", "-c:a aac -b:a 128k -f adts", 5.0, 0.5);
    });
    return folder;
}

struct Fault {
    const char* name;
    std::string query;  // of /live.mp3, after the stream's own
    bool lost;
    // Covered stalls: the silence they may leave. Lost streams: how soon after the audio ran dry
    // the loss may be called (a stall may yet resume; bytes that are no audio need no waiting).
    double minS = 0, maxS = 0;
};

std::ostream& operator<<(std::ostream& out, const Fault& f)
{
    return out << f.name;
}

class StreamLoss : public CapturedEngineTest<::testing::TestWithParam<Fault>> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root().ok) << "ffmpeg could not make the test stream";
        ASSERT_TRUE(server.start(root().dir.string()));
        ASSERT_NO_FATAL_FAILURE(openCaptured("loss"));
    }
    // Starts the stream as the player does: once its buffer is more than 75 % full.
    void startLikeThePlayer(Handle h)
    {
        auto percent = [&] {
            const uint64_t end = engine->streamFilePosition(h, FilePos::End);
            const uint64_t dl = engine->streamFilePosition(h, FilePos::Download);
            const uint64_t cur = engine->streamFilePosition(h, FilePos::Current);
            return uint32_t(int64_t(dl - cur) * 100 / int64_t(uint32_t(end)));
        };
        ASSERT_TRUE(waitFor([&] { return percent() > 75; }, std::chrono::seconds(6))) << percent();
        ASSERT_TRUE(engine->setVolume(h, 1.0f));
        ASSERT_TRUE(engine->play(h));
    }

    TestServer server;
};


TEST_P(StreamLoss, IsNoticedOnlyOnceItsAudioHasRunDry)
{
    const Fault& fault = GetParam();
    std::atomic<uint64_t> bytes{0};
    std::atomic<int> ends{0};
    std::atomic<size_t> endFrame{0};  // the frames captured when the end was reported
    const Handle h = engine->streamCreateUrl(server.url("/live.mp3?icy=1&" + fault.query),
                                             [&](const void* data, uint32_t length) {
                                                 if (length == 0 && ends++ == 0)
                                                     endFrame = capturedFrames();
                                                 else if (data)
                                                     bytes += length;
                                             });
    ASSERT_NE(h, 0u) << "error " << engine->errorCode();
    std::atomic<int> freed{0};
    ASSERT_NE(engine->setSync(h, SyncType::Free, [&](Handle, Handle) { ++freed; }), 0u);
    startLikeThePlayer(h);
    if (HasFatalFailure())
        return;

    if (fault.lost) {
        // Without the bound, 2 KB/s of garbage would take two minutes to end the stream.
        ASSERT_TRUE(waitFor([&] { return ends.load() > 0; }, std::chrono::seconds(25))) << "never noticed";
        EXPECT_TRUE(waitFor([&] { return freed.load() == 1; }, std::chrono::seconds(3))) << "auto-freed at its end";
        engine->free();  // the capture is complete
        const std::vector<float> s = disk->samples();
        size_t dry = std::min(endFrame.load(), s.size() / 2);
        while (dry > 0 && !loud(s, dry - 1))
            --dry;
        ASSERT_GT(dry, 44100u) << "the stream played before its fault";
        const double afterDry = double(endFrame.load() - dry) / 44100.0;
        EXPECT_GE(afterDry, fault.minS) << "a stall is not called a loss before the audio has been dry a while";
        EXPECT_LE(afterDry, fault.maxS) << "noticed about 3 s after the audio ran dry";
        EXPECT_LT(longestGap(s, dry), 0.3) << "the stream played whole until its fault";
        size_t after = dry;
        while (after < s.size() / 2 && !loud(s, after))
            ++after;
        EXPECT_EQ(after, s.size() / 2) << "a lost stream plays nothing more, " << double(after - dry) / 44100.0
                                       << " s after it ran dry";
        return;
    }

    // A stall: wait until its end and then some, on the same connection.
    const double stallS = std::stod(fault.query.substr(fault.query.find("stall_for=") + 10));
    const auto stallEnds = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(int((double(kFaultAt) / kBytesPerSecond - 2.4 + stallS) * 1000));
    std::this_thread::sleep_until(stallEnds);
    const uint64_t bytesAtStallEnd = bytes.load();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_EQ(ends.load(), 0) << "a stall the buffer covers is no loss";
    EXPECT_EQ(freed.load(), 0);
    EXPECT_GT(bytes.load(), bytesAtStallEnd + 2 * kBytesPerSecond) << "the same connection resumed";
    ASSERT_TRUE(engine->free());
    const std::vector<float> s = disk->samples();
    const double gap = longestGap(s, s.size() / 2);
    EXPECT_GE(gap, fault.minS);
    EXPECT_LE(gap, fault.maxS);
    EXPECT_TRUE(loud(s, s.size() / 2 - 44100)) << "the stream plays again after the stall";
}

const std::string kAt = std::to_string(kFaultAt);

INSTANTIATE_TEST_SUITE_P(
    Faults, StreamLoss,
    ::testing::Values(Fault{"Garbage2KBps", "garbage_after=" + kAt + "&garbage_kbps=16", true, 0.0, 4.0},
                      Fault{"Garbage16KBps", "garbage_after=" + kAt + "&garbage_kbps=128", true, 0.0, 4.0},
                      Fault{"CodecChange", "switch_after=" + kAt + "&then=other_codec.aac", true, 0.0, 4.0},
                      // The player's buffer holds some 2.4 s: 2 s pass unheard, 5 s leave a gap
                      // shorter than the bound, longer ones are a loss.
                      Fault{"Stall2s", "stall_after=" + kAt + "&stall_for=2", false, 0.0, 0.3},
                      Fault{"Stall5s", "stall_after=" + kAt + "&stall_for=5", false, 1.5, 3.0},
                      Fault{"Stall15s", "stall_after=" + kAt + "&stall_for=15", true, 2.5, 4.0},
                      Fault{"Stall40s", "stall_after=" + kAt + "&stall_for=40", true, 2.5, 4.0}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
