// What really comes out of the output: mixer playback to its end, volume slides and the FFT,
// captured with SDL's disk driver.
#include "audio_test_support.h"

#include <atomic>

using namespace audio;
using namespace testaudio;

namespace {

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = makeTempDir("out");
        disk = std::make_unique<DiskOutput>(dir / "out.raw");
        engine = createAudioEngine();
        ASSERT_TRUE(engine->init(-1, 44100)) << "error " << engine->errorCode();
    }
    void TearDown() override
    {
        engine.reset();
        disk.reset();
        fs::remove_all(dir);
    }
    // Samples captured so far; the engine is closed first so the file is complete.
    std::vector<float> captured()
    {
        engine->free();
        return disk->samples();
    }

    fs::path dir;
    std::unique_ptr<DiskOutput> disk;
    std::unique_ptr<AudioLibrary> engine;
};

TEST_F(OutputTest, MixerPlaysFileToItsEndThenEndSyncFiresAndDecoderIsFreed)
{
    const fs::path tone = dir / "short.wav";
    ASSERT_TRUE(encodeTone(tone, "-c:a pcm_f32le", 0.4, 0.5));
    const Handle mixer = engine->mixerCreate(44100, 2);
    const Handle decoder = engine->streamCreateFile(DecoderKind::Core, tone.string());
    ASSERT_NE(decoder, 0u);
    std::atomic<int> ends{0};
    std::atomic<Handle> endChannel{0};
    ASSERT_NE(engine->setSync(mixer, SyncType::MixTimeEnd, [&](Handle, Handle ch) { endChannel = ch; ++ends; }), 0u);
    ASSERT_TRUE(engine->setVolume(decoder, 1.0f));
    ASSERT_TRUE(engine->mixerAddChannel(mixer, decoder));
    ASSERT_TRUE(engine->setPosition(mixer, 0));
    ASSERT_TRUE(engine->play(mixer));

    ASSERT_TRUE(waitFor([&] { return ends.load() > 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(endChannel.load(), mixer);
    EXPECT_TRUE(waitFor([&] { return !engine->setVolume(decoder, 1.0f); }, std::chrono::seconds(1)))
        << "the decoder is freed at its end";
    EXPECT_TRUE(engine->setVolume(mixer, 1.0f)) << "the mixer itself stays until freed";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ends.load(), 1) << "the end fires once";

    const auto s = captured();
    EXPECT_NEAR(peak(s, 0, s.size()), 0.5f, 0.02f) << "the tone came out at its level";
}

TEST_F(OutputTest, SlideFromSilenceEndsAtFullVolume)
{
    const fs::path tone = dir / "long.wav";
    ASSERT_TRUE(encodeTone(tone, "-c:a pcm_f32le", 3.0, 0.5));
    const Handle mixer = engine->mixerCreate(44100, 2);
    const Handle decoder = engine->streamCreateFile(DecoderKind::Core, tone.string());
    ASSERT_NE(decoder, 0u);
    ASSERT_TRUE(engine->setVolume(decoder, 0.0f));
    ASSERT_TRUE(engine->mixerAddChannel(mixer, decoder));
    ASSERT_TRUE(engine->play(mixer));
    ASSERT_TRUE(engine->slideVolume(decoder, 1.0f, 1000));
    EXPECT_TRUE(engine->isSliding(decoder));
    ASSERT_TRUE(waitFor([&] { return !engine->isSliding(decoder); }, std::chrono::seconds(3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // some blocks at the final volume

    // Slide down mid-way and check the answer while it runs.
    ASSERT_TRUE(engine->slideVolume(decoder, 0.0f, 250));
    EXPECT_TRUE(engine->isSliding(decoder));
    ASSERT_TRUE(engine->stop(mixer));
    const auto s = captured();
    ASSERT_GT(s.size(), size_t(44100));
    // The first block is (nearly) silent, the last blocks before the fade out are at full level.
    EXPECT_LT(peak(s, 0, 2048), 0.05f);
    const size_t end = s.size();
    EXPECT_NEAR(peak(s, end - 2 * 8192, end), 0.5f, 0.03f);
}

TEST_F(OutputTest, FftOfFullScaleSineReadsAboutOneAtItsBin)
{
    const fs::path tone = dir / "full.wav";
    ASSERT_TRUE(encodeTone(tone, "-c:a pcm_f32le", 2.0, 1.0));
    const Handle mixer = engine->mixerCreate(44100, 2);
    const Handle decoder = engine->streamCreateFile(DecoderKind::Core, tone.string());
    ASSERT_TRUE(engine->mixerAddChannel(mixer, decoder));
    ASSERT_TRUE(engine->play(mixer));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    float fft[512];
    std::fill(std::begin(fft), std::end(fft), -1.0f);
    EXPECT_EQ(engine->fftData512(mixer, fft), 256 * int(sizeof(float)));
    EXPECT_NEAR(fft[12], 1.0f, 0.05f);
    EXPECT_LT(fft[40], 0.01f);
    EXPECT_EQ(fft[256], -1.0f) << "only 256 values are written";
    EXPECT_EQ(fft[511], -1.0f);
}

// Every decoded frame of an item reaches the output, also those of the block in which it ends.
// A constant level survives the WAV round trip exactly, so the frames that came out can be
// counted: lengths that end mid-block, on a block boundary and inside the first block.
TEST_F(OutputTest, ItemEndPlaysItsLastFrames)
{
    struct Case {
        const char* name;
        int frames;
    };
    const Case cases[] = {{"mid-block", 17640}, {"block boundary", 16 * 1024}, {"shorter than a block", 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path item = dir / (std::to_string(c.frames) + ".wav");
        ASSERT_TRUE(run("ffmpeg -nostdin -y -f lavfi -i 'aevalsrc=0.25|0.25:s=44100' -af atrim=end_sample=" +
                        std::to_string(c.frames) + " -c:a pcm_f32le '" + item.string() + "'"));
        const Handle mixer = engine->mixerCreate(44100, 2);
        const Handle decoder = engine->streamCreateFile(DecoderKind::Core, item.string());
        ASSERT_NE(decoder, 0u);
        std::atomic<int> ends{0};
        ASSERT_NE(engine->setSync(mixer, SyncType::MixTimeEnd, [&](Handle, Handle) { ++ends; }), 0u);
        ASSERT_TRUE(engine->mixerAddChannel(mixer, decoder));
        ASSERT_TRUE(engine->play(mixer));
        ASSERT_TRUE(waitFor([&] { return ends.load() > 0; }, std::chrono::seconds(5)));
        engine->streamFree(mixer);
    }
    const auto s = captured();
    size_t played = 0;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        played += (s[i] > 0.2f && s[i + 1] > 0.2f);
    EXPECT_EQ(played, size_t(17640 + 16 * 1024 + 300)) << "frames of the three items that came out";
}

}  // namespace
