#pragma once
// The whole window on virtual time (PlayerFixture) with the network's server on a loopback
// address of the test's own, port 80 (the server root carries no port). The address comes from
// the test's name, so tests run in parallel without meeting.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <string>

#include "memtable.h"
#include "player_fixture.h"
#include "qt_print.h"
#include "test_server_fixture.h"
#include "transfer_pump.h"

class NetworkFixture : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        ASSERT_TRUE(serverRoot.isValid());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        host = loopbackHostFor(std::string(info->test_suite_name()) + "." + info->name());
    }

    QString hostQ() const { return QString::fromStdString(host); }
    QString root() const { return serverRoot.path(); }
    QString serverUrl() const { return QStringLiteral("http://") + hostQ(); }

    void startServer() { ASSERT_TRUE(server.start(root().toStdString(), host, 80)) << "cannot serve on " << host; }

    // Builds the window with the given running entries (first one names the server's host).
    TfrmPrincipal& buildWith(const QStringList& entries, int current = 0)
    {
        writeSettings(settingsWith(entries, current));
        return build(false);
    }
    // One entry on this test's host, port 8000, path /live, with the given contingency flag.
    TfrmPrincipal& buildOnServer(const QString& flag = QStringLiteral("S"))
    {
        return buildWith({QStringLiteral("Rede|http://%1:8000/live|%2|N").arg(hostQ(), flag)});
    }

    void writeServerFile(const QString& relative, const QByteArray& bytes)
    {
        const QString full = root() + u'/' + relative;
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void setList(const QString& name, const QByteArray& json) { writeServerFile(name + QStringLiteral(".json"), json); }

    void control(const std::string& path) { ASSERT_TRUE(server.get(path).find(" 200 ") != std::string::npos) << path; }
    void fault(const QString& path, const char* mode)
    {
        control("/_net/fault?path=" + QUrl::toPercentEncoding(path).toStdString() + "&mode=" + mode);
    }

    // The refresh, the file check and a list request, each run to its end.
    void refreshNow()
    {
        window->RefreshContingencyListNow();
        ASSERT_TRUE(pumpTransfers(*window));
    }
    void fileCheck(bool comercial = false)
    {
        window->AnalisaAudios(comercial);
        ASSERT_TRUE(pumpTransfers(*window));
    }
    QString listReply(const QString& url)
    {
        QString reply = QStringLiteral("<no answer>");
        window->RetornaJSON(url, [&](const QString& r) { reply = r; });
        EXPECT_TRUE(pumpTransfers(*window));
        return reply;
    }

    // The requests the server has recorded so far.
    QJsonArray requests() const
    {
        const std::string raw = server.get("/_net/requests");
        const size_t body = raw.find("\r\n\r\n");
        if (body == std::string::npos)
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(raw.substr(body + 4))).array();
    }
    QStringList requestedPaths() const
    {
        QStringList paths;
        for (const auto& r : requests())
            paths << r.toObject().value(QStringLiteral("decoded_path")).toString();
        return paths;
    }
    static QString header(const QJsonObject& request, const QString& name)
    {
        for (const auto& h : request.value(QStringLiteral("headers")).toArray()) {
            const QJsonArray pair = h.toArray();
            if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
                return pair.at(1).toString();
        }
        return QStringLiteral("<none>");
    }

    // Rows of the contingency list, each as the given fields joined by "|".
    QStringList rows(const QStringList& fields)
    {
        MemTable& t = *window->cdsContingencia;
        QStringList out;
        for (int i = 0; i < t.visibleRowCount(); ++i) {
            QStringList values;
            for (const QString& f : fields)
                values << t.valueAt(i, t.fieldIndex(f));
            out << values.join(u'|');
        }
        return out;
    }

    // Appends a contingency row as the server would have given it.
    void addItem(const QString& preId, const QString& arquivo, const QString& tipo, const QString& emp = QStringLiteral("1"),
                 const QString& cli = QStringLiteral("1"))
    {
        MemTable& t = *window->cdsContingencia;
        t.Append();
        t.setValue(QStringLiteral("PreID"), preId);
        t.setValue(QStringLiteral("PreIteArquivo"), arquivo);
        t.setValue(QStringLiteral("PreIteTipo"), tipo);
        t.setValue(QStringLiteral("EmpCodigo"), emp);
        t.setValue(QStringLiteral("CliCodigo"), cli);
        t.setValue(QStringLiteral("PreIteNome"), arquivo);
        t.Post();
    }

    QString audiosDir() const { return appFolder() + QStringLiteral("Audios"); }
    QStringList filesIn(const QString& dir) const
    {
        return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QTemporaryDir serverRoot;
    TestServer server;
    std::string host;
};
