// Start-up operations, handle rules and the file decoder kinds of the audio engine.
#include "audio_test_support.h"

#include <csignal>

using namespace audio;
using namespace testaudio;

namespace {

// Fixture for the tests that need an initialised engine: each test gets a fresh engine from
// createAudioEngine, so no handle, loaded plugin or setting carries over from one test to the
// next.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = createAudioEngine();
        // A failed ASSERT here ends SetUp, and gtest then skips the test body, so no test runs on
        // an engine that failed to start.
        ASSERT_TRUE(engine->init(-1, 44100)) << "error " << engine->errorCode();
    }
    std::unique_ptr<AudioLibrary> engine;
};

// Walks one engine through its life without the fixture, because the fixture would already have
// called init.
TEST(EngineStartup, VersionInitFreeAndErrors)
{
    auto engine = createAudioEngine();
    EXPECT_EQ(engine->version() >> 16, 0x0204u);

    // errorCode is read right after each call because it tracks the latest call: a successful init
    // sets it back to Error::Ok.
    EXPECT_FALSE(engine->free()) << "free before init";
    EXPECT_EQ(engine->errorCode(), int(Error::Init));
    EXPECT_EQ(engine->streamCreateFile(DecoderKind::Core, "/nonexistent.mp3"), 0u);
    EXPECT_EQ(engine->errorCode(), int(Error::Init));
    EXPECT_EQ(engine->mixerCreate(44100, 2), 0u);

    ASSERT_TRUE(engine->init(-1, 44100));
    EXPECT_EQ(engine->errorCode(), int(Error::Ok));
    // A second init on a live engine is refused with Error::Already, while init after free
    // succeeds again.
    EXPECT_FALSE(engine->init(-1, 44100));
    EXPECT_EQ(engine->errorCode(), int(Error::Already));
    EXPECT_TRUE(engine->free());
    EXPECT_TRUE(engine->init(-1, 44100)) << "init again after free";
}

// The driver variable is set before init, so no output device can open and init reports
// Error::Driver.
TEST(EngineStartup, InitFailsWithDriverErrorWhenNoDeviceOpens)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    auto engine = createAudioEngine();
    EXPECT_FALSE(engine->init(-1, 44100));
    EXPECT_EQ(engine->errorCode(), int(Error::Driver));
    // Only EXPECTs come before this line, so it always runs and later tests in the same process
    // get the dummy driver back.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST(EngineStartup, OutputLeavesTerminationSignalsToTheProcess)
{
    auto engine = createAudioEngine();
    ASSERT_TRUE(engine->init(-1, 44100));
    for (int sig : {SIGTERM, SIGINT}) {
        struct sigaction now {};
        // sigaction with a null new action only reads the current handler, so the check leaves the
        // process's signal handling as it is.
        ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << "signal " << sig << " still ends the process";
    }
}

// Plugin loading and configuration are tried without init: each of the three names loads once, a
// second load fails with Error::Already, and any other name fails with Error::FileOpen.
TEST(EngineStartup, PluginCheckAndConfiguration)
{
    auto engine = createAudioEngine();
    for (const char* name : {"bass_aac.dll", "basswma.dll", "bassopus.dll"}) {
        EXPECT_TRUE(engine->pluginLoad(name)) << name;
        EXPECT_FALSE(engine->pluginLoad(name)) << name << " twice";
        EXPECT_EQ(engine->errorCode(), int(Error::Already));
    }
    EXPECT_FALSE(engine->pluginLoad("bass_fx.dll"));
    EXPECT_EQ(engine->errorCode(), int(Error::FileOpen));

    EXPECT_TRUE(engine->setConfig(ConfigOption::FloatDsp, 1));
    EXPECT_TRUE(engine->setConfig(ConfigOption::NetPlaylist, 1));
    EXPECT_TRUE(engine->setConfig(ConfigOption::BufferMs, 500));
    // setConfig refuses a read time-out of zero.
    EXPECT_FALSE(engine->setConfig(ConfigOption::NetReadTimeoutMs, 0));
}

