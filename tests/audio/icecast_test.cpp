// A real icecast2 server on loopback, fed by ffmpeg, started and stopped by the test.
#include "audio_test_support.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

extern char** environ;

using namespace audio;
using namespace testaudio;

namespace {

class Child {
public:
    explicit Child(std::vector<std::string> args, const fs::path& log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

int freeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

std::string icecastConfig(int port, const fs::path& dir)
{
    // icecast refuses to run as root unless it can change owner; then its log folder must be
    // writable by that user.
    const std::string security = getuid() == 0 ? "<security><chroot>0</chroot><changeowner><user>nobody</user>"
                                                 "<group>nogroup</group></changeowner></security>"
                                               : "<security><chroot>0</chroot></security>";
    return "<icecast><limits><sources>2</sources><burst-size>65536</burst-size></limits>"
           "<authentication><source-password>zorvo</source-password><admin-user>admin</admin-user>"
           "<admin-password>zorvo</admin-password></authentication><hostname>127.0.0.1</hostname>"
           "<listen-socket><port>" + std::to_string(port) + "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
           "<paths><logdir>" + dir.string() + "</logdir><webroot>/usr/share/icecast2/web</webroot>"
           "<adminroot>/usr/share/icecast2/admin</adminroot></paths>"
           "<logging><errorlog>error.log</errorlog><accesslog>access.log</accesslog><loglevel>2</loglevel></logging>" +
           security + "</icecast>\n";
}

TEST(IcecastTest, LiveMp3StreamFromIcecastPlays)
{
    if (std::system("command -v icecast2 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "icecast2 is not installed";
    const fs::path dir = makeTempDir("icecast");
    fs::permissions(dir, fs::perms::all);
    const int port = freeLoopbackPort();
    std::ofstream(dir / "icecast.xml") << icecastConfig(port, dir);
    Child icecast({"icecast2", "-c", (dir / "icecast.xml").string()}, dir / "icecast.out");
    ASSERT_TRUE(icecast.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string mount = "http://127.0.0.1:" + std::to_string(port) + "/live.mp3";
    Child feeder({"ffmpeg", "-nostdin", "-re", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100", "-ac", "2",
                  "-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3",
                  "icecast://source:zorvo@127.0.0.1:" + std::to_string(port) + "/live.mp3"},
                 dir / "ffmpeg.out");
    ASSERT_TRUE(feeder.started());

    auto engine = createAudioEngine();
    ASSERT_TRUE(engine->init(-1, 44100));
    std::atomic<int> ends{0};
    Handle h = 0;
    // The mount appears once ffmpeg has connected.
    ASSERT_TRUE(waitFor(
        [&] {
            h = engine->streamCreateUrl(mount, [&](const void*, uint32_t len) { ends += (len == 0); });
            if (!h)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return h != 0;
        },
        std::chrono::seconds(10)))
        << "error " << engine->errorCode();
    const auto created = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine->play(h));
    const bool heard = waitFor(
        [&] {
            float fft[512] = {};
            return engine->fftData512(h, fft) > 0 && *std::max_element(fft, fft + 256) > 0.01f;
        },
        std::chrono::seconds(3));
    ASSERT_TRUE(heard);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - created);
    ::testing::Test::RecordProperty("first_audio_ms", int(ms.count()));
    EXPECT_NE(engine->streamFilePosition(h, FilePos::End), kPositionError);
    EXPECT_EQ(ends.load(), 0);
    engine.reset();
    fs::remove_all(dir);
}

}  // namespace
