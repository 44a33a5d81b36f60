#pragma once
// Shared pieces of the audio engine suites: test audio made with ffmpeg at run time (one file
// per decoder kind, skipped where the encoder is missing), polling with a bound, SDL disk output.
#include "audio_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testaudio {

namespace fs = std::filesystem;

// A full-scale sine exactly on FFT bin 12 of a 512-sample window at 44 100 Hz.
constexpr double kToneHz = 12.0 * 44100.0 / 512.0;

inline fs::path makeTempDir(const std::string& tag)
{
    std::string pattern = (fs::temp_directory_path() / ("zorvo-" + tag + "-XXXXXX")).string();
    const char* dir = mkdtemp(pattern.data());
    return dir ? fs::path(dir) : fs::path();
}

inline bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool nonEmpty(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec) && fs::file_size(p, ec) > 0;
}

// Encodes `seconds` of the stereo test tone at `amplitude` with the given ffmpeg output options.
inline bool encodeTone(const fs::path& out, const std::string& codecArgs, double seconds = 1.0, double amplitude = 0.5)
{
    char src[256];
    std::snprintf(src, sizeof src, "aevalsrc='%g*sin(2*PI*%.5f*t)|%g*sin(2*PI*%.5f*t)':s=44100:d=%g", amplitude, kToneHz,
                  amplitude, kToneHz, seconds);
    return run("ffmpeg -nostdin -y -f lavfi -i \"" + std::string(src) + "\" " + codecArgs + " '" + out.string() + "'") &&
           nonEmpty(out);
}

// One sample file per format, made once per test process. A format whose encoder is missing
// has no entry (tests skip it, saying so).
struct Media {
    fs::path dir;
    std::map<std::string, fs::path> files;  // format name -> file
    std::vector<std::string> missing;

    static const Media& get()
    {
        static const Media media;
        return media;
    }
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;
    ~Media()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

private:
    Media()
    {
        Media& m = *this;
        m.dir = makeTempDir("media");
        struct Spec {
            const char* name;
            const char* file;
            const char* args;
        };
        const Spec specs[] = {
            {"mp3", "tone.mp3", "-c:a libmp3lame -b:a 128k"},
            {"mp2", "tone.mp2", "-c:a mp2 -b:a 192k"},
            {"vorbis", "tone.ogg", "-c:a libvorbis -q:a 3"},
            {"wav", "tone.wav", "-c:a pcm_s16le"},
            {"aiff", "tone.aiff", "-c:a pcm_s16be"},
            {"aac_mp4", "tone.m4a", "-c:a aac -b:a 128k"},
            {"aac_adts", "tone.aac", "-c:a aac -b:a 128k -f adts"},
            {"alac", "alac.m4a", "-c:a alac"},
            {"flac", "tone.flac", "-c:a flac"},
            {"ac3", "tone.ac3", "-c:a ac3 -b:a 192k"},
            {"wavpack", "tone.wv", "-c:a wavpack"},
            {"speex", "tone.spx", "-ac 1 -ar 16000 -c:a libspeex -f ogg"},
            {"tta", "tone.tta", "-c:a tta"},
            {"opus", "tone.opus", "-c:a libopus -b:a 96k"},
            {"wma", "tone.wma", "-c:a wmav2 -b:a 128k"},
        };
        for (const Spec& s : specs) {
            const fs::path p = m.dir / s.file;
            if (encodeTone(p, s.args))
                m.files[s.name] = p;
            else
                m.missing.push_back(s.name);
        }
        // No free encoder exists for Monkey's Audio or OptimFROG.
        m.missing.push_back("ape");
        m.missing.push_back("optimfrog");
    }
};