// Both handles are freed before the loop, so handle 0, a freed mixer and a freed decoder must all
// fail in the same way.
TEST_F(EngineTest, OperationsOnZeroAndReleasedHandlesAreInert)
{
    const auto& media = Media::get();
    ASSERT_TRUE(media.files.count("wav"));
    const Handle mixer = engine->mixerCreate(44100, 2);
    const Handle decoder = engine->streamCreateFile(DecoderKind::Core, media.files.at("wav").string());
    ASSERT_NE(mixer, 0u);
    ASSERT_NE(decoder, 0u);
    EXPECT_NE(mixer, decoder);
    ASSERT_TRUE(engine->streamFree(decoder));
    ASSERT_TRUE(engine->streamFree(mixer));

    float fft[512];
    // The buffer is filled with -7 first, so a failed fftData512 that still wrote samples would be
    // caught at the check below.
    std::fill(std::begin(fft), std::end(fft), -7.0f);
    for (Handle h : {Handle(0), mixer, decoder}) {
        SCOPED_TRACE(h);
        // The first argument is the operation's own failure test, since the operations fail in
        // different ways: false, a zero sync handle, kPositionError or -1.
        auto failsWithHandleError = [&](bool failed, const char* op) {
            EXPECT_TRUE(failed) << op;
            EXPECT_EQ(engine->errorCode(), int(Error::Handle)) << op;
        };
        failsWithHandleError(!engine->play(h), "play");
        failsWithHandleError(!engine->stop(h), "stop");
        failsWithHandleError(!engine->streamFree(h), "free");
        failsWithHandleError(!engine->setVolume(h, 1.0f), "setVolume");
        failsWithHandleError(!engine->slideVolume(h, 0.0f, 250), "slideVolume");
        failsWithHandleError(!engine->isSliding(h), "isSliding");
        failsWithHandleError(!engine->setPosition(h, 0), "setPosition");
        failsWithHandleError(engine->setSync(h, SyncType::Free, [](Handle, Handle) {}) == 0, "setSync");
        failsWithHandleError(engine->streamFilePosition(h, FilePos::End) == kPositionError, "filePosition");
        failsWithHandleError(!engine->mixerAddChannel(h, h), "mixerAddChannel");
        failsWithHandleError(engine->fftData512(h, fft) == -1, "fftData512");
    }
    EXPECT_EQ(fft[0], -7.0f) << "a failed FFT call writes nothing";

    // New handles never reuse released ones.
    const Handle again = engine->mixerCreate(44100, 2);
    // The new mixer's handle is larger than both freed ones, so handle numbers keep rising and a
    // stale handle never names a new channel.
    EXPECT_GT(again, std::max(mixer, decoder));
}

// Tries every decoder kind on every test file: a handle must come back exactly when the file's
// format is in that kind's list, so Ape and OptimFrog, with empty lists, must refuse every file.
TEST_F(EngineTest, FileDecoderKindsAcceptOnlyTheirOwnFormat)
{
    const auto& media = Media::get();
    for (const auto& m : media.missing)
        std::printf("[ note ] no test file for %s (no encoder); its kind is checked only by refusal\n", m.c_str());
    // The formats each kind is meant to take; every other file must be refused.
    const std::map<DecoderKind, std::vector<std::string>> own = {
        {DecoderKind::Core, {"mp3", "mp2", "vorbis", "wav", "aiff"}},
        {DecoderKind::Mp4Aac, {"aac_mp4", "aac_adts"}},
        {DecoderKind::Alac, {"alac"}},
        {DecoderKind::Flac, {"flac"}},
        {DecoderKind::Ape, {}},
        {DecoderKind::Ac3, {"ac3"}},
        {DecoderKind::WavPack, {"wavpack"}},
        {DecoderKind::OptimFrog, {}},
        {DecoderKind::Speex, {"speex"}},
        {DecoderKind::Tta, {"tta"}},
        {DecoderKind::Opus, {"opus"}},
    };
    for (const auto& [kind, formats] : own) {
        for (const auto& [format, path] : media.files) {
            const bool expected = std::find(formats.begin(), formats.end(), format) != formats.end();
            const Handle h = engine->streamCreateFile(kind, path.string());
            EXPECT_EQ(h != 0, expected) << "kind " << int(kind) << " with " << format;
            // Accepted handles are freed at once, and a refusal must leave an error code other
            // than Error::Ok.
            if (h)
                engine->streamFree(h);
            else
                EXPECT_NE(engine->errorCode(), int(Error::Ok));
        }
    }
}

