#pragma once
// The real window with the real audio engine against the local test server's live MP3 stream.
// Timers run on virtual time; the engine's threads need real time, which the player's fade waits
// get through a pacing adapter, and the test through drive(), which runs virtual time in step
// with real time.
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "memtable.h"
#include "player_fixture.h"
#include "test_server_fixture.h"

using namespace std::chrono_literals;

// Forwards to the real engine. The player's fade waits poll on virtual time, which moves without
// real time passing; each poll here also waits a little real time so that the engine's output
// keeps pace with the fade. (A stream start's steps are timer ticks, which the test drives in step
// with real time.) Records the calls the test checks.
class RealPaceAudio final : public audio::AudioLibrary {
public:
    explicit RealPaceAudio(audio::AudioLibrary& real) : real_(real) {}

    std::vector<std::string> slides;  // "handle volume ms", main thread only
    // Real times of what the item-end test measures.
    using Clock = std::chrono::steady_clock;
    std::mutex timesMutex;
    std::vector<Clock::time_point> mixerEnds;  // a mixer's end sync fired (engine thread)
    std::vector<Clock::time_point> mixerPlays;  // main thread
    std::vector<Clock::time_point> opens, abandons, fadeOuts;  // main thread
    std::function<void()> onOpenPass;  // main thread, each step of a start whose open waits
    // Network streams by the address they were opened with, and those played and not yet freed
    // by the player (main thread).
    std::map<audio::Handle, std::string> streamUrls;
    std::set<audio::Handle> streamsOnAir;

    bool free() override { return real_.free(); }
    uint32_t version() const override { return real_.version(); }
    bool init(int device, int frequency) override { return real_.init(device, frequency); }
    int errorCode() const override { return real_.errorCode(); }
    bool pluginLoad(const std::string& name) override { return real_.pluginLoad(name); }
    bool setConfig(audio::ConfigOption option, int value) override { return real_.setConfig(option, value); }
    audio::Handle streamCreateUrl(const std::string& url, audio::DownloadCallback cb) override
    {
        return real_.streamCreateUrl(url, std::move(cb));
    }
    audio::Handle hlsStreamCreateUrl(const std::string& url, audio::DownloadCallback cb) override
    {
        return real_.hlsStreamCreateUrl(url, std::move(cb));
    }
    uint64_t streamFilePosition(audio::Handle stream, audio::FilePos which) override
    {
        return real_.streamFilePosition(stream, which);
    }
    uint64_t streamDeclaredLength(audio::Handle stream) override { return real_.streamDeclaredLength(stream); }
    audio::OpenId openUrl(const std::string& url, audio::DownloadCallback cb) override
    {
        note(opens);
        const audio::OpenId id = real_.openUrl(url, std::move(cb));
        openUrls_[id] = url;
        return id;
    }
    bool openResult(audio::OpenId open, audio::Handle& stream) override
    {
        const bool done = real_.openResult(open, stream);
        if (!done && onOpenPass)
            onOpenPass();
        if (done && stream != 0)
            streamUrls[stream] = openUrls_[open];
        return done;
    }
    void abandonOpen(audio::OpenId open) override
    {
        note(abandons);
        real_.abandonOpen(open);
    }
    void note(std::vector<Clock::time_point>& times)
    {
        std::lock_guard lock(timesMutex);
        times.push_back(Clock::now());
    }
    audio::Handle streamCreateFile(audio::DecoderKind kind, const std::string& path) override
    {
        return real_.streamCreateFile(kind, path);
    }
    audio::Handle mixerCreate(int frequency, int channels) override
    {
        const audio::Handle h = real_.mixerCreate(frequency, channels);
        mixers_.insert(h);
        return h;
    }
    bool mixerAddChannel(audio::Handle mixer, audio::Handle decoder) override
    {
        return real_.mixerAddChannel(mixer, decoder);
    }
    audio::Handle setSync(audio::Handle channel, audio::SyncType type, audio::SyncCallback cb) override
    {
        if (type == audio::SyncType::MixTimeEnd) {
            cb = [this, cb = std::move(cb)](audio::Handle sync, audio::Handle ch) {
                note(mixerEnds);
                cb(sync, ch);
            };
        }
        return real_.setSync(channel, type, std::move(cb));
    }
    bool setVolume(audio::Handle channel, float volume) override { return real_.setVolume(channel, volume); }
    bool slideVolume(audio::Handle channel, float volume, int ms) override
    {
        slides.push_back(std::to_string(channel) + " " + std::to_string(volume) + " " + std::to_string(ms));
        if (volume == 0.0f)
            note(fadeOuts);
        return real_.slideVolume(channel, volume, ms);
    }
    bool isSliding(audio::Handle channel) override
    {
        const bool sliding = real_.isSliding(channel);
        if (sliding)
            std::this_thread::sleep_for(10ms);  // one fade-wait pass
        return sliding;
    }
    bool play(audio::Handle channel, bool restart) override
    {
        const bool ok = real_.play(channel, restart);
        if (ok && mixers_.count(channel))
            note(mixerPlays);
        if (ok && streamUrls.count(channel))
            streamsOnAir.insert(channel);
        return ok;
    }
    bool stop(audio::Handle channel) override { return real_.stop(channel); }
    bool setPosition(audio::Handle channel, uint64_t pos) override { return real_.setPosition(channel, pos); }
    bool streamFree(audio::Handle channel) override
    {
        streamsOnAir.erase(channel);
        return real_.streamFree(channel);
    }
    int fftData512(audio::Handle channel, float* out) override { return real_.fftData512(channel, out); }

private:
    audio::AudioLibrary& real_;
    std::set<audio::Handle> mixers_;
    std::map<audio::OpenId, std::string> openUrls_;
};

