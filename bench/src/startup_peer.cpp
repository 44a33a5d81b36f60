// Peer of the start-up bench: the smallest Qt widget program, timed from process launch to its
// window's first paint the same way as the player.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>

namespace {

long long elapsedSinceLaunchMs(const QElapsedTimer& sinceMain)
{
    // The launcher passes its clock reading, so loading the program's libraries counts too.
    bool ok = false;
    const long long t0 = qEnvironmentVariable("ZORVO_BENCH_T0_NS").toLongLong(&ok);
    if (!ok)
        return sinceMain.elapsed();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec - t0) / 1000000LL;
}

class PeerWindow : public QWidget {
public:
    explicit PeerWindow(const QElapsedTimer& t) : sinceMain_(t) { resize(616, 274); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (done_)
            return;
        done_ = true;
        std::printf("peer_first_paint_ms=%lld\n", elapsedSinceLaunchMs(sinceMain_));
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    const QElapsedTimer& sinceMain_;
    bool done_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    QApplication app(argc, argv);
    PeerWindow w(sinceMain);
    w.show();
    return app.exec();
}
