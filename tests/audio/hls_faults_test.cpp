// What real HLS servers and CDNs do to a healthy live stream, through the local test server's
// live route: a segment answered seconds late, a far origin, a reload that fails once, an
// encoder that restarts its sequence, a list of byte ranges, an encoder that stops and closes
// its list. The output is captured at a sound card's pace, and each case is judged by what was
// heard: no gap and no loss notice where the stream should ride it out. Each case is a test of
// its own, so ctest runs these real-time cases side by side.
#include "audio_test_support.h"
#include "test_server_fixture.h"

#include <atomic>
#include <set>

using namespace audio;
using namespace testaudio;

namespace {

const MadeFolder& root()
{
    // Eight 2-second segments.
    static const MadeFolder folder("hls-faults-www", [](const fs::path& dir) { return makeLiveHlsPool(dir, 2, 16.0); });
    return folder;
}

size_t loudFrames(const std::vector<float>& s, size_t from, size_t to)
{
    size_t n = 0;
    for (size_t f = from; f < std::min(to, s.size() / 2); ++f)
        n += loud(s, f);
    return n;
}

struct ServerFault {
    const char* name;
    const char* before;  // switched before the stream starts ("" none)
    const char* during;  // switched once it has played for `atS` seconds ("" none)
    int atS;
    double maxGapS;
    bool everySegment;  // the server's sequence is played with no segment left out
};

std::ostream& operator<<(std::ostream& out, const ServerFault& f)
{
    return out << f.name;
}

template <class Base> class HlsServerTest : public CapturedEngineTest<Base> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root().ok) << "ffmpeg could not make the segments";
        ASSERT_TRUE(server.start(root().dir.string()));
        ASSERT_NO_FATAL_FAILURE(this->openCaptured("hls-faults"));
        // The player's read time-out: the engine's default.
    }
    std::string live() const { return server.url("/hlslive/live.m3u8"); }
    // The segments the server has handed out, in order.
    std::vector<int> served() const { return server.hlsServed(); }
    // Opens the stream with an end watch, and starts it as the player does: once what it holds
    // passes 75 % of its END span.
    Handle startLikeThePlayer()
    {
        const Handle h = this->engine->hlsStreamCreateUrl(live(), [this](const void*, uint32_t length) {
            if (length == 0 && ends++ == 0)
                endFrame = this->capturedFrames();
        });
        if (h == 0)
            return 0;
        auto filled = [&] {
            return preBufferFilled(this->engine->streamFilePosition(h, FilePos::End),
                                   this->engine->streamFilePosition(h, FilePos::Download),
                                   this->engine->streamFilePosition(h, FilePos::Current));
        };
        EXPECT_TRUE(waitFor(filled, std::chrono::seconds(10))) << "the pre-buffer never fills";
        this->engine->setVolume(h, 1.0f);
        this->engine->play(h);
        return h;
    }

    TestServer server;
    std::atomic<int> ends{0};
    std::atomic<size_t> endFrame{0};
};

class HlsServerFault : public HlsServerTest<::testing::TestWithParam<ServerFault>> {};

