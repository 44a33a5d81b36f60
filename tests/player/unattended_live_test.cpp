// A station with nobody at the screen, on real time with the real audio engine and the local test
// server: a settings file the player cannot write must not keep the stream off the air. Every
// modal box stays up until the exit closes it, as with an operator who is away.
#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audio_library.h"
#include "memtable.h"
#include "permissions_bite.h"
#include "player_fixture.h"
#include "test_server_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Unattended : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        vtime::disable();  // real time throughout, as the station runs
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        root = folder.path() + QStringLiteral("/server");
        ASSERT_TRUE(QDir().mkpath(root));
        if (!makeMp3Tone((root + QStringLiteral("/live_source.mp3")).toStdString(), 6, 440))
            GTEST_SKIP() << "ffmpeg with an MP3 encoder is needed to make the live source";
        // The lists go to port 80 of the stream's host: a host of its own there when allowed.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (!server.start(root.toStdString(), loopbackHostFor(name), 80)) {
            ASSERT_TRUE(server.start(root.toStdString()));
        }
        engine = audio::createAudioEngine();
        ASSERT_TRUE(engine);
    }

    // Handles what is due for up to ms of real time.
    static void pump(int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            std::this_thread::sleep_for(2ms);
        }
    }

    QString root;
    TestServer server;
    std::unique_ptr<audio::AudioLibrary> engine;
};

// The file is the administrator's, read-only, in a folder closed to the player: the switch of the
// automatic start cannot save it. The stream is on the air within 12 s of the start, the operator
// is told once by a notice, and the exit ends it all with no box left up.
TEST_F(Unattended, StationPlaysWithASettingsFileItCannotWrite)
{
    const QString url = QString::fromStdString(server.url("/live.mp3?burst=65536"));
    writeSettings(settingsWith({"Ao vivo|" + url + "||"}, 0, "S"));
    QFile::setPermissions(settingsPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner);
    {
        PermissionsBite bite;
        if (!bite.active())
            GTEST_SKIP() << "cannot lay root's permission overrides aside";

        const auto start = Clock::now();
        Clock::time_point onAir{};
        std::array<float, 512> fft{};
        auto check = [&] {
            if (onAir != Clock::time_point{} || !window || !blnStreaming || window->hCanal == 0)
                return;
            if (engine->fftData512(window->hCanal, fft.data()) > 0
                && *std::max_element(fft.begin(), fft.begin() + 256) > 0.0f)
                onAir = Clock::now();
        };
        // Nobody answers: a modal box stays up, events running under it, until the exit closes
        // it or the test gives up on it.
        dialogs.whileOpen = [&](const ScriptedDialogs::Box&) {
            while (dialogs.openBoxes() > 0 && Clock::now() - start < 25s) {
                pump(10);
                check();
            }
        };

        PlayerServices services{*engine, dialogs, connectivity, appFolder(), settingsPath(), folder.path(), {}, {}, {}};
        window = std::make_unique<TfrmPrincipal>(std::move(services));
        window->show();
        while (onAir == Clock::time_point{} && Clock::now() - start < 20s) {
            pump(10);
            check();
        }
        ASSERT_NE(onAir, Clock::time_point{}) << "the stream never played";
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(onAir - start).count();
        std::printf("  the stream played %lld ms after the start\n", static_cast<long long>(ms));
        EXPECT_LT(ms, 12000);

        auto errors = [this] {
            size_t n = 0;
            for (const auto& box : dialogs.shown())
                n += box.icon == DialogIcon::Error ? 1 : 0;
            return n;
        };
        for (const auto& box : dialogs.shown())
            EXPECT_FALSE(box.modal) << qPrintable(box.text);
        EXPECT_EQ(errors(), 1u) << "the failed save is told once";

        window->Fechar1Click();
        EXPECT_GE(dialogs.closeAllCalls(), 1);
        ASSERT_FALSE(dialogs.shown().empty());
        EXPECT_TRUE(dialogs.shown().back().closedByExit) << "the notice goes with the exit";
        window.reset();
        EXPECT_EQ(errors(), 1u) << "nor again at exit";
    }
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(settingsPath(), QFile::ReadOwner | QFile::WriteOwner);
}

}  // namespace
