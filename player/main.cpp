// Program entry: one main window, the message loop, and the shutdown order.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app_paths.h"
#include "audio_library.h"
#include "connectivity.h"
#include "dialogs.h"
#include "principal.h"

namespace {

// Start-up bench support: with ZORVO_EXIT_AFTER_FIRST_PAINT=1 the program prints the time from
// process start to the window's first paint and quits.
void reportFirstPaint(const QElapsedTimer& sinceStart)
{
    // The bench passes its launch time so that loading the libraries counts too.
    long long ms = sinceStart.elapsed();
    bool ok = false;
    const long long t0 = qEnvironmentVariable("ZORVO_BENCH_T0_NS").toLongLong(&ok);
    if (ok) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        ms = (static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec - t0) / 1000000LL;
    }
    std::printf("first_paint_ms=%lld\n", ms);
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

// A request to end from outside the window (the session ending, a service stop, Ctrl+C) is the
// tray's "Fechar": any box closes, the settings are written, the process ends. The signal only
// writes a byte; the exit runs on the main thread when the loop reads it (also under a box).
class ExitOnSignal {
public:
    explicit ExitOnSignal(std::function<void()> exit) : exit_(std::move(exit))
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
            return;
        ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
        writeEnd = fds_[1];
        notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            char bytes[16];
            (void)::read(fds_[0], bytes, sizeof bytes);
            exit_();
        });
        struct sigaction action {};
        action.sa_handler = [](int) {
            const int saved = errno;
            const char byte = 1;
            (void)::write(writeEnd, &byte, 1);
            errno = saved;
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int i = 0; i < kSignals; ++i)
            ::sigaction(kSignal[i], &action, &saved_[i]);
        installed_ = true;
    }
    ~ExitOnSignal()
    {
        if (installed_)
            for (int i = 0; i < kSignals; ++i)
                ::sigaction(kSignal[i], &saved_[i], nullptr);
        notifier_.reset();
        writeEnd = -1;
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    ExitOnSignal(const ExitOnSignal&) = delete;
    ExitOnSignal& operator=(const ExitOnSignal&) = delete;

private:
    static constexpr int kSignals = 3;
    static constexpr int kSignal[kSignals] = {SIGTERM, SIGINT, SIGHUP};
    static inline volatile sig_atomic_t writeEnd = -1;
    std::function<void()> exit_;
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction saved_[kSignals] {};
    bool installed_ = false;
};

}  // namespace

int ProgramMain(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();

    // The spectrum repaints the same rectangle every 30 ms; through shared memory Qt's X backing
    // store waits for the server before each such paint, a round trip that wakes two threads.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Zorvo Streaming Player"));
    SetApplicationTitle(QStringLiteral("Zorvo Streaming Player"));

    std::unique_ptr<audio::AudioLibrary> engine = audio::createAudioEngine();
    SystemConnectivity connectivity;
    QtDialogs dialogs;
    setErrorReporter(&dialogs);

    const bool benchExit = qEnvironmentVariable("ZORVO_EXIT_AFTER_FIRST_PAINT") == QLatin1String("1");
    PlayerServices services{*engine, dialogs, connectivity,
                            platform::executableFolder() + QStringLiteral("/"),
                            platform::settingsFilePath(),
                            QDir::currentPath(),
                            [](int code) { std::_Exit(code); },
                            [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); },
                            {}};
    if (benchExit)
        services.onFirstPaint = [&sinceStart] { reportFirstPaint(sinceStart); };

    int result = 0;
    {
        TfrmPrincipal mainWindow(std::move(services));
        frmPrincipal = &mainWindow;
        dialogs.setOwner(&mainWindow);
        ExitOnSignal exitOnSignal([&mainWindow] { mainWindow.RunEvent([&mainWindow] { mainWindow.Fechar1Click(); }); });
        mainWindow.show();
        result = app.exec();
        mainWindow.FormDestroy();
        frmPrincipal = nullptr;
    }
    setErrorReporter(nullptr);
    return result;
}

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    // Each stream and local item brings threads of its own (open, download, decode) for as long
    // as the player runs. glibc gives a thread that starts while the others live an arena of its
    // own, and every arena keeps the pages freed into it: resident size rose by about 0.5 MB with
    // each new arena over the first losses of a stream. A few threads that allocate little share
    // two arenas well. Set before the first thread starts.
    mallopt(M_ARENA_MAX, 2);
#endif
    return ProgramMain(argc, argv);
}
