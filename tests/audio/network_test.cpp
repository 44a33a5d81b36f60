// Network streams against the local test server: live MP3, file, playlists, HLS and faults.
#include "audio_test_support.h"
#include "test_server_fixture.h"

#include <atomic>
#include <mutex>

using namespace audio;
using namespace testaudio;

namespace {

// Shared server content, made once per test process.
struct ServerRoot {
    fs::path dir;
    static const ServerRoot& get()
    {
        static const ServerRoot root;
        return root;
    }
    ~ServerRoot()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

private:
    ServerRoot()
    {
        dir = makeTempDir("www");
        encodeTone(dir / "live_source.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0", 5.0, 0.5);
        encodeTone(dir / "tone.mp3", "-c:a libmp3lame -b:a 128k", 1.0, 0.5);
        fs::create_directories(dir / "hls");
        encodeTone(dir / "hls" / "index.m3u8",
                   "-c:a aac -b:a 64k -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod", 2.0, 0.5);
        std::ofstream(dir / "page.html") << "<html><body>not audio</body></html>\n";
    }
};

struct Recorder {
    std::atomic<uint64_t> bytes{0};
    std::atomic<int> ends{0};
    DownloadCallback callback()
    {
        return [this](const void* data, uint32_t length) {
            if (length == 0)
                ++ends;
            else if (data)
                bytes += length;
        };
    }
};

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& root = ServerRoot::get();
        ASSERT_TRUE(fs::exists(root.dir / "live_source.mp3")) << "ffmpeg could not make the test stream";
        ASSERT_TRUE(server.start(root.dir.string()));
        engine = createAudioEngine();
        ASSERT_TRUE(engine->init(-1, 44100));
        engine->setConfig(ConfigOption::NetPlaylist, 1);
    }
    bool audioCameOut(Handle h)
    {
        return waitFor(
            [&] {
                float fft[512] = {};
                return engine->fftData512(h, fft) > 0 && *std::max_element(fft, fft + 256) > 0.01f;
            },
            std::chrono::seconds(3));
    }
    uint32_t fillPercent(Handle h)
    {
        const uint64_t end = engine->streamFilePosition(h, FilePos::End);
        const uint64_t dl = engine->streamFilePosition(h, FilePos::Download);
        const uint64_t cur = engine->streamFilePosition(h, FilePos::Current);
        return audio::bufferedPercent(end, dl, cur);
    }

    TestServer server;
    std::unique_ptr<AudioLibrary> engine;
};

TEST_F(NetworkTest, LiveStreamFillsItsBufferAndPlays)
{
    Recorder rec;
    const Handle h = engine->streamCreateUrl(server.url("/live.mp3?burst=32768&icy=1&offset=777"), rec.callback());
    ASSERT_NE(h, 0u) << "error " << engine->errorCode();
    // END is a few seconds of the stream at the bitrate its frames show (three at 128 kbps).
    EXPECT_NEAR(double(engine->streamFilePosition(h, FilePos::End)), 48000.0, 500.0);
    EXPECT_TRUE(waitFor([&] { return fillPercent(h) > 75; }, std::chrono::seconds(4))) << fillPercent(h);
    EXPECT_GT(rec.bytes.load(), 0u) << "the download callback sees the data";
    ASSERT_TRUE(engine->setVolume(h, 0.0f));
    ASSERT_TRUE(engine->play(h, false));
    ASSERT_TRUE(engine->slideVolume(h, 1.0f, 1000));
    EXPECT_TRUE(audioCameOut(h));
    EXPECT_EQ(rec.ends.load(), 0);
    EXPECT_TRUE(engine->streamFree(h));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rec.ends.load(), 0) << "no end report after the stream was released";
}

TEST_F(NetworkTest, ServerCloseEndsDownloadAndAutoFreesStream)
{
    Recorder rec;
    const Handle h = engine->streamCreateUrl(server.url("/live.mp3?burst=16384&close_after=24000"), rec.callback());
    ASSERT_NE(h, 0u);
    std::atomic<int> freed{0};
    ASSERT_NE(engine->setSync(h, SyncType::Free, [&](Handle, Handle ch) { freed += (ch == h); }), 0u);
    ASSERT_TRUE(engine->play(h));
    EXPECT_TRUE(waitFor([&] { return rec.ends.load() == 1; }, std::chrono::seconds(5)));
    EXPECT_TRUE(waitFor([&] { return freed.load() == 1; }, std::chrono::seconds(5))) << "auto-free at the end";
    EXPECT_FALSE(engine->play(h));
    EXPECT_EQ(engine->errorCode(), int(Error::Handle));
    EXPECT_EQ(rec.ends.load(), 1) << "the end is reported once";
}

