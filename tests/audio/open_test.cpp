// Network opens away from the caller's thread (openUrl): results, the HLS fallback, and giving
// up an open against a server that accepts and never answers, which must cost the caller nothing
// and leave no stream behind.
#include "audio_test_support.h"
#include "engine.h"
#include "test_server_fixture.h"

using namespace audio;
using namespace testaudio;
using namespace std::chrono_literals;

namespace {

class OpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = makeTempDir("open");
        ASSERT_TRUE(encodeTone(dir / "live_source.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0", 3.0, 0.5));
        fs::create_directories(dir / "hls");
        ASSERT_TRUE(encodeTone(dir / "hls" / "index.m3u8",
                               "-c:a aac -b:a 64k -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod", 2.0));
        ASSERT_TRUE(server.start(dir.string()));
        engine = createAudioEngine();
        ASSERT_TRUE(engine->init(-1, 44100));
        lib = dynamic_cast<Engine*>(engine.get());
        ASSERT_NE(lib, nullptr);
    }
    void TearDown() override
    {
        engine.reset();
        fs::remove_all(dir);
    }
    // Polls the open until it finishes; its stream, or 0 (also when the bound passes).
    Handle finish(OpenId id, std::chrono::milliseconds bound = 5000ms)
    {
        Handle h = 0;
        return waitFor([&] { return engine->openResult(id, h); }, bound) ? h : 0;
    }
    static int64_t msSince(std::chrono::steady_clock::time_point t)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
    }

    fs::path dir;
    TestServer server;
    std::unique_ptr<AudioLibrary> engine;
    Engine* lib = nullptr;
};

TEST_F(OpenTest, OpenGivesTheStreamTheHlsFallbackOrNothing)
{
    struct Case {
        std::string url;
        bool opens;
    };
    const Case cases[] = {
        {server.url("/live.mp3?burst=16384"), true},
        {server.url("/hls/index.m3u8"), true},  // refused as a plain stream, taken by HLS
        {server.url("/missing.mp3"), false},
        {"http://127.0.0.1:9/nothing-listens-here.mp3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const OpenId id = engine->openUrl(c.url, nullptr);
        ASSERT_NE(id, 0u);
        const Handle h = finish(id);
        EXPECT_EQ(h != 0, c.opens);
        if (h) {
            EXPECT_TRUE(engine->play(h));
            EXPECT_TRUE(engine->streamFree(h));
        }
        Handle again = 1;
        EXPECT_TRUE(engine->openResult(id, again)) << "a finished id is forgotten";
        EXPECT_EQ(again, 0u);
    }
    EXPECT_EQ(lib->channelCount(), 0u);
}

TEST_F(OpenTest, GivingUpAnOpenOnASilentServerIsImmediateAndLeavesNoStream)
{
    const OpenId id = engine->openUrl(server.url("/silent"), nullptr);
    std::this_thread::sleep_for(300ms);
    Handle h = 0;
    EXPECT_FALSE(engine->openResult(id, h)) << "the server has said nothing yet";
    const auto t = std::chrono::steady_clock::now();
    engine->abandonOpen(id);
    EXPECT_LT(msSince(t), 100) << "giving up does not wait for the server";
    EXPECT_TRUE(engine->openResult(id, h));
    EXPECT_EQ(h, 0u);

    // An open that completes after it was given up frees its stream.
    const OpenId late = engine->openUrl(server.url("/live.mp3?burst=65536"), nullptr);
    std::this_thread::sleep_for(1500ms);  // long done by now
    engine->abandonOpen(late);
    EXPECT_TRUE(waitFor([&] { return lib->channelCount() == 0; }, 2s)) << lib->channelCount();

    // And the engine's end does not wait for a silent server either.
    engine->openUrl(server.url("/silent"), nullptr);
    engine->openUrl(server.url("/silent"), nullptr);
    std::this_thread::sleep_for(200ms);
    const auto end = std::chrono::steady_clock::now();
    engine.reset();
    EXPECT_LT(msSince(end), 1000);
}

}  // namespace