// Polls `pred` every 10 ms until it holds or `timeout` passes.
template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Routes the output of engines initialised from now on to a raw float file (SDL disk driver,
// kept at real-time pace), and restores the dummy driver afterwards.
class DiskOutput {
public:
    explicit DiskOutput(const fs::path& file) : file_(file)
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "22", 1);
    }
    ~DiskOutput() { setenv("SDL_AUDIODRIVER", "dummy", 1); }

    // Interleaved stereo float samples written so far.
    std::vector<float> samples() const
    {
        std::ifstream in(file_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<float> out(bytes.size() / sizeof(float));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
        return out;
    }

private:
    fs::path file_;
};

// A folder of files made once per test process (a local test server's root), removed at its
// end; `ok` says whether `make` made them all.
struct MadeFolder {
    MadeFolder(const std::string& tag, const std::function<bool(const fs::path&)>& make)
        : dir(makeTempDir(tag)), ok(!dir.empty() && make(dir))
    {
    }
    MadeFolder(const MadeFolder&) = delete;
    MadeFolder& operator=(const MadeFolder&) = delete;
    ~MadeFolder()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    const fs::path dir;
    const bool ok;
};

// The segments of the local test server's live HLS route, in `dir`/hlslive: one tone of
// `seconds` cut into segments of `segmentSeconds`, which the server cycles through under ever-new
// names, so any gap in what is played is silence in a capture.
inline bool makeLiveHlsPool(const fs::path& dir, int segmentSeconds, double seconds)
{
    fs::create_directories(dir / "hlslive");
    return encodeTone(dir / "hlslive" / "pool.m3u8",
                      "-c:a aac -b:a 64k -f hls -hls_time " + std::to_string(segmentSeconds)
                          + " -hls_list_size 0 -hls_playlist_type vod -hls_segment_filename '"
                          + (dir / "hlslive" / "seg%d.ts").string() + "'",
                      seconds, 0.5);
}

// A fixture whose engine plays into a captured file at a sound card's pace, in a folder of its
// own. Call openCaptured from SetUp.
template <class Base = ::testing::Test> class CapturedEngineTest : public Base {
protected:
    void openCaptured(const std::string& tag)
    {
        dir = makeTempDir(tag);
        capture = dir / "out.raw";
        disk = std::make_unique<DiskOutput>(capture);
        // 1024 frames are 23.2 ms: a faster output would drain the buffer that a server's
        // real-time pace keeps.
        setenv("SDL_DISKAUDIODELAY", "23", 1);
        engine = audio::createAudioEngine();
        ASSERT_TRUE(engine->init(-1, 44100)) << "error " << engine->errorCode();
    }
    void TearDown() override
    {
        engine.reset();
        disk.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Frames captured so far.
    size_t capturedFrames() const
    {
        std::error_code ec;
        const auto size = fs::file_size(capture, ec);
        return ec ? 0 : size_t(size / (sizeof(float) * 2));
    }

    fs::path dir, capture;
    std::unique_ptr<DiskOutput> disk;
    std::unique_ptr<audio::AudioLibrary> engine;
};

// Whether either channel of a captured frame is heard.
inline bool loud(const std::vector<float>& s, size_t frame)
{
    return std::abs(s[frame * 2]) > 0.01f || std::abs(s[frame * 2 + 1]) > 0.01f;
}

// The longest silence between two loud frames of `s` before frame `to`, in seconds.
inline double longestGap(const std::vector<float>& s, size_t to)
{
    to = std::min(to, s.size() / 2);
    size_t best = 0;
    bool heard = false;
    size_t lastLoud = 0;
    for (size_t f = 0; f < to; ++f) {
        if (!loud(s, f))
            continue;
        if (heard)
            best = std::max(best, f - lastLoud - 1);
        heard = true;
        lastLoud = f;
    }
    return double(best) / 44100.0;
}

inline float peak(const std::vector<float>& s, size_t from, size_t to)
{
    float p = 0;
    for (size_t i = from; i < to && i < s.size(); ++i)
        p = std::max(p, std::abs(s[i]));
    return p;
}

}  // namespace testaudio
