// The built player binary as a station runs it: offscreen, SDL's disk driver capturing what
// plays, the local test server as the network. As root the player runs as an ordinary user
// (nobody), so that file permissions bite.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/mount.h>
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

// Starts args[0] with standard output to /dev/null, standard error to `errors` (empty: this
// process's), in `folder` (empty: here) and with `env` (empty: this process's). -1 when it fails.
pid_t spawnProcess(std::vector<std::string> args, std::vector<std::string> env, const std::string& folder = {},
                   const std::string& errors = {})
{
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!errors.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.empty() ? environ : envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

class PlayerProcess {
public:
    ~PlayerProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // extraEnv: more variables (the display); errors: where standard error goes (else inherited).
    bool start(const std::string& folder, const std::string& capture, const std::vector<std::string>& extraEnv = {},
               const std::string& errors = {})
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
        for (const std::string& extra : extraEnv) {
            const std::string key = extra.substr(0, extra.find('=') + 1);
            std::erase_if(env, [&key](const std::string& e) { return e.rfind(key, 0) == 0; });
            env.push_back(extra);
        }
        pid_ = spawnProcess(std::move(args), std::move(env), folder, errors);
        started_ = Clock::now();
        return pid_ > 0;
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
        return endsWithin(sent, bound);
    }

    // Waits until bound after sent for the process to end; how long after sent it ended.
    std::optional<std::chrono::milliseconds> endsWithin(Clock::time_point sent, std::chrono::milliseconds bound)
    {
        while (Clock::now() - sent < bound) {
            if (!alive())
                return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    int status() const { return status_; }
    pid_t pid() const { return pid_; }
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

// The binary built with the tests, or another build of it (ZORVO_PLAYER_BINARY, e.g. a Release
// build).
std::string playerBinary()
{
    const char* other = std::getenv("ZORVO_PLAYER_BINARY");
    return other && *other ? other : ZORVO_PLAYER_BINARY;
}

// The player's folder with its own copy of the binary (a hard link where it can be one), and a
// capture folder open to the player's user.
void makePlayerFolder(const QString& folder, const QString& captureDir)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(captureDir));
    QFile::setPermissions(captureDir, QFile::Permissions(0x7777));
    const std::string player = (folder + "/ZorvoStreamingPlayer").toStdString();
    std::error_code ec;
    std::filesystem::create_hard_link(playerBinary(), player, ec);
    if (ec)
        std::filesystem::copy_file(playerBinary(), player);
}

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
        ASSERT_NO_FATAL_FAILURE(makePlayerFolder(folder, captureDir));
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

namespace {

// An X server of the test's own with a tray on it (Xvfb, trayer), and xdotool for the operator's
// hand: the player runs as on a desktop, and its window and tray menu are clicked.
class Desktop {
public:
    ~Desktop()
    {
        for (pid_t pid : {tray_, server_}) {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

    // Empty on success, else why there is no desktop.
    std::string start()
    {
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool"})
            if (!std::filesystem::exists(tool))
                return std::string(tool) + " is not installed";
        for (int n = 91; n < 140 && server_ <= 0; ++n) {
            if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            // -ac: the player runs as another user.
            server_ = spawn({"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", "1024x768x24", "-nolisten",
                             "tcp", "-ac"});
            for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
                std::this_thread::sleep_for(50ms);
            // Another test's server may have taken the number meanwhile: ours has then ended.
            std::this_thread::sleep_for(200ms);
            if (std::filesystem::exists(socket) && server_ > 0 && ::waitpid(server_, nullptr, WNOHANG) == 0)
                display_ = ":" + std::to_string(n);
            else if (server_ > 0) {
                ::kill(server_, SIGTERM);
                ::waitpid(server_, nullptr, 0);
                server_ = -1;
            }
        }
        if (display_.empty())
            return "Xvfb did not start";
        if (std::filesystem::exists("/usr/bin/trayer")) {
            tray_ = spawn({"/usr/bin/trayer"}, {"DISPLAY=" + display_, "PATH=/usr/bin:/bin", "HOME=/tmp"});
            for (int i = 0; i < 100 && xdotool("search --onlyvisible --name '^panel$'").empty(); ++i)
                std::this_thread::sleep_for(50ms);
        }
        return {};
    }
    bool hasTray() const { return tray_ > 0; }
    std::string displayVariable() const { return "DISPLAY=" + display_; }

    std::string xdotool(const std::string& args) const
    {
        const std::string cmd = "DISPLAY=" + display_ + " /usr/bin/xdotool " + args + " 2>/dev/null";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, p))
                out += buf;
            ::pclose(p);
        }
        return out;
    }

    // A visible window of the process whose width is in [minWidth, maxWidth]; 0 when none is.
    unsigned long window(pid_t pid, int minWidth, int maxWidth) const
    {
        std::istringstream ids(xdotool("search --onlyvisible --pid " + std::to_string(pid) + " --name Zorvo"));
        for (unsigned long id = 0; ids >> id;) {
            int width = 0;
            const std::string geometry = xdotool("getwindowgeometry " + std::to_string(id));
            if (std::sscanf(geometry.c_str() + std::min(geometry.find("Geometry: "), geometry.size()), "Geometry: %d",
                            &width) == 1
                && width >= minWidth && width <= maxWidth)
                return id;
        }
        return 0;
    }
    int height(unsigned long id) const
    {
        const std::string geometry = xdotool("getwindowgeometry " + std::to_string(id));
        int w = 0, h = 0;
        const size_t at = geometry.find("Geometry: ");
        return at != std::string::npos && std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &w, &h) == 2 ? h : 0;
    }
    void click(unsigned long id, int x, int y, int button = 1, int repeat = 1) const
    {
        xdotool("mousemove --window " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y)
                + " click --repeat " + std::to_string(repeat) + " " + std::to_string(button));
    }

