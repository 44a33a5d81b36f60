#pragma once
// A temporary web root for the local test server: the network's lists and files, ZIP packages
// made with Python's zipfile, short tones made with ffmpeg.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <utility>
#include <vector>

#include "test_server_fixture.h"

struct ServerRoot {
    QTemporaryDir dir;

    QString path(const QString& relative) const { return dir.path() + QStringLiteral("/") + relative; }

    bool write(const QString& relative, const QByteArray& data) const
    {
        const QString full = path(relative);
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
    }

    // Entries as (name, method): "stored", "deflated" or "bzip2"; each holds its own name.
    bool zip(const QString& relative, const std::vector<std::pair<QString, QString>>& entries) const
    {
        const QString full = path(relative);
        QDir().mkpath(QFileInfo(full).path());
        QString script = QStringLiteral(
            "import sys, zipfile\n"
            "m = {'stored': zipfile.ZIP_STORED, 'deflated': zipfile.ZIP_DEFLATED, 'bzip2': zipfile.ZIP_BZIP2}\n"
            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
            "    for i in range(2, len(sys.argv), 2):\n"
            "        z.writestr(zipfile.ZipInfo(sys.argv[i]), ('data of ' + sys.argv[i]) * 50, m[sys.argv[i + 1]])\n");
        QStringList args{QStringLiteral("-c"), script, full};
        for (const auto& [name, method] : entries)
            args << name << method;
        return QProcess::execute(QStringLiteral("/usr/bin/python3"), args) == 0;
    }

    // A sine tone of the given length as MP3.
    bool tone(const QString& relative, double seconds, int hz = 440) const
    {
        const QString full = path(relative);
        QDir().mkpath(QFileInfo(full).path());
        return QProcess::execute(QStringLiteral("ffmpeg"),
                                 {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  QStringLiteral("sine=frequency=%1:duration=%2:sample_rate=44100").arg(hz).arg(seconds),
                                  "-c:a", "libmp3lame", "-b:a", "128k", full})
            == 0;
    }

    // The contingency list of rows ordered 1..n, type "M", files "ID<n>_song<n>.mp3".
    static QByteArray contingencyList(int n)
    {
        QByteArray json = "[";
        for (int i = 1; i <= n; ++i) {
            if (i > 1)
                json += ",";
            json += QStringLiteral("{\"PreIteCodigo\":%1,\"PreIteNome\":\"Song %1\",\"PreIteArquivo\":\"song%1.mp3\","
                                   "\"CodigoExterno\":0,\"PreCodigo\":1,\"PreIteDuracao\":1,"
                                   "\"PreIteDuracaoExtenso\":\"00:01\",\"EmpCodigo\":1,\"CliCodigo\":1,"
                                   "\"PreID\":\"ID%1\",\"PreIteOrdem\":%1,\"PreIteTipo\":\"M\"}")
                        .arg(i)
                        .toUtf8();
        }
        return json + "]";
    }
};

// How many recorded requests of the network server had this decoded path.
inline int requestsFor(const TestServer& server, const std::string& decodedPath)
{
    const std::string log = server.get("/_net/requests");
    const std::string key = "\"decoded_path\": \"" + decodedPath + "\"";
    int n = 0;
    for (size_t p = log.find(key); p != std::string::npos; p = log.find(key, p + 1))
        ++n;
    return n;
}