TEST_F(NetworkTest, StreamThatTurnsToGarbageEndsAndReportsItsEnd)
{
    Recorder rec;
    const Handle h =
        engine->streamCreateUrl(server.url("/live.mp3?kbps=1024&burst=16384&garbage_after=65536"), rec.callback());
    ASSERT_NE(h, 0u) << "error " << engine->errorCode();
    std::atomic<int> freed{0};
    ASSERT_NE(engine->setSync(h, SyncType::Free, [&](Handle, Handle) { ++freed; }), 0u);
    ASSERT_TRUE(engine->play(h));
    EXPECT_TRUE(audioCameOut(h));
    // The download goes on delivering, but no audio comes of it: the stream ends, and says so.
    EXPECT_TRUE(waitFor([&] { return rec.ends.load() == 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE(waitFor([&] { return freed.load() == 1; }, std::chrono::seconds(5))) << "auto-free at the end";
}

TEST_F(NetworkTest, ReleaseRunsFreeSyncBeforeReturningAndSilencesTheDownload)
{
    Recorder rec;
    const Handle h = engine->streamCreateUrl(server.url("/live.mp3?burst=16384"), rec.callback());
    ASSERT_NE(h, 0u);
    std::atomic<int> freed{0};
    std::thread::id syncThread;
    ASSERT_NE(engine->setSync(h, SyncType::Free,
                              [&](Handle, Handle) {
                                  syncThread = std::this_thread::get_id();
                                  ++freed;
                              }),
              0u);
    ASSERT_TRUE(engine->play(h));
    ASSERT_TRUE(waitFor([&] { return rec.bytes.load() > 16384; }, std::chrono::seconds(3)));
    ASSERT_TRUE(engine->streamFree(h));
    // As a release the player can rely on: its flags are read by the sync at the release.
    EXPECT_EQ(freed.load(), 1);
    EXPECT_EQ(syncThread, std::this_thread::get_id());
    const uint64_t bytes = rec.bytes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rec.bytes.load(), bytes) << "no download callback after the release";
    EXPECT_EQ(rec.ends.load(), 0);
    EXPECT_EQ(freed.load(), 1);
}

TEST_F(NetworkTest, ReadTimeoutEndsAStalledDownloadOnlyUntilTheStreamPlays)
{
    ASSERT_TRUE(engine->setConfig(ConfigOption::NetReadTimeoutMs, 1000));
    // Not yet playing: nothing received for the time-out ends the download. Playing: the audio
    // still buffered decides, and a stall it covers ends nothing.
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing" : "not yet playing");
        Recorder rec;
        const Handle h = engine->streamCreateUrl(server.url("/live.mp3?burst=65536"), rec.callback());
        ASSERT_NE(h, 0u);
        if (playing) {
            ASSERT_TRUE(engine->play(h));
        }
        ASSERT_TRUE(server.control("stall=1"));
        EXPECT_EQ(waitFor([&] { return rec.ends.load() == 1; }, std::chrono::milliseconds(2500)), !playing);
        ASSERT_TRUE(server.control("reset=1"));
        engine->streamFree(h);
    }
}

TEST_F(NetworkTest, FileWithLengthReportsItAsEnd)
{
    const uint64_t size = fs::file_size(ServerRoot::get().dir / "tone.mp3");
    Recorder rec;
    const Handle h = engine->streamCreateUrl(server.url("/tone.mp3"), rec.callback());
    ASSERT_NE(h, 0u);
    // A file shorter than the span the player waits for: END is what is left of it.
    const uint64_t end = engine->streamFilePosition(h, FilePos::End);
    EXPECT_GT(end, 0u);
    EXPECT_LE(end, size);
    EXPECT_EQ(end + engine->streamFilePosition(h, FilePos::Current), size);
    EXPECT_TRUE(waitFor([&] { return engine->streamFilePosition(h, FilePos::Download) == size; },
                        std::chrono::seconds(3)));
    EXPECT_TRUE(waitFor([&] { return rec.ends.load() == 1; }, std::chrono::seconds(3)));
    EXPECT_EQ(rec.bytes.load(), size);
}

TEST_F(NetworkTest, PlaylistAddressPlaysItsFirstEntryOrTheAudioItAnswersWith)
{
    // A real playlist, and playlist addresses whose server answers with the stream itself: under
    // an audio type, under a type that says nothing, and under a playlist type with bytes that
    // are no text.
    for (const char* path : {"/live.pls", "/live.m3u", "/onair.pls", "/onair.m3u?type=application/octet-stream",
                             "/onair.pls?type=audio/x-scpls", "/onair.m3u?type=audio/x-mpegurl"}) {
        SCOPED_TRACE(path);
        Recorder rec;
        const Handle h = engine->streamCreateUrl(server.url(path), rec.callback());
        ASSERT_NE(h, 0u) << "error " << engine->errorCode();
        ASSERT_TRUE(engine->play(h));
        EXPECT_TRUE(audioCameOut(h));
        engine->streamFree(h);
    }
    ASSERT_TRUE(engine->setConfig(ConfigOption::NetPlaylist, 0));
    EXPECT_EQ(engine->streamCreateUrl(server.url("/live.pls"), nullptr), 0u);
    EXPECT_NE(engine->streamCreateUrl(server.url("/onair.pls"), nullptr), 0u) << "a stream, not a playlist";
}

TEST_F(NetworkTest, RefusedAddressesGiveZeroAndAnError)
{
    ASSERT_TRUE(server.control("fail=/tone.mp3"));
    struct Case {
        std::string url;
        Error error;
    };
    const std::vector<Case> cases = {
        {server.url("/missing.mp3"), Error::FileOpen},
        {server.url("/tone.mp3"), Error::FileOpen},  // switched to 404
        {server.url("/page.html"), Error::FileFormat},
        // Bytes that are no audio, endless (paced like a stream) or with a length, under an audio
        // type and under others: refused within the probe bound, not after a megabyte.
        {server.url("/noise"), Error::FileFormat},
        {server.url("/noise?bytes=200000"), Error::FileFormat},
        {server.url("/noise?type=audio/aac"), Error::FileFormat},
        {server.url("/noise?type=audio/ogg"), Error::FileFormat},
        {server.url("/noise?type=application/octet-stream"), Error::FileFormat},
        {server.url("/noise?type=text/html"), Error::FileFormat},
        {"http://127.0.0.1:9/nothing-listens-here.mp3", Error::FileOpen},
        {"gopher://127.0.0.1/x", Error::FileOpen},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine->streamCreateUrl(c.url, nullptr), 0u) << c.url;
        EXPECT_EQ(engine->errorCode(), int(c.error)) << c.url;
    }
    // An HLS playlist is no plain stream; the HLS creation takes it.
    EXPECT_EQ(engine->streamCreateUrl(server.url("/hls/index.m3u8"), nullptr), 0u);
    server.control("reset=1");
}