private:
    static pid_t spawn(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        return spawnProcess(std::move(args), std::move(env), {}, "/dev/null");
    }

    std::string display_;
    pid_t server_ = -1;
    pid_t tray_ = -1;
};

// A small tmpfs of the test's own, filled up once the player and its settings are in it.
class FullDisk {
public:
    ~FullDisk()
    {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    // Empty on success, else why there is no full disk here.
    std::string mount(const std::string& path, uintmax_t size)
    {
        if (geteuid() != 0)
            return "mounting a tmpfs needs root";
        std::filesystem::create_directories(path);
        const std::string options = "size=" + std::to_string(size) + ",mode=0755";
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return std::string("tmpfs could not be mounted: ") + std::strerror(errno);
        mounted_ = true;
        path_ = path;
        return {};
    }
    // Takes every free byte left.
    bool fill()
    {
        const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        const std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        for (char c = 'x'; ::write(fd, &c, 1) > 0;) {
        }
        ::close(fd);
        return true;
    }

private:
    std::string path_;
    bool mounted_ = false;
};

constexpr qint64 kCaptureBytesPerSecond = 44100 * 2 * 4;  // float32 stereo

// Sound in the capture from byte offset on (float32 samples above -60 dB): the first such
// offset, or -1.
qint64 soundFrom(const QString& capture, qint64 offset)
{
    QFile f(capture);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset / 4 * 4))
        return -1;
    const QByteArray bytes = f.readAll();
    const auto* samples = reinterpret_cast<const float*>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size() / 4; ++i)
        if (std::fabs(samples[i]) > 0.001f)
            return offset / 4 * 4 + i * 4;
    return -1;
}

}  // namespace

