// Unpacks the time-check package (1440 minute files) the way the player does, while a 1 ms
// timer runs on the main loop, and prints the unpack's wall time and the longest gap between
// two ticks: the window thread's longest block during the unpack. Medians over the rounds.
// Usage: bench_horas_unpack PACKAGE WORKDIR [ROUNDS]
// Last line: unpack_ms=N max_loop_gap_ms=G files=F
#include "zip_reader.h"
#include "defer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The player's unpack: extracts into Horas on the main thread, then deletes the package.
void unpack(const QString& folder, const std::function<void(bool)>& done)
{
    const QString package = folder + QStringLiteral("/Horas.zip");
    bool ok = false;
    {
        ZipReader zip;
        ok = zip.open(package) && zip.extractAll(folder).ok;
    }
    QFile::remove(package);
    done(ok);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_horas_unpack PACKAGE WORKDIR [ROUNDS]\n");
        return 2;
    }
    const QString package = QString::fromLocal8Bit(argv[1]);
    const QString work = QString::fromLocal8Bit(argv[2]);
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 5;

    std::vector<double> times;
    std::vector<qint64> gaps;
    int files = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString folder = work + QStringLiteral("/round%1/Horas").arg(round);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        if (!QFile::copy(package, folder + QStringLiteral("/Horas.zip"))) {
            std::fprintf(stderr, "cannot copy the package\n");
            return 1;
        }
        qint64 maxGap = 0;
        QElapsedTimer sinceTick;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            maxGap = std::max(maxGap, sinceTick.elapsed());
            sinceTick.restart();
        });
        QElapsedTimer wall;
        bool finished = false;
        bool ok = false;
        double ms = 0;
        // Started as deferred work, as the first load runs it.
        defer([&] {
            sinceTick.start();
            tick.start();
            wall.start();
            unpack(folder, [&](bool good) {
                ms = double(wall.nsecsElapsed()) / 1e6;
                ok = good;
                finished = true;
            });
        });
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The tick after the end closes the last gap.
        sinceTick.isValid() ? (void)0 : sinceTick.start();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 5)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        tick.stop();
        if (!ok) {
            std::fprintf(stderr, "the unpack failed\n");
            return 1;
        }
        files = int(QDir(folder).entryList(QDir::Files).size());
        times.push_back(ms);
        gaps.push_back(maxGap);
        QDir(work + QStringLiteral("/round%1").arg(round)).removeRecursively();
    }
    std::sort(times.begin(), times.end());
    std::sort(gaps.begin(), gaps.end());
    std::printf("unpack_ms=%.1f max_loop_gap_ms=%lld files=%d\n", times[times.size() / 2],
                static_cast<long long>(gaps[gaps.size() / 2]), files);
    return 0;
}
