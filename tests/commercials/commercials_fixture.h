#pragma once
// The main window on virtual time, a few seconds before 10:00, with one stream entry whose
// commercials flag is chosen, and helpers to describe a commercial list and its files.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "clock.h"
#include "memtable.h"
#include "player_fixture.h"
#include "qt_print.h"

struct Commercial {
    int minutes;       // block time, minutes after midnight
    QString name;      // ComNome and the file's name part
    bool file = true;  // its local file exists
};

class CommercialsFixture : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        // Nothing runs on virtual time yet: restart it just before the 10:00 block.
        vtime::disable();
        vtime::enable(QDateTime(QDate(2026, 1, 5), QTime(9, 59, 50)));
    }

    // host: the stream entry's host, which is also the server's (nothing listens on the default).
    TfrmPrincipal& start(const QString& commercialsFlag = QStringLiteral("S"),
                         const QString& host = QStringLiteral("127.0.8.9"))
    {
        // Cases of one test share the doubles and the folder: start each from a clean slate.
        audio.refuseFiles = false;
        connectivity.setConnected(true);
        since = audio.channels.empty() ? 0 : audio.channels.rbegin()->first;
        QDir(folder.path() + QStringLiteral("/Comerciais")).removeRecursively();
        writeSettings(settingsWith({QStringLiteral("Rádio|http://") + host + QStringLiteral(":8000/live||") + commercialsFlag}));
        TfrmPrincipal& w = build();
        advance(1500);  // past the start-up step and the list refreshes it starts
        return w;
    }

    static QString reply(const std::vector<Commercial>& list)
    {
        QJsonArray a;
        for (const Commercial& c : list)
            a.append(QJsonObject{{"BloBloco", c.minutes},
                                 {"DisComCodigo", 7},
                                 {"ComArquivo", c.name + ".mp3"},
                                 {"ComNome", c.name},
                                 {"ComDuracaoSegundos", 30},
                                 {"ComDuracaoTexto", "00:30"},
                                 {"DisComOrdem", 1},
                                 {"AnuID", "9"},
                                 {"ComID", "ID" + c.name}});
        return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
    }

    QString localFile(const QString& name) const
    {
        return folder.path() + QStringLiteral("/Comerciais/ID") + name + QStringLiteral("_") + name + QStringLiteral(".mp3");
    }

    // Loads the list (files first, so the download pass has nothing to fetch).
    void loadList(TfrmPrincipal& w, const std::vector<Commercial>& list)
    {
        QDir(folder.path()).mkpath(QStringLiteral("Comerciais"));
        for (const Commercial& c : list) {
            if (!c.file)
                continue;
            QFile f(localFile(c.name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        w.sIdFilial = QStringLiteral("42");
        w.RebuildCommercials(reply(list));
    }

    // Names of the local files handed to the engine so far, in order.
    QStringList playedFiles() const
    {
        QStringList out;
        for (const auto& [h, c] : audio.channels) {
            if (h <= since || c.kind != FakeAudio::Kind::File)
                continue;
            const QString src = QString::fromStdString(c.source);
            out << src.section(u'_', -1).section(u'.', 0, 0);
        }
        return out;
    }

    int streamsOpened() const
    {
        int n = 0;
        for (const auto& [h, c] : audio.channels)
            n += h > since && c.kind == FakeAudio::Kind::Url ? 1 : 0;
        return n;
    }

    // Starts the entry's stream and lets it come up.
    void playStream(TfrmPrincipal& w)
    {
        w.BAtivarClick();
        advance(100);
        ASSERT_TRUE(blnStreaming);
    }

    // The commercial that plays reaches its end; the next step runs 50 ms later.
    void endCurrent(TfrmPrincipal& w)
    {
        audio.fireSync(w.hMixer, audio::SyncType::MixTimeEnd);
        advance(100);
    }

    // Virtual milliseconds from now to the given time of the test's day.
    audio::Handle since = 0;  // handles up to this one belong to earlier cases

    static int64_t msUntil(QTime t) { return platform::now().msecsTo(QDateTime(QDate(2026, 1, 5), t)); }
};
