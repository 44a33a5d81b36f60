/*
 * Starts the Python fixture server as a child process and reads the port it prints as its first
 * line. The destructor stops it by closing its input and kills it if it lingers. runPythonFixture
 * runs a one-shot helper script fed with the given input.
 */
#include "fixture_server.h"

FixtureServer::FixtureServer()
{
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(QStringLiteral(ZORVO_PYTHON3),
                {QStringLiteral(ZORVO_NET_FIXTURES "/fixture_server.py")});
    if (!proc_.waitForStarted(10'000))
        return;
    // If no whole line arrives before the wait times out, readLine() gives nothing, toInt() gives
    // 0 and running() stays false.
    while (!proc_.canReadLine() && proc_.waitForReadyRead(10'000)) {}
    port_ = proc_.readLine().trimmed().toInt();
}

FixtureServer::~FixtureServer()
{
    proc_.closeWriteChannel();   // the server exits when its input closes
    if (!proc_.waitForFinished(5'000)) {
        proc_.kill();
        proc_.waitForFinished(5'000);
    }
}

QString FixtureServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

bool runPythonFixture(const QString& script, const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(ZORVO_PYTHON3),
            QStringList{QStringLiteral(ZORVO_NET_FIXTURES "/") + script} + args);
    if (!p.waitForStarted(10'000))
        return false;
    p.write(input);
    p.closeWriteChannel();
    return p.waitForFinished(30'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
