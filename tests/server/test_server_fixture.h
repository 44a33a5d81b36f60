#pragma once
// Starts tests/server/test_server.py on a loopback address for the length of a test and stops
// it at teardown. Header-only, no dependency besides POSIX, so any suite can use it:
//
//   TestServer server;                       // 127.0.0.1, a free port
//   ASSERT_TRUE(server.start(rootDir));      // waits until it listens
//   server.url("/live.mp3?burst=65536");     // "http://127.0.0.1:PORT/live.mp3?..."
//   server.control("stall=1");               // run-time fault switches
//
// Per-test addresses on port 80 (127.0.0.2, ...) work the same: start(root, "127.0.0.2", 80).
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// A stereo 44.1 kHz MP3 sine tone (ffmpeg): a live source, an item or a commercial whose pitch
// tells it apart. False when ffmpeg or its MP3 encoder is missing.
inline bool makeMp3Tone(const std::string& path, double seconds, int hz, int kbps = 128)
{
    const std::string cmd = "ffmpeg -nostdin -y -f lavfi -i 'sine=frequency=" + std::to_string(hz) +
                            ":sample_rate=44100:duration=" + std::to_string(seconds) + "' -ac 2 -c:a libmp3lame -b:a " +
                            std::to_string(kbps) + "k '" + path + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 && std::filesystem::exists(path);
}

// A loopback address of its own for each test name (127.71.x.y, never .0 or .255 last), so
// suites that serve on port 80 can run side by side.
inline std::string loopbackHostFor(const std::string& name)
{
    // The same test run again under another locale (LC_ALL) may run at the same time: it gets
    // a host of its own.
    std::string key = name;
    if (const char* locale = std::getenv("LC_ALL"))
        key += locale;
    uint32_t h = 2166136261u;
    for (unsigned char c : key)
        h = (h ^ c) * 16777619u;
    return "127.71." + std::to_string((h >> 8) & 0xFF) + "." + std::to_string(1 + h % 254);
}

class TestServer {
public:
    TestServer() = default;
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer() { stop(); }

    static std::string scriptPath()
    {
        if (const char* env = std::getenv("ZORVO_TEST_SERVER"))
            return env;
        return (std::filesystem::path(__FILE__).parent_path() / "test_server.py").string();
    }

    // Launches the server and waits (up to 10 s) until it listens. port 0: any free port.
    bool start(const std::string& root, const std::string& host = "127.0.0.1", int port = 0,
               const std::vector<std::string>& extraArgs = {})
    {
        stop();
        host_ = host;
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {"python3", scriptPath(), "--host", host, "--port", std::to_string(port),
                                         "--root", root};
        // The server dies with the test process, even when a test aborts, so it never keeps
        // holding its address for the next run.
        if (access("/usr/bin/setpriv", X_OK) == 0)
            args.insert(args.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"});
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            close(out[0]);
            return false;
        }
        std::string line;
        pollfd pfd{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&pfd, 1, 10000) > 0) {
            char buf[64];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, size_t(n));
        }
        close(out[0]);
        if (std::sscanf(line.c_str(), "LISTENING %d", &port_) != 1) {
            stop();
            return false;
        }
        return true;
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    int port() const { return port_; }
    std::string base() const { return "http://" + host_ + ":" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }

    // GET /_control?<query>; true on a 200 answer.
    bool control(const std::string& query) const { return get("/_control?" + query).rfind("HTTP/1.0 200", 0) == 0; }

    // The live HLS route's segments handed out so far, in order.
    std::vector<int> hlsServed() const
    {
        const std::string reply = get("/_control?");
        std::smatch m;
        std::vector<int> out;
        if (!std::regex_search(reply, m, std::regex("\"hls_served\": \\[([^\\]]*)\\]")))
            return out;
        const std::string list = m[1];
        const std::regex number("\\d+");
        for (std::sregex_iterator it(list.begin(), list.end(), number), end; it != end; ++it)
            out.push_back(std::stoi(it->str()));
        return out;
    }

    // A minimal blocking GET on loopback; the raw response (headers and body).
    std::string get(const std::string& path) const
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return {};
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port_));
        inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
        std::string response;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + host_ + "\r\n\r\n";
            if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
                char buf[4096];
                ssize_t n;
                while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
                    response.append(buf, size_t(n));
            }
        }
        close(fd);
        return response;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string host_;
};