TEST_P(HlsServerFault, IsRiddenOutWithNoGapAndNoLossNotice)
{
    const ServerFault& fault = GetParam();
    if (*fault.before) {
        ASSERT_TRUE(server.control(fault.before));
    }
    const Handle h = startLikeThePlayer();
    ASSERT_NE(h, 0u) << "error " << engine->errorCode();
    std::this_thread::sleep_for(std::chrono::seconds(fault.atS));
    if (*fault.during) {
        ASSERT_TRUE(server.control(fault.during));
    }
    std::this_thread::sleep_for(std::chrono::seconds(16));
    EXPECT_EQ(ends.load(), 0) << "the stream was given up";
    ASSERT_TRUE(engine->free());
    const std::vector<float> s = disk->samples();
    EXPECT_GT(loudFrames(s, 0, s.size() / 2), size_t(fault.atS + 13) * 44100u) << "the stream played throughout";
    EXPECT_LT(longestGap(s, s.size() / 2), fault.maxGapS) << "a gap in the programme";
    if (fault.everySegment) {
        std::vector<int> fetched = served();
        ASSERT_FALSE(fetched.empty());
        std::string text;
        for (size_t i = 0; i < fetched.size(); ++i)
            text += std::to_string(fetched[i]) + " ";
        for (size_t i = 1; i < fetched.size(); ++i)
            EXPECT_EQ(fetched[i], fetched[i - 1] + 1) << "segments left out or fetched twice: " << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HlsServerFault,
    ::testing::Values(ServerFault{"SegmentFourSecondsLate", "", "hls_hold=4000", 4, 0.3, true},
                      ServerFault{"FarOrigin", "hls_latency=600", "", 4, 0.3, true},
                      ServerFault{"Reload503", "", "hls_reload_fail=503", 4, 0.3, true},
                      ServerFault{"Reload404", "", "hls_reload_fail=404", 4, 0.3, true},
                      // Well into its sequence, so the old numbers are far ahead of the new ones.
                      // The new encoder's first segment may take up to its length to appear.
                      ServerFault{"EncoderRestartFromFirstSequence", "", "hls_reset=1", 12, 2.0, false},
                      ServerFault{"ByteRangeList", "hls_ranges=1", "", 4, 0.3, true}),
    [](const ::testing::TestParamInfo<ServerFault>& info) { return std::string(info.param.name); });

class HlsStoppedEncoder : public HlsServerTest<::testing::Test> {};

// An encoder that stops closes its list: the stream ends soon after its last new audio, nothing
// it fetched plays again (a reconnect to the closed list finds nothing), and the stream comes
// back once the encoder does.
TEST_F(HlsStoppedEncoder, EndsAfterItsLastAudioAndComesBackWithTheEncoder)
{
    const Handle h = startLikeThePlayer();
    ASSERT_NE(h, 0u) << "error " << engine->errorCode();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_TRUE(server.control("hls_end=1"));
    ASSERT_TRUE(waitFor([&] { return ends.load() > 0; }, std::chrono::seconds(25))) << "the end is never reported";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<float> s = disk->samples();
    size_t lastAudio = s.size() / 2;
    while (lastAudio > 0 && !loud(s, lastAudio - 1))
        --lastAudio;
    EXPECT_LE(double(endFrame.load()) - double(lastAudio), 3.0 * 44100) << "reported late after the last audio";
    const size_t endedAt = capturedFrames();

    const Handle again = engine->hlsStreamCreateUrl(live(), nullptr);
    EXPECT_EQ(again, 0u) << "the closed list's old audio is no recovery";
    if (again != 0) {
        engine->setVolume(again, 1.0f);
        engine->play(again);
        std::this_thread::sleep_for(std::chrono::seconds(4));
        engine->streamFree(again);
    }
    const std::vector<int> fetched = served();
    EXPECT_EQ(std::set<int>(fetched.begin(), fetched.end()).size(), fetched.size()) << "a segment was fetched twice";
    const size_t backAt = capturedFrames();

    ASSERT_TRUE(server.control("hls_end=0"));
    const Handle back = startLikeThePlayer();
    ASSERT_NE(back, 0u) << "error " << engine->errorCode();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(engine->free());
    s = disk->samples();
    EXPECT_EQ(loudFrames(s, endedAt, backAt), 0u) << "old audio played again after the end";
    EXPECT_GT(loudFrames(s, backAt, s.size() / 2), 44100u) << "the encoder's new audio plays";
}

struct Held {
    const char* name;
    const char* before;  // the server's state while the stream is held
    bool ends;           // whether it must end (its server gave nothing new for the time-out)
};

std::ostream& operator<<(std::ostream& out, const Held& h)
{
    return out << h.name;
}

class HlsHeldStream : public HlsServerTest<::testing::TestWithParam<Held>> {};

// Opened and held unplayed longer than the read time-out (its ring full, nothing pulled), then
// played: it plays, or it ends and says so; never silence for good. A held stream whose server
// goes on is not lost; one whose server gives nothing new is, and ends although nothing pulls it.
TEST_P(HlsHeldStream, PlayedAfterTheReadTimeOutGivesAudioOrAnEnd)
{
    const Held& held = GetParam();
    // Longer than two segments: a reload just before a segment appears waits another one.
    ASSERT_TRUE(engine->setConfig(ConfigOption::NetReadTimeoutMs, 5000));
    if (*held.before) {
        ASSERT_TRUE(server.control(held.before));
    }
    const Handle h = engine->hlsStreamCreateUrl(live(), [this](const void*, uint32_t length) {
        if (length == 0)
            ++ends;
    });
    ASSERT_NE(h, 0u) << "error " << engine->errorCode();
    std::this_thread::sleep_for(std::chrono::seconds(9));  // the read time-out is 5 s
    EXPECT_EQ(ends.load() > 0, held.ends) << "the end is reported whether or not anything plays it";
    ASSERT_TRUE(engine->setVolume(h, 1.0f));
    ASSERT_TRUE(engine->play(h));
    const size_t playedAt = capturedFrames();
    const bool answered = waitFor(
        [&] {
            const std::vector<float> s = disk->samples();
            return ends.load() > 0 || loudFrames(s, playedAt, s.size() / 2) > 44100;
        },
        std::chrono::seconds(12));
    EXPECT_TRUE(answered) << "silent for good, and never reported";
}

INSTANTIATE_TEST_SUITE_P(Servers, HlsHeldStream,
                         ::testing::Values(Held{"WindowMovesOn", "", false}, Held{"WindowFrozen", "hls_freeze=1", true}),
                         [](const ::testing::TestParamInfo<Held>& info) { return std::string(info.param.name); });

}  // namespace