// The exit is the last word, however it is asked for and whatever is up: the button "Sair", the
// tray's "Fechar" or a termination signal, with a changed row in the editor, with a settings
// file that cannot be written (closed to the player's user, or on a full disk), during a start
// that the server holds and during a stop's fade. The process is gone within 2 s, nothing is
// heard after 1 s, the row is written with the rest, and a save that fails is told on standard
// error in one line and leaves the file whole.
TEST(PlayerProcess, TheExitWaitsForNobody)
{
    enum Trigger { Sair, TrayFechar, Sigterm, Sigint, Sighup };
    enum Scene { ChangedRow, ClosedFile, DiskFull, HeldStart, StopFade, HeldList, Download };
    struct Case {
        Trigger trigger;
        Scene scene;
    };
    const Case cases[] = {
        {Sair, ChangedRow},  {TrayFechar, ChangedRow}, {Sigterm, ChangedRow}, {Sair, ClosedFile},
        {TrayFechar, ClosedFile}, {Sigterm, ClosedFile}, {Sair, DiskFull},  {TrayFechar, DiskFull},
        {Sigterm, DiskFull}, {Sigterm, HeldStart},  {Sair, HeldStart},  {Sigterm, StopFade},
        {Sair, StopFade},  {Sigterm, HeldList},  {Sair, Download},  {Sigint, ClosedFile},
        {Sighup, ChangedRow},
    };
    static const char* const triggerName[] = {"Sair", "tray Fechar", "SIGTERM", "SIGINT", "SIGHUP"};
    static const char* const sceneName[] = {"changed row in the editor", "settings file closed to the player",
                                            "settings file on a full disk", "start held by the server",
                                            "stop's fade", "list request held by the server",
                                            "contingency download under way"};

    Desktop desktop;
    if (const std::string why = desktop.start(); !why.empty())
        GTEST_SKIP() << "no desktop to click on: " << why;
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    QFile::setPermissions(base.path(), QFile::Permissions(0x7755));
    const std::string www = (base.path() + "/www").toStdString();
    std::filesystem::create_directories(www + "/musicas");
    if (ffmpegTone(www + "/live_source.mp3").empty())
        GTEST_SKIP() << "ffmpeg with an MP3 encoder is needed to make the live source";
    TestServer server;
    if (!server.start(www, loopbackHostFor("PlayerProcessExitWaits"), 80)) {
        ASSERT_TRUE(server.start(www));
    }
    const QByteArray liveUrl = QByteArray::fromStdString(server.url("/live.mp3?burst=65536"));
    const QByteArray heldUrl = QByteArray::fromStdString(server.url("/silent"));
    // The contingency list: one song, whose download the server trickles.
    ffmpegTone(www + "/musicas/ID1_song1.mp3");
    {
        QFile list(QString::fromStdString(www + "/RecuperaContingencia.json"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(R"([{"PreIteCodigo": 1, "PreIteNome": "Song 1", "PreIteArquivo": "song1.mp3", "CodigoExterno": 0,
            "PreCodigo": 1, "PreIteDuracao": 6, "PreIteDuracaoExtenso": "00:06", "EmpCodigo": 1, "CliCodigo": 1,
            "PreID": "ID1", "PreIteOrdem": 1, "PreIteTipo": "M"}])");
    }

    auto run = [&](const Case& c) {
        const std::string name = std::string(triggerName[c.trigger]) + ", " + sceneName[c.scene];
        SCOPED_TRACE(name);
        if (c.trigger == TrayFechar && !desktop.hasTray()) {
            std::printf("  %s: skipped, trayer is not installed (no tray to click)\n", name.c_str());
            return;
        }
        const bool lists = c.scene == HeldList || c.scene == Download;
        if (lists && server.port() != 80) {
            // The lists come from port 80 of the stream's host.
            std::printf("  %s: skipped, the test server could not take port 80\n", name.c_str());
            return;
        }
        server.get("/_net/reset");
        if (c.scene == HeldList)
            server.get("/_net/hold?path=/RecuperaContingencia.aspx&on=1");
        if (c.scene == Download)
            server.get("/_net/fault?path=/musicas/ID1_song1.mp3&mode=trickle");
        const QString caseDir = base.path() + "/exit" + QString::number(&c - cases);
        const QString folder = caseDir + "/player";
        FullDisk disk;
        if (c.scene == DiskFull) {
            const uintmax_t binary = std::filesystem::file_size(playerBinary());
            if (const std::string why = disk.mount(folder.toStdString(), binary + (1 << 20)); !why.empty()) {
                std::printf("  %s: skipped, %s\n", name.c_str(), why.c_str());
                return;
            }
        }
        const QString captureDir = caseDir + "/capture";
        ASSERT_NO_FATAL_FAILURE(makePlayerFolder(folder, captureDir));

        // The stream plays (automatic play) where there is something to hear; the unwritable
        // files stay stopped, so that the exit's save is the first one to fail.
        const bool plays = c.scene == ChangedRow || c.scene == StopFade;
        const QByteArray url = c.scene == HeldStart ? heldUrl : liveUrl;
        const QByteArray ini = "[Configuracao]\r\niTimerContingencia=10\r\nsAutoPlay="
                               + QByteArray(plays || c.scene == HeldStart ? "S" : "N")
                               + "\r\n[URL]\r\nnoStreaming=1\r\nsDescricao0=Um\r\nsUrl0=" + url
                               + "\r\nsContingencia0=" + (lists ? "S" : "N") + "\r\nsComerciais0=N\r\n";
        const QString iniPath = folder + "/ZorvoStreamingPlayer.ini";
        {
            QFile f(iniPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
        const bool unwritable = c.scene == ClosedFile || c.scene == DiskFull;
        if (c.scene == ClosedFile) {
            // The administrator's file, mode 444, in a folder of mode 555.
            QFile::setPermissions(iniPath, QFile::Permissions(0x4444));
            QFile::setPermissions(folder, QFile::Permissions(0x5555));
        } else {
            // The player's own folder and file: only the disk can refuse.
            QFile::setPermissions(iniPath, QFile::Permissions(0x6666));
            QFile::setPermissions(folder, QFile::Permissions(0x7777));
            if (c.scene == DiskFull) {
                ASSERT_TRUE(disk.fill());
            }
        }

        const QString capture = captureDir + "/capture.raw";
        const QString errors = caseDir + "/stderr.txt";
        PlayerProcess process;
        ASSERT_TRUE(process.start(folder.toStdString(), capture.toStdString(),
                                  {desktop.displayVariable(), "QT_QPA_PLATFORM=xcb"}, errors.toStdString()));
        unsigned long window = 0;
        while (!window && Clock::now() - process.started() < 15s && process.alive()) {
            std::this_thread::sleep_for(100ms);
            window = desktop.window(process.pid(), 600, 640);
        }
        ASSERT_NE(window, 0ul) << "the window did not show";

        if (plays) {
            CaptureWatch watch(capture.toStdString());
            bool heard = false;
            while (!heard && Clock::now() - process.started() < 15s && process.alive()) {
                std::this_thread::sleep_for(50ms);
                heard = watch.heard();
            }
            ASSERT_TRUE(heard) << "the stream was not heard within 15 s";
        } else if (c.scene == HeldStart) {
            std::this_thread::sleep_for(2500ms);  // the automatic start (1 s) is waiting on the server
        }
        if (lists) {
            const char* const what = c.scene == HeldList ? "/_net/held" : "/_net/requests";
            const char* const awaited = c.scene == HeldList ? "RecuperaContingencia" : "/musicas/";
            bool up = false;
            while (!up && Clock::now() - process.started() < 15s && process.alive()) {
                std::this_thread::sleep_for(100ms);
                up = server.get(what).find(awaited) != std::string::npos;
            }
            ASSERT_TRUE(up) << "no " << awaited << " request within 15 s";
            std::this_thread::sleep_for(300ms);
        }
        if (c.scene == ChangedRow) {
            desktop.click(window, 563, 217);  // "Configurações": the stream list opens below
            for (int i = 0; i < 60 && desktop.height(window) < 550; ++i)
                std::this_thread::sleep_for(50ms);
            ASSERT_GE(desktop.height(window), 550) << "the settings panel did not open";
            desktop.click(window, 233, 481);     // "Alterar"
            desktop.click(window, 150, 336, 1, 2);  // the first row's description, into its editor
            desktop.xdotool("key ctrl+a");
            desktop.xdotool("type Nova");
            std::this_thread::sleep_for(300ms);
        }
        if (c.trigger == TrayFechar) {
            // The tray embeds the icon a while after the window shows: longer on a loaded machine.
            unsigned long icon = 0;
            for (int i = 0; i < 100 && !icon && process.alive(); ++i) {
                icon = desktop.window(process.pid(), 1, 64);
                if (!icon)
                    std::this_thread::sleep_for(50ms);
            }
            ASSERT_NE(icon, 0ul) << "no tray icon within 5 s";
            desktop.click(icon, 10, 10, 3);
            std::this_thread::sleep_for(800ms);  // the menu opens 200 ms after the press
        }
        if (c.scene == StopFade) {
            desktop.click(window, 51, 209);  // "Parar": the stream fades out over 250 ms
            std::this_thread::sleep_for(60ms);
        }

        const qint64 capturedAtExit = QFileInfo(capture).size();
        const auto exitAt = Clock::now();
        if (c.trigger == Sair)
            desktop.click(window, 589, 19);
        else if (c.trigger == TrayFechar)
            desktop.xdotool("key Up Return");  // "Fechar", the menu's last item
        else
            ::kill(process.pid(), c.trigger == Sigint ? SIGINT : c.trigger == Sighup ? SIGHUP : SIGTERM);
        const auto took = process.endsWithin(exitAt, 2000ms);
        if (!took) {
            const std::string up = desktop.xdotool("search --onlyvisible --pid " + std::to_string(process.pid())
                                                   + " --name Zorvo getwindowname %@");
            ADD_FAILURE() << "still running 2 s after the exit; windows up: " << up;
            return;
        }
        std::printf("  %s: gone %lld ms after the exit\n", name.c_str(), static_cast<long long>(took->count()));
        EXPECT_TRUE(WIFEXITED(process.status()) && WEXITSTATUS(process.status()) == 0) << process.status();
        const qint64 heard = soundFrom(capture, capturedAtExit + kCaptureBytesPerSecond);
        EXPECT_EQ(heard, -1) << "sound " << (heard - capturedAtExit) * 1000 / kCaptureBytesPerSecond
                             << " ms after the exit";

        const QString told = QString::fromUtf8(readAll(errors));
        const QByteArray after = readAll(iniPath);
        if (unwritable) {
            EXPECT_EQ(after, ini) << "the file is left whole";
            QStringList lines;
            for (const QString& line : told.split(u'\n'))
                if (line.contains(QLatin1String("settings not saved")))
                    lines << line;
            ASSERT_EQ(lines.size(), 1) << "told once, on standard error: " << told.toStdString();
            std::printf("    told: %s\n", qPrintable(lines[0]));
            const qsizetype at = lines[0].indexOf(iniPath);
            EXPECT_GE(at, 0) << "the file named: " << lines[0].toStdString();
            EXPECT_GT(lines[0].size(), at + iniPath.size() + 2) << "a reason after it: " << lines[0].toStdString();
        } else if (c.scene == ChangedRow) {
            EXPECT_TRUE(after.contains("sDescricao0=Nova\r\n")) << "the row was written: " << after.constData();
        } else {
            EXPECT_TRUE(after.contains("sMinimized=N\r\n")) << "the exit wrote the settings: " << after.constData();
        }
        QFile::setPermissions(folder, QFile::Permissions(0x7700));
        server.get("/_net/reset");
    };
    for (const Case& c : cases)
        run(c);
}
