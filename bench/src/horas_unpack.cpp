// Unpacks the time-check package (1440 minute files) the way the player does, while a 1 ms
// timer runs on the main loop, and prints the unpack's wall time and the longest gap between
// two ticks: the window thread's longest block during the unpack. Medians over the rounds.
// `old` runs the former way instead: every entry extracted in place on the main thread.
// Usage: bench_horas_unpack PACKAGE WORKDIR [ROUNDS] [old]
// Last line: unpack_ms=N max_loop_gap_ms=G files=F
#include "package_install.h"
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

// The player's unpack: on a worker, the minute files only, within the first load's bounds.
PackageInstallJob job;

void unpack(const QString& folder, const std::function<void(bool)>& done)
{
    ZipReader::Limits limits;
    limits.maxEntryBytes = uint64_t(8) << 20;
    limits.maxTotalBytes = uint64_t(512) << 20;
    limits.maxEntries = 4096;
    limits.freeSpaceReserve = uint64_t(256) << 20;
    auto minuteFile = [](const QString& name) {
        return name.size() == 10 && name.startsWith(u'H') && name.at(3) == u'M' && name.endsWith(QLatin1String(".mp3"));
    };
    job.start(folder + QStringLiteral("/Horas.zip"), folder, minuteFile, limits,
              [done](const PackageInstallResult& r) { done(r.ok()); });
}

// The former unpack: extracted in place on the main thread, then the package deleted.
void unpackInPlace(const QString& folder, const std::function<void(bool)>& done)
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
    const bool old = argc > 4 && QByteArray(argv[4]) == "old";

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
            (old ? unpackInPlace : unpack)(folder, [&](bool good) {
                ms = double(wall.nsecsElapsed()) / 1e6;
                ok = good;
                finished = true;
            });
        });
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
