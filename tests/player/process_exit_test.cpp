// The built player binary as a station runs it: offscreen, SDL's disk driver capturing what
// plays, the local test server as the network. As root the player runs as an ordinary user
// (nobody), so that file permissions bite.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_server_fixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;

class PlayerProcess {
public:
    ~PlayerProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool start(const std::string& folder, const std::string& capture)
    {
        std::vector<std::string> args;
        if (geteuid() == 0)
            args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                    "--clear-groups", "--pdeathsig", "KILL", "--"};
        args.push_back(folder + "/ZorvoStreamingPlayer");
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "SDL_AUDIODRIVER=disk",
                                        "SDL_DISKAUDIOFILE=" + capture, "SDL_DISKAUDIODELAY=22",
                                        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1", "HOME=" + folder + "/..",
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        started_ = Clock::now();
        return rc == 0;
    }

    bool alive()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = status;
            return false;
        }
        return true;
    }

    // Sends the signal and waits up to bound for the process to end; how long it took.
    std::optional<std::chrono::milliseconds> endWith(int signal, std::chrono::milliseconds bound)
    {
        const auto sent = Clock::now();
        ::kill(pid_, signal);
        while (Clock::now() - sent < bound) {
            if (!alive())
                return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    int status() const { return status_; }
    Clock::time_point started() const { return started_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    Clock::time_point started_;
};

// First moment the capture holds sound (float32 stereo frames, any sample above -60 dB).
class CaptureWatch {
public:
    explicit CaptureWatch(std::string path) : path_(std::move(path)) {}
    bool heard()
    {
        QFile f(QString::fromStdString(path_));
        if (!f.open(QIODevice::ReadOnly) || !f.seek(read_))
            return false;
        const QByteArray bytes = f.read(f.size() - read_);
        const qsizetype whole = bytes.size() / 4 * 4;
        read_ += whole;
        const auto* samples = reinterpret_cast<const float*>(bytes.constData());
        for (qsizetype i = 0; i < whole / 4; ++i)
            if (std::fabs(samples[i]) > 0.001f)
                return true;
        return false;
    }

private:
    std::string path_;
    qint64 read_ = 0;
};

std::string ffmpegTone(const std::string& path)
{
    const std::string cmd = "ffmpeg -nostdin -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=6' "
                            "-ac 2 -c:a libmp3lame -b:a 128k '" + path + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 && std::filesystem::exists(path) ? path : std::string();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The tray's "Fechar", reached from outside as a termination signal, while a box is up and with
// nobody at the screen: the process is gone within 2 s, having written its settings on the way
// out where it can. With a settings file it cannot write, the stream is on the air within 12 s
// all the same, and the exit ends it.
TEST(PlayerProcess, ExitsWithABoxUpAndPlaysWithASettingsFileItCannotWrite)
{
    struct Case {
        const char* name;
        bool stream;      // an entry on the local test server, automatic play
        bool unwritable;  // file and folder closed to the player's user
    };
    const Case cases[] = {
        {"empty-list message up", false, false},
        {"stream on the air, settings file closed to the player", true, true},
    };
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                           | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const std::string www = (base.path() + "/www").toStdString();
    std::filesystem::create_directories(www);
    if (ffmpegTone(www + "/live_source.mp3").empty())
        GTEST_SKIP() << "ffmpeg with an MP3 encoder is needed to make the live source";
    TestServer server;
    if (!server.start(www, loopbackHostFor("PlayerProcessExit"), 80)) {
        ASSERT_TRUE(server.start(www));
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = base.path() + "/" + QString::number(&c - cases);
        const QString captureDir = folder + "-capture";
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir().mkpath(captureDir));
        QFile::setPermissions(captureDir, QFile::Permissions(0x7777));
        const std::string player = (folder + "/ZorvoStreamingPlayer").toStdString();
        std::error_code ec;
        std::filesystem::create_hard_link(ZORVO_PLAYER_BINARY, player, ec);
        if (ec)
            std::filesystem::copy_file(ZORVO_PLAYER_BINARY, player);
        QByteArray ini = "[Configuracao]\r\niTimerContingencia=10\r\nsAutoPlay=S\r\n[URL]\r\n";
        if (c.stream)
            ini += "noStreaming=1\r\nsDescricao0=Rádio Ação\r\nsUrl0=" + QByteArray::fromStdString(server.url("/live.mp3?burst=65536"))
                   + "\r\nsContingencia0=N\r\nsComerciais0=N\r\n";
        else
            ini += "noStreaming=0\r\n";
        const QString iniPath = folder + "/ZorvoStreamingPlayer.ini";
        {
            QFile f(iniPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
        // Closed: the administrator's file, mode 444, in a folder of mode 555. Open: to everyone.
        const QFile::Permissions read = QFile::Permissions(0x4444), write = QFile::Permissions(0x2222),
                                 search = QFile::Permissions(0x1111);
        QFile::setPermissions(iniPath, c.unwritable ? read : read | write);
        QFile::setPermissions(folder, c.unwritable ? read | search : read | write | search);

        const std::string capture = (captureDir + "/capture.raw").toStdString();
        PlayerProcess process;
        ASSERT_TRUE(process.start(folder.toStdString(), capture));
        CaptureWatch watch(capture);
        std::optional<Clock::duration> heardAfter;
        // Up to 12 s for the stream; the empty list's box comes 1 s after the start.
        while (Clock::now() - process.started() < (c.stream ? 12s : 3s) && process.alive()) {
            if (c.stream && !heardAfter && watch.heard())
                heardAfter = Clock::now() - process.started();
            if (heardAfter)
                break;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(process.alive()) << "the player ended by itself";
        if (c.stream) {
            ASSERT_TRUE(heardAfter) << "the stream was not heard within 12 s";
            std::printf("  the stream was heard %lld ms after the start\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*heardAfter).count()));
            std::this_thread::sleep_for(1s);  // the notice has come by now
        }

        const auto took = process.endWith(SIGTERM, 2000ms);
        ASSERT_TRUE(took) << "still running 2 s after the exit";
        std::printf("  gone %lld ms after the exit\n", static_cast<long long>(took->count()));
        EXPECT_TRUE(WIFEXITED(process.status()) && WEXITSTATUS(process.status()) == 0) << process.status();
        const QByteArray after = readAll(iniPath);
        if (c.unwritable) {
            EXPECT_EQ(after, ini) << "the file is as the administrator left it";
        } else {
            EXPECT_TRUE(after.contains("sMinimized=N\r\n")) << "the exit wrote the settings: " << after.constData();
            EXPECT_TRUE(after.startsWith("[Configuracao]\r\niTimerContingencia=10\r\nsAutoPlay=S\r\n"));
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}
