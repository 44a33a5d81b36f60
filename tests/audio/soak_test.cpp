// Many sources in a row, as a player running for days opens them: local files through successive
// mixers, and network streams lost and opened again. Threads, descriptors and the engine's
// channels must come back to where they were, and every released channel object must be
// destroyed, not only unlisted; every release notifies once.
#include "audio_test_support.h"
#include "engine.h"
#include "test_server_fixture.h"

#include <atomic>

using namespace audio;
using namespace testaudio;

namespace {

size_t entriesIn(const char* dir)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}
size_t threadCount() { return entriesIn("/proc/self/task"); }
size_t openDescriptors() { return entriesIn("/proc/self/fd"); }

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = makeTempDir("soak");
        ASSERT_TRUE(encodeTone(dir / "short.wav", "-c:a pcm_s16le", 0.15, 0.5));
        ASSERT_TRUE(encodeTone(dir / "short.mp3", "-c:a libmp3lame -b:a 128k", 0.3, 0.5));
        ASSERT_TRUE(encodeTone(dir / "live_source.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0", 3.0, 0.5));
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
    // Released channels are destroyed (their threads joined) by the engine a moment later.
    void expectBackTo(size_t threads, size_t fds)
    {
        EXPECT_TRUE(waitFor([&] { return lib->channelCount() == 0; }, std::chrono::seconds(5)))
            << lib->channelCount() << " channels left";
        EXPECT_TRUE(waitFor([&] { return Channel::liveCount() == 0; }, std::chrono::seconds(5)))
            << Channel::liveCount() << " released channels still alive";
        EXPECT_TRUE(waitFor([&] { return threadCount() <= threads; }, std::chrono::seconds(10)))
            << threadCount() << " threads, " << threads << " before";
        EXPECT_TRUE(waitFor([&] { return openDescriptors() <= fds; }, std::chrono::seconds(5)))
            << openDescriptors() << " descriptors, " << fds << " before";
    }

    // The stream's handle from a network open run the way the player waits for it; 0 if none.
    Handle openStream(const std::string& url)
    {
        const OpenId id = engine->openUrl(url, nullptr);
        Handle h = 0;
        return waitFor([&] { return engine->openResult(id, h); }, std::chrono::seconds(10)) ? h : 0;
    }

    fs::path dir;
    std::unique_ptr<AudioLibrary> engine;
    Engine* lib = nullptr;
};

TEST_F(SoakTest, TwoHundredLocalItemsThroughSuccessiveMixers)
{
    const size_t threads = threadCount();
    const size_t fds = openDescriptors();
    std::atomic<int> ends{0};
    Handle mixer = 0;
    int endsExpected = 0;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        // As a local item starts: decoder, the previous mixer released, a new one fed.
        const fs::path file = dir / (i % 2 ? "short.mp3" : "short.wav");
        const Handle decoder = engine->streamCreateFile(DecoderKind::Core, file.string());
        ASSERT_NE(decoder, 0u) << "error " << engine->errorCode();
        engine->streamFree(mixer);
        mixer = engine->mixerCreate(44100, 2);
        ASSERT_NE(mixer, 0u);
        ASSERT_NE(engine->setSync(mixer, SyncType::MixTimeEnd, [&](Handle, Handle) { ++ends; }), 0u);
        engine->setVolume(decoder, 0.0f);
        ASSERT_TRUE(engine->mixerAddChannel(mixer, decoder));
        engine->setPosition(mixer, 0);
        ASSERT_TRUE(engine->play(mixer));
        engine->slideVolume(decoder, 1.0f, 750);
        if (i % 40 == 39) {  // now and then an item plays to its end
            ++endsExpected;
            ASSERT_TRUE(waitFor([&] { return ends.load() == endsExpected; }, std::chrono::seconds(5)));
        }
    }
    engine->streamFree(mixer);
    EXPECT_EQ(ends.load(), endsExpected) << "only items that played out report an end";
    expectBackTo(threads, fds);
}

