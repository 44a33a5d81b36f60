// A download as the player makes it, in a process of its own that a test can kill in the
// middle: downloads URL into FILE with HttpClient, prints "receiving" once the body is flowing,
// and exits when the transfer ends (0 when it succeeded).
#include <QCoreApplication>
#include <cstdio>

#include "http_client.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: download_child URL FILE\n");
        return 2;
    }
    HttpClient client;
    bool told = false;
    // The first report comes with the headers, before the body has opened the file.
    client.onWork = [&told](qint64 received) {
        if (!told && received > 0) {
            std::printf("receiving\n");
            std::fflush(stdout);
            told = true;
        }
    };
    int status = 1;
    const bool started = client.getToFileAsync(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                               [&](const HttpReply& r) {
                                                   status = r.ok() ? 0 : 1;
                                                   app.quit();
                                               });
    if (!started)
        return 1;
    app.exec();
    return status;
}