TEST_F(NetworkTest, HlsStreamMeasuresWhatItReadAheadAndPlays)
{
    Recorder rec;
    const Handle h = engine->hlsStreamCreateUrl(server.url("/hls/index.m3u8"), rec.callback());
    ASSERT_NE(h, 0u) << "error " << engine->errorCode();
    // The positions measure the audio read ahead, so a player waits on it as on any stream: the
    // whole 2 s list is read at once, and fills the buffer as all there is.
    auto position = [&](FilePos p) { return engine->streamFilePosition(h, p); };
    EXPECT_NE(position(FilePos::End), kPositionError);
    EXPECT_TRUE(waitFor([&] { return position(FilePos::Download) >= 1900; }, std::chrono::seconds(5)))
        << position(FilePos::Download) << " ms read";
    EXPECT_GE(position(FilePos::Download), position(FilePos::Current));
    EXPECT_TRUE(preBufferFilled(position(FilePos::End), position(FilePos::Download), position(FilePos::Current)));
    ASSERT_TRUE(engine->play(h));
    EXPECT_TRUE(audioCameOut(h));
    EXPECT_TRUE(waitFor([&] { return rec.ends.load() == 1; }, std::chrono::seconds(5))) << "end of the VOD list";
    EXPECT_EQ(engine->hlsStreamCreateUrl(server.url("/live.mp3"), nullptr), 0u) << "not an HLS playlist";
}

TEST_F(NetworkTest, FreeAndStopFromInsideCallbacksDoNotDeadlock)
{
    std::atomic<Handle> stream{0};
    std::atomic<int> calls{0};
    AudioLibrary* lib = engine.get();
    const Handle h = engine->streamCreateUrl(server.url("/live.mp3?burst=16384"), [&](const void*, uint32_t len) {
        ++calls;
        if (const Handle s = stream.load(); s && len > 0) {
            lib->stop(s);
            lib->streamFree(s);  // from the download thread, inside its own callback
        }
    });
    ASSERT_NE(h, 0u);
    std::atomic<int> freeSyncs{0};
    engine->setSync(h, SyncType::Free, [&](Handle, Handle ch) {
        ++freeSyncs;
        lib->streamFree(ch);  // already released: inert
    });
    stream = h;
    ASSERT_TRUE(engine->play(h));
    EXPECT_TRUE(waitFor([&] { return freeSyncs.load() == 1; }, std::chrono::seconds(5)));
    EXPECT_FALSE(engine->play(h));
    // Whole-engine release while a new stream downloads and calls back.
    EXPECT_NE(engine->streamCreateUrl(server.url("/live.mp3?burst=16384"), [](const void*, uint32_t) {}), 0u);
    EXPECT_TRUE(engine->free());
    engine.reset();
}

}  // namespace
