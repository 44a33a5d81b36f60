#pragma once
// The window on virtual time with a contingency list whose files the test lays on disk.
#include <QDir>
#include <QFile>

#include "memtable.h"
#include "player_fixture.h"

class ContingencyFixture : public PlayerFixture {
public:
    struct Row {
        QString ordem;
        QString tipo = QStringLiteral("M");
        bool presente = true;  // the file lies in "Audios"
    };

protected:

    TfrmPrincipal& start()
    {
        writeSettings(settingsWith({"Rádio Um|http://127.0.0.1:9/live|S|N"}));
        TfrmPrincipal& w = build();
        // The start-up list refresh is not under test here and would reach for a server.
        w.TimerInicio.setEnabled(false);
        return w;
    }

    // Row n (from 1) names the file "ID<n>_song<n>.mp3".
    static QString fileOf(int n) { return QStringLiteral("ID%1_song%1.mp3").arg(n); }
    QString audiosPath(int n) const { return appFolder() + QStringLiteral("Audios/") + fileOf(n); }

    void fill(TfrmPrincipal& w, const std::vector<Row>& rows)
    {
        QDir(appFolder() + QStringLiteral("Audios")).removeRecursively();
        QDir(appFolder()).mkpath(QStringLiteral("Audios"));
        w.cdsContingencia->EmptyDataSet();
        for (size_t i = 0; i < rows.size(); ++i) {
            const int n = int(i) + 1;
            appendContingencyRow(w, n, rows[i].ordem, rows[i].tipo);
            if (rows[i].presente)
                touch(audiosPath(n));
        }
    }

    static void touch(const QString& path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write("x");
    }

    // The file of the newest decoder, as a path under the application folder; empty when none.
    QString lastPlayed() const
    {
        const audio::Handle h = audio.lastOf(FakeAudio::Kind::File);
        if (h == 0)
            return QString();
        auto it = audio.channels.find(h);
        return QString::fromStdString(it->second.source).mid(appFolder().size());
    }

    // Runs a handler as its timer or button would; true when it ended with a quiet abort.
    bool runAsEvent(TfrmPrincipal& w, void (TfrmPrincipal::*handler)())
    {
        bool aborted = true;
        w.RunEvent([&] {
            (w.*handler)();
            aborted = false;
        });
        vtime::settle();
        return aborted;
    }
};
