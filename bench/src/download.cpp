// Downloads one address into a file with HttpClient (the player's download client, as its file
// downloads use it) while a 10 ms timer runs on the main loop, and prints the transfer's wall
// time and the longest gap between two timer ticks: a transfer must never hold the main loop.
// Usage: bench_download URL FILE   Last line: download_ms=N bytes=B max_loop_gap_ms=G
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

#include "http_client.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_download URL FILE\n");
        return 2;
    }
    const QString target = QString::fromLocal8Bit(argv[2]);
    HttpClient client;
    client.setHeader("Accept", "text/html, */*");

    QElapsedTimer sinceTick;
    qint64 maxGap = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        maxGap = std::max(maxGap, sinceTick.restart());
    });

    QElapsedTimer wall;
    int status = 1;
    qint64 bytes = 0;
    wall.start();
    sinceTick.start();
    tick.start();
    const bool started = client.getToFileAsync(QString::fromLocal8Bit(argv[1]), target, [&](const HttpReply& r) {
        bytes = QFileInfo(target).size();
        status = r.ok() ? 0 : 1;
        if (!r.ok())
            std::fprintf(stderr, "failed: %s\n", qPrintable(r.message));
        app.quit();
    });
    if (!started)
        return 1;
    app.exec();
    std::printf("download_ms=%lld bytes=%lld max_loop_gap_ms=%lld\n", static_cast<long long>(wall.elapsed()),
                static_cast<long long>(bytes), static_cast<long long>(maxGap));
    return status;
}
