// Contingency list replies that come late, or out of order: each is applied only while the entry
// that asked for it is current, a refresh for another entry replaces the one that waits, and a
// reply that comes while an item of the list plays is applied without cutting it. Virtual time
// for the player; the local network server holds each list request until the test releases it.
#include <QUrl>

#include "network_fixture.h"

namespace {

class LateReplies : public NetworkFixture {
protected:
    static constexpr int kEntries = 5;

    // Entry k (from 1) lies on port 800k; its list holds the items of the given names, with
    // PreID "L<k>" and their files on disk.
    void serveEntries(const QStringList& names = {QStringLiteral("a"), QStringLiteral("b")})
    {
        startServer();
        control("/_net/hold?path=/RecuperaContingencia.aspx&on=1");
        for (int k = 1; k <= kEntries; ++k)
            serveList(k, names);
    }
    void serveList(int k, const QStringList& names)
    {
        QJsonArray list;
        int ordem = 0;
        for (const QString& n : names) {
            list.append(QJsonObject{{"PreID", QStringLiteral("L%1").arg(k)},
                                    {"PreIteArquivo", n + QStringLiteral(".mp3")},
                                    {"PreIteNome", n},
                                    {"PreIteOrdem", ++ordem},
                                    {"PreIteTipo", "M"}});
            QDir().mkpath(audiosDir());
            QFile f(audiosDir() + QStringLiteral("/L%1_%2.mp3").arg(k).arg(n));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        const QByteArray body = QJsonDocument(list).toJson(QJsonDocument::Compact);
        control("/_net/list?name=RecuperaContingencia&query=" + QUrl::toPercentEncoding(query(k)).toStdString()
                + "&body=" + QUrl::toPercentEncoding(QString::fromUtf8(body)).toStdString());
    }
    static QString query(int k) { return QStringLiteral("porta=800%1/live").arg(k); }

    // Five entries, the first current; the stream of the first plays.
    TfrmPrincipal& buildAndPlay(const QString& flags = QStringLiteral("SSSSS"))
    {
        QStringList entries;
        for (int k = 1; k <= kEntries; ++k)
            entries << QStringLiteral("E%1|http://%2:800%1/live|%3|N").arg(k).arg(hostQ()).arg(flags[k - 1]);
        connectivity.setConnected(true);
        audio.refuseUrl = audio.refuseHls = false;
        TfrmPrincipal& w = buildWith(entries);
        advance(1500);  // the start-up refresh asks for the first entry's list
        w.RunEvent([&] { w.BAtivarClick(); });
        advance(100);
        EXPECT_TRUE(blnStreaming);
        return w;
    }

    // The queries of the list requests that the server holds.
    QStringList held() const
    {
        const std::string raw = server.get("/_net/held");
        QStringList out;
        const size_t body = raw.find("\r\n\r\n");
        if (body != std::string::npos)
            for (const auto& r : QJsonDocument::fromJson(QByteArray::fromStdString(raw.substr(body + 4))).array())
                out << r.toObject().value(QStringLiteral("query")).toString();
        return out;
    }
    bool untilHeld(const QStringList& queries)
    {
        return pumpUntil([&] { return held() == queries; }, 10000);
    }
    void release(int k)
    {
        control("/_net/release?path=/RecuperaContingencia.aspx&query="
                + QUrl::toPercentEncoding(query(k)).toStdString());
    }
    void releaseAll() { control("/_net/release?path=/RecuperaContingencia.aspx"); }

    void next()
    {
        window->RunEvent([&] { window->BAvancarStreamingClick(); });
        advance(50);
    }

    // The stream's connection is lost; after the delay the contingency list plays.
    void loss()
    {
        connectivity.setConnected(false);
        audio.fireDownload(window->hCanal, 0);
        advance(11000);
    }

    // The file of the newest decoder, e.g. "L5_a.mp3"; empty when none.
    QString playing() const
    {
        const audio::Handle h = audio.lastOf(FakeAudio::Kind::File);
        return h == 0 ? QString() : QFileInfo(QString::fromStdString(audio.channels.at(h).source)).fileName();
    }
    void endItem()
    {
        audio.fireSync(window->hMixer, audio::SyncType::MixTimeEnd);
        advance(60);
    }
};

// Next pressed four times while the list replies wait: after a loss, the list of the entry
// selected last plays, in whatever order the server lets the replies go.
TEST_F(LateReplies, AfterASwitchStormTheListOfTheEntrySelectedLastPlays)
{
    const struct {
        const char* what;
        bool newestFirst;
    } cases[] = {{"oldest reply let go first", false}, {"newest reply let go first", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        serveEntries();
        TfrmPrincipal& w = buildAndPlay();
        ASSERT_TRUE(untilHeld({query(1)}));
        for (int i = 0; i < kEntries - 1; ++i)
            next();
        EXPECT_TRUE(untilHeld({query(5)})) << "each switch replaces the request that waits";
        if (c.newestFirst) {
            release(5);
            ASSERT_TRUE(pumpTransfers(w));
        }
        for (int k = 1; k <= kEntries; ++k)
            release(k);
        ASSERT_TRUE(pumpTransfers(w));
        EXPECT_EQ(rows({QStringLiteral("PreID")}), QStringList({QStringLiteral("L5"), QStringLiteral("L5")}));

        loss();
        EXPECT_TRUE(blnContingencia);
        EXPECT_EQ(playing(), QStringLiteral("L5_a.mp3"));
    }
}

// A switch to an entry without a contingency list empties the list at once; the reply that
// waited for the entry before it is dropped, so no list of another entry plays there.
TEST_F(LateReplies, ASwitchToAnEntryWithoutAListDropsTheReplyThatWaits)
{
    serveEntries();
    TfrmPrincipal& w = buildAndPlay(QStringLiteral("SNSSS"));
    ASSERT_TRUE(untilHeld({query(1)}));
    next();
    releaseAll();
    ASSERT_TRUE(pumpTransfers(w));
    EXPECT_EQ(w.cdsContingencia->RecordCount(), 0);
    loss();
    EXPECT_FALSE(blnContingencia);
    EXPECT_EQ(playing(), QString());
}

// The switch's stream does not open, so after the delay the list held plays (the first entry's);
// the switch's own reply then comes either before the delay or during that item. Either way the
// item on air is not cut, and the list of the entry switched to plays from its first row next.
TEST_F(LateReplies, TheSwitchsReplyIsAppliedWhetherItComesBeforeOrDuringAnItem)
{
    const struct {
        const char* what;
        bool duringItem;
        QString firstItem;
    } cases[] = {
        {"reply before the delay", false, QStringLiteral("L2_a.mp3")},
        {"reply during an item of the list held", true, QStringLiteral("L1_a.mp3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        serveEntries();
        TfrmPrincipal& w = buildAndPlay();
        ASSERT_TRUE(untilHeld({query(1)}));
        release(1);
        ASSERT_TRUE(pumpTransfers(w));

        audio.refuseUrl = audio.refuseHls = true;  // the second entry's stream does not open
        next();
        ASSERT_TRUE(untilHeld({query(2)}));
        if (!c.duringItem) {
            release(2);
            ASSERT_TRUE(pumpTransfers(w));
        }
        advance(11000);
        ASSERT_TRUE(blnContingencia);
        EXPECT_EQ(playing(), c.firstItem);
        const audio::Handle item = w.hCanal;
        if (c.duringItem) {
            release(2);
            ASSERT_TRUE(pumpTransfers(w));
            EXPECT_EQ(w.hCanal, item) << "the item on air is not cut";
            EXPECT_TRUE(blnContingencia);
        }
        EXPECT_EQ(rows({QStringLiteral("PreID")}), QStringList({QStringLiteral("L2"), QStringLiteral("L2")}));
        endItem();
        EXPECT_EQ(playing(), c.duringItem ? QStringLiteral("L2_a.mp3") : QStringLiteral("L2_b.mp3"));
    }
}

// A switch while an item of the list plays still asks for the new entry's list (only the refresh
// of the list on air is skipped), so the new entry's next item comes from its own list.
TEST_F(LateReplies, ASwitchDuringContingencyAsksForTheNewEntrysList)
{
    serveEntries();
    TfrmPrincipal& w = buildAndPlay();
    ASSERT_TRUE(untilHeld({query(1)}));
    release(1);
    ASSERT_TRUE(pumpTransfers(w));
    loss();
    ASSERT_EQ(playing(), QStringLiteral("L1_a.mp3"));

    next();  // no connection: the switch stops the item and waits for the delay again
    ASSERT_TRUE(untilHeld({query(2)}));
    release(2);
    ASSERT_TRUE(pumpTransfers(w));
    advance(11000);
    EXPECT_TRUE(blnContingencia);
    // The row comes from the resume point the stopped item left (its order, 1): the one after.
    EXPECT_EQ(playing(), QStringLiteral("L2_b.mp3"));
}

}  // namespace
