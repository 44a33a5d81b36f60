// A live HLS stream whose encoder stops while its web server keeps serving the last playlist and
// its segments: the usual death of a live HLS stream. The local test server moves a window of
// segments made with ffmpeg along in real time, and can freeze it or start it again under a
// later media sequence. The output is captured: the stream must be lost about 3 s after its last
// new audio, a new stream on the frozen playlist must bring back none of the old audio, and the
// restarted encoder must play again. A playlist that answers 404 ends the stream as before.
#include "audio_test_support.h"
#include "test_server_fixture.h"

#include <atomic>
#include <set>

using namespace audio;
using namespace testaudio;

namespace {

const MadeFolder& root()
{
    // Eight 1-second segments.
    static const MadeFolder folder("hls-www", [](const fs::path& dir) { return makeLiveHlsPool(dir, 1, 8.0); });
    return folder;
}

// One stream's end report, with the frames captured when it came.
struct EndWatch {
    std::function<size_t()> frames;
    std::atomic<int> ends{0};
    std::atomic<size_t> endFrame{0};
    DownloadCallback callback()
    {
        return [this](const void*, uint32_t length) {
            if (length == 0 && ends++ == 0)
                endFrame = frames();
        };
    }
};

size_t loudFrames(const std::vector<float>& s, size_t from, size_t to)
{
    size_t n = 0;
    for (size_t f = from; f < std::min(to, s.size() / 2); ++f)
        n += loud(s, f);
    return n;
}

class HlsLive : public CapturedEngineTest<> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root().ok) << "ffmpeg could not make the segments";
        ASSERT_TRUE(server.start(root().dir.string()));
        ASSERT_NO_FATAL_FAILURE(openCaptured("hls-live"));
        // A start that gets no new audio gives up after this long.
        ASSERT_TRUE(engine->setConfig(ConfigOption::NetReadTimeoutMs, 3000));
    }
    // The segments the server has handed out, in order.
    std::vector<int> served() const { return server.hlsServed(); }
    std::string live() const { return server.url("/hlslive/live.m3u8"); }
    Handle startPlaying(EndWatch& watch)
    {
        watch.frames = [this] { return capturedFrames(); };
        const Handle h = engine->hlsStreamCreateUrl(live(), watch.callback());
        if (h != 0) {
            engine->setVolume(h, 1.0f);
            engine->play(h);
        }
        return h;
    }
    // How long after the audio ran dry the end was reported (negative: before).
    double endAfterDry(const std::vector<float>& s, size_t endFrame)
    {
        size_t dry = std::min(endFrame, s.size() / 2);
        while (dry > 0 && !loud(s, dry - 1))
            --dry;
        if (dry == endFrame)  // still playing then: the last audio came later
            while (dry < s.size() / 2 && loudFrames(s, dry, dry + 4410) > 0)
                dry += 4410;
        return (double(endFrame) - double(dry)) / 44100.0;
    }

    TestServer server;
};

TEST_F(HlsLive, FrozenPlaylistIsLostByItsAudioAndItsOldAudioNeverComesBack)
{
    EndWatch first;
    const Handle h = startPlaying(first);
    ASSERT_NE(h, 0u) << "error " << engine->errorCode();
    std::atomic<int> freed{0};
    ASSERT_NE(engine->setSync(h, SyncType::Free, [&](Handle, Handle) { ++freed; }), 0u);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    ASSERT_EQ(first.ends.load(), 0) << "a growing playlist plays on";

    ASSERT_TRUE(server.control("hls_freeze=1"));
    const bool ended = waitFor([&] { return first.ends.load() > 0; }, std::chrono::seconds(15));
    EXPECT_TRUE(ended) << "the loss is never noticed";
    if (ended) {
        EXPECT_TRUE(waitFor([&] { return freed.load() == 1; }, std::chrono::seconds(3))) << "auto-freed at its end";
        const double afterDry = endAfterDry(disk->samples(), first.endFrame);
        EXPECT_GE(afterDry, 2.0) << "the buffer's audio plays out first";
        EXPECT_LE(afterDry, 4.0) << "lost about 3 s after the last new audio";
    } else {
        engine->streamFree(h);  // what follows is the reconnect's part
    }
    const size_t lostAt = capturedFrames();

    // A reconnect to the frozen playlist finds nothing new: it does not open, and fetches none of
    // the segments already played.
    EndWatch again;
    const Handle stale = startPlaying(again);
    EXPECT_EQ(stale, 0u) << "the frozen window is no recovery";
    if (stale != 0)
        std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::vector<int> fetched = served();
    EXPECT_EQ(std::set<int>(fetched.begin(), fetched.end()).size(), fetched.size()) << "a segment was fetched twice";
    const size_t restartAt = capturedFrames();

    // The encoder starts again, further on: the stream is back.
    ASSERT_TRUE(server.control("hls_restart=1"));
    EndWatch back;
    const Handle restarted = startPlaying(back);
    ASSERT_NE(restarted, 0u) << "error " << engine->errorCode();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(back.ends.load(), 0);
    ASSERT_TRUE(engine->free());
    const std::vector<float> s = disk->samples();
    EXPECT_EQ(loudFrames(s, lostAt, restartAt), 0u) << "old audio played again after the loss";
    EXPECT_GT(loudFrames(s, restartAt, s.size() / 2), 44100u) << "the restarted stream plays";
}

TEST_F(HlsLive, PlaylistThatAnswers404EndsTheStream)
{
    EndWatch watch;
    const Handle h = startPlaying(watch);
    ASSERT_NE(h, 0u) << "error " << engine->errorCode();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(server.control("fail=/hlslive/live.m3u8"));
    ASSERT_TRUE(waitFor([&] { return watch.ends.load() > 0; }, std::chrono::seconds(10))) << "the loss is never noticed";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(endAfterDry(disk->samples(), watch.endFrame), 4.0);
    EXPECT_EQ(engine->hlsStreamCreateUrl(live(), nullptr), 0u) << "a playlist that is gone does not open";
}

}  // namespace