// Lets real time pass for the engine while the main thread keeps serving posted messages,
// until pred holds or the bound runs out.
template <class Pred> bool waitReal(Pred pred, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(10ms);
        vtime::settle();
    }
    return true;
}

// Runs virtual time in step with real time, so that timers and the engine's real playback agree,
// until until() holds or the real bound passes; until()'s last answer.
template <typename Until>
bool drive(Until until, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!until() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        vtime::advance(10);
    }
    return until();
}

class LiveStream : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        root = folder.path() + QStringLiteral("/server");
        ASSERT_TRUE(QDir().mkpath(root));
        if (!makeMp3Tone((root + QStringLiteral("/live_source.mp3")).toStdString(), 6, 440))
            GTEST_SKIP() << "ffmpeg with an MP3 encoder is needed to make the live source";
        ASSERT_TRUE(server.start(root.toStdString()));
        engine = audio::createAudioEngine();
        ASSERT_TRUE(engine);
        paced = std::make_unique<RealPaceAudio>(*engine);
    }

    TfrmPrincipal& buildReal(const QByteArray& settings)
    {
        writeSettings(settings);
        PlayerServices services{*paced, dialogs, connectivity, appFolder(), settingsPath(), folder.path(), {}, {}, {}};
        window = std::make_unique<TfrmPrincipal>(std::move(services));
        window->show();
        vtime::settle();
        return *window;
    }

    // A stereo 128 kbps MP3 tone of that length, for items and commercials.
    static void makeTone(const QString& path, double seconds, int frequency)
    {
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(makeMp3Tone(path.toStdString(), seconds, frequency)) << path.toStdString();
    }

    // Three contingency items of that length in "Audios" (300 Hz and up), and their rows.
    void contingencyItems(TfrmPrincipal& w, double seconds)
    {
        for (int n = 1; n <= 3; ++n) {
            makeTone(appFolder() + QStringLiteral("Audios/ID%1_song%1.mp3").arg(n), seconds, 300 + 100 * n);
            appendContingencyRow(w, n, QString::number(n));
        }
    }

    bool sawSlide(audio::Handle h, const std::string& volumeAndMs) const
    {
        const std::string line = std::to_string(h) + " " + volumeAndMs;
        return std::find(paced->slides.begin(), paced->slides.end(), line) != paced->slides.end();
    }

    QString root;
    TestServer server;
    std::unique_ptr<audio::AudioLibrary> engine;
    std::unique_ptr<RealPaceAudio> paced;
};

