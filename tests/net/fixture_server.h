#pragma once
// Runs fixture_server.py on 127.0.0.1 for the life of the object; url() builds its addresses.
#include <QProcess>
#include <QString>

class FixtureServer {
public:
    FixtureServer();
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    QString url(const QString& path) const;

private:
    QProcess proc_;
    int port_ = 0;
};

// Runs a Python helper script from the fixtures folder; true when it exits with status 0.
bool runPythonFixture(const QString& script, const QStringList& args, const QByteArray& input = {});