// The decoder kind follows the file's bytes, not its extension: a flac file named .opus is refused
// by Opus with Error::FileFormat and taken by Flac.
TEST_F(EngineTest, ContentDecidesNotTheFileName)
{
    const auto& media = Media::get();
    if (!media.files.count("flac") || !media.files.count("mp3"))
        GTEST_SKIP() << "flac or mp3 encoder missing";
    const fs::path disguised = media.dir / "flac-named.opus";
    fs::copy_file(media.files.at("flac"), disguised, fs::copy_options::overwrite_existing);
    EXPECT_EQ(engine->streamCreateFile(DecoderKind::Opus, disguised.string()), 0u);
    EXPECT_EQ(engine->errorCode(), int(Error::FileFormat));
    const Handle h = engine->streamCreateFile(DecoderKind::Flac, disguised.string());
    EXPECT_NE(h, 0u);

    const fs::path noDot = media.dir / "mp3withoutdot";
    fs::copy_file(media.files.at("mp3"), noDot, fs::copy_options::overwrite_existing);
    // An mp3 copy with no extension is still taken by the Core kind.
    EXPECT_NE(engine->streamCreateFile(DecoderKind::Core, noDot.string()), 0u);

    // An empty path, a missing file, an upper-case HTTP URL and a directory each fail with
    // Error::FileOpen.
    for (const std::string& bad : std::vector<std::string>{"", "/nonexistent/file.mp3", "HTTP://example.invalid/a.mp3", media.dir.string()}) {
        EXPECT_EQ(engine->streamCreateFile(DecoderKind::Core, bad), 0u) << bad;
        EXPECT_EQ(engine->errorCode(), int(Error::FileOpen)) << bad;
    }
    const fs::path garbage = media.dir / "garbage.mp3";
    std::ofstream(garbage) << std::string(4096, 'x');
    // A file of 4096 'x' bytes with an .mp3 name is refused; only the zero handle is checked, not
    // the error code.
    EXPECT_EQ(engine->streamCreateFile(DecoderKind::Core, garbage.string()), 0u);
}

// For each plugin family, the Core kind must refuse the file before pluginLoad and accept it
// afterwards, so the refusal is checked first; formats with no test file are skipped with a note.
TEST_F(EngineTest, CoreKindTakesPluginFamiliesOnceLoaded)
{
    const auto& media = Media::get();
    for (const auto& [format, plugin] : std::vector<std::pair<std::string, std::string>>{
             {"aac_mp4", "bass_aac.dll"}, {"wma", "basswma.dll"}, {"opus", "bassopus.dll"}}) {
        if (!media.files.count(format)) {
            std::printf("[ note ] %s: no encoder, skipped\n", format.c_str());
            continue;
        }
        const std::string path = media.files.at(format).string();
        EXPECT_EQ(engine->streamCreateFile(DecoderKind::Core, path), 0u) << format << " before " << plugin;
        ASSERT_TRUE(engine->pluginLoad(plugin));
        EXPECT_NE(engine->streamCreateFile(DecoderKind::Core, path), 0u) << format << " after " << plugin;
    }
}

// A decoder is no mixer and a mixer is no source. A decoding channel does not play on its own and
// fails with Error::Decode, and a second add of the same source fails with Error::Already.
TEST_F(EngineTest, MixerAddChannelRules)
{
    const auto& media = Media::get();
    const Handle mixer = engine->mixerCreate(44100, 2);
    const Handle decoder = engine->streamCreateFile(DecoderKind::Core, media.files.at("wav").string());
    // A second mixer at 48000 Hz is refused while the 44100 Hz one exists.
    EXPECT_EQ(engine->mixerCreate(48000, 2), 0u);
    EXPECT_FALSE(engine->mixerAddChannel(decoder, mixer)) << "a decoder is no mixer";
    EXPECT_FALSE(engine->mixerAddChannel(mixer, mixer)) << "a mixer is no decoding channel";
    EXPECT_FALSE(engine->play(decoder)) << "a decoding channel does not play by itself";
    EXPECT_EQ(engine->errorCode(), int(Error::Decode));
    ASSERT_TRUE(engine->mixerAddChannel(mixer, decoder));
    EXPECT_FALSE(engine->mixerAddChannel(mixer, decoder));
    EXPECT_EQ(engine->errorCode(), int(Error::Already));
    EXPECT_TRUE(engine->setPosition(mixer, 0));
    // A mixer accepts setPosition but has no file, so its End file position is kPositionError.
    EXPECT_EQ(engine->streamFilePosition(mixer, FilePos::End), kPositionError);

    // Freeing the mixer takes its auto-free source with it.
    ASSERT_TRUE(engine->streamFree(mixer));
    // The decoder handle stopped working when its mixer was freed, so setVolume fails.
    EXPECT_FALSE(engine->setVolume(decoder, 1.0f));
}

}  // namespace