TEST_F(SoakTest, ThirtyStreamLossesAndReconnects)
{
    TestServer server;
    ASSERT_TRUE(server.start(dir.string()));
    const size_t threads = threadCount();
    const size_t fds = openDescriptors();
    std::atomic<int> freed{0};
    std::atomic<int> ends{0};
    std::atomic<int> callbacksAfterFree{0};
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        // Every third stream is lost (the server closes it); the others are replaced while playing.
        const bool lost = i % 3 == 0;
        auto released = std::make_shared<std::atomic<bool>>(false);
        const Handle h = engine->streamCreateUrl(
            server.url(lost ? "/live.mp3?burst=16384&close_after=20000" : "/live.mp3?burst=16384"),
            [&, released](const void*, uint32_t length) {
                if (released->load())
                    ++callbacksAfterFree;
                if (length == 0)
                    ++ends;
            });
        ASSERT_NE(h, 0u) << "error " << engine->errorCode();
        ASSERT_NE(engine->setSync(h, SyncType::Free,
                                  [&, released](Handle, Handle) {
                                      released->store(true);
                                      ++freed;
                                  }),
                  0u);
        engine->setVolume(h, 0.0f);
        ASSERT_TRUE(engine->play(h));
        engine->slideVolume(h, 1.0f, 1000);
        if (lost) {
            ASSERT_TRUE(waitFor([&] { return freed.load() == i + 1; }, std::chrono::seconds(10))) << "lost stream freed";
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            engine->slideVolume(h, 0.0f, 250);
            engine->stop(h);
            ASSERT_TRUE(engine->streamFree(h));
        }
        EXPECT_EQ(freed.load(), i + 1) << "one release notice per stream";
    }
    EXPECT_EQ(ends.load(), 10) << "each lost stream reports the end of its download once";
    EXPECT_EQ(callbacksAfterFree.load(), 0);
    expectBackTo(threads, fds);
}

// The player's own cycle for a stream that drops: the stream opened off the caller's thread and
// lost, a local item in a new mixer (the last item's mixer released), the stream back and the
// item's decoder released while its mixer is kept until the next item; now and then a reopen is
// given up. Only the live stream and the kept mixer may remain alive at any turn.
TEST_F(SoakTest, StreamLossCyclesOfThePlayerLeaveNoChannelAlive)
{
    TestServer server;
    ASSERT_TRUE(server.start(dir.string()));
    const size_t threads = threadCount();
    const size_t fds = openDescriptors();
    const std::string lostStream = server.url("/live.mp3?burst=16384&close_after=20000");
    std::atomic<int> streamEnds{0};
    Handle mixer = 0;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const Handle stream = openStream(lostStream);
        ASSERT_NE(stream, 0u) << "error " << engine->errorCode();
        ASSERT_NE(engine->setSync(stream, SyncType::Free, [&](Handle, Handle) { ++streamEnds; }), 0u);
        ASSERT_TRUE(engine->play(stream));
        ASSERT_TRUE(waitFor([&] { return streamEnds.load() == i + 1; }, std::chrono::seconds(10))) << "stream lost";

        const Handle decoder = engine->streamCreateFile(DecoderKind::Core, (dir / "short.mp3").string());
        ASSERT_NE(decoder, 0u) << "error " << engine->errorCode();
        engine->streamFree(mixer);
        mixer = engine->mixerCreate(44100, 2);
        ASSERT_NE(mixer, 0u);
        ASSERT_NE(engine->setSync(mixer, SyncType::MixTimeEnd, [](Handle, Handle) {}), 0u);
        ASSERT_TRUE(engine->mixerAddChannel(mixer, decoder));
        ASSERT_TRUE(engine->play(mixer));

        if (i % 3 == 1) {  // a reopen given up half-way
            engine->abandonOpen(engine->openUrl(server.url("/silent"), nullptr));
        }
        const Handle back = openStream(server.url("/live.mp3?burst=16384"));
        ASSERT_NE(back, 0u) << "error " << engine->errorCode();
        engine->stop(decoder);
        engine->streamFree(decoder);
        ASSERT_TRUE(engine->play(back));
        EXPECT_TRUE(waitFor([&] { return Channel::liveCount() == 2; }, std::chrono::seconds(5)))
            << Channel::liveCount() << " channels alive; only the stream and the kept mixer may be";
        ASSERT_TRUE(engine->streamFree(back));
    }
    engine->streamFree(mixer);
    expectBackTo(threads, fds);
}

}  // namespace
