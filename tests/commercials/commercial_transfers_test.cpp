// Commercial blocks meet download passes: a block plays exactly its own commercials, in order,
// whatever a pass is fetching. Virtual time for the player; the local network server (real HTTP)
// keeps one file's download stalled for the whole block.
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include "commercials_fixture.h"
#include "http_client.h"
#include "test_server_fixture.h"
#include "transfer_pump.h"

namespace {

class BlockDuringPass : public CommercialsFixture {
protected:
    void SetUp() override
    {
        CommercialsFixture::SetUp();
        ASSERT_TRUE(root.isValid());
        host = loopbackHostFor(std::string("BlockDuringPass.") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(server.start(root.path().toStdString(), host, 80)) << "cannot serve on " << host;
    }

    void serveStalled(const QString& path)
    {
        const QString full = root.path() + path;
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(64 * 1024, 's'));
        f.close();
        server.get("/_net/fault?path=" + path.toStdString() + "&mode=stall");
    }

    QTemporaryDir root;
    TestServer server;
    std::string host;
};

TEST_F(BlockDuringPass, ABlockPlaysExactlyItsOwnCommercials)
{
    enum class Pass { CommercialBeforeTheBlock, CommercialDuringTheBlock, ContingencyBeforeTheBlock, ContingencyDuringTheBlock };
    const struct {
        const char* what;
        Pass pass;
    } cases[] = {
        {"commercial pass, then the block minute", Pass::CommercialBeforeTheBlock},
        {"block, then a commercial pass", Pass::CommercialDuringTheBlock},
        {"contingency pass, then the block minute", Pass::ContingencyBeforeTheBlock},
        {"block, then a contingency pass", Pass::ContingencyDuringTheBlock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        TfrmPrincipal& w = start("S", QString::fromStdString(host));
        // Two blocks whose commercials differ; E2 of the 11:00 block is still to be fetched.
        serveStalled(QStringLiteral("/comerciais/9/IDE2_E2.mp3"));
        const std::vector<Commercial> list = {{600, "C1"}, {600, "C2"}, {660, "E1"}, {660, "E2", false}};
        auto isDownloading = [&] { return w.IdHTTP1->connected(); };
        const bool contingency = c.pass == Pass::ContingencyBeforeTheBlock || c.pass == Pass::ContingencyDuringTheBlock;
        if (contingency) {
            w.cdsContingencia->Append();
            w.cdsContingencia->setValue(QStringLiteral("PreID"), QStringLiteral("P"));
            w.cdsContingencia->setValue(QStringLiteral("PreIteArquivo"), QStringLiteral("x.mp3"));
            w.cdsContingencia->setValue(QStringLiteral("PreIteTipo"), QStringLiteral("M"));
            w.cdsContingencia->Post();
            serveStalled(QStringLiteral("/musicas/P_x.mp3"));
            loadList(w, {{600, "C1"}, {600, "C2"}, {660, "E1"}});
            ASSERT_TRUE(pumpTransfers(w));
            if (c.pass == Pass::ContingencyBeforeTheBlock) {
                w.AnalisaAudios(false);
                ASSERT_TRUE(pumpUntil(isDownloading));
            }
        } else {
            loadList(w, list);  // starts the commercial pass
            if (c.pass == Pass::CommercialBeforeTheBlock) {
                ASSERT_TRUE(pumpUntil([&] { return isDownloading() && !w.LabelStatusComercial->text().isEmpty(); }));
                EXPECT_TRUE(w.pnBloco->isHidden()) << "the navigator hides for the pass";
            } else {
                w.IdHTTP1->disconnect();  // this pass gives up on E2; another comes during the block
                ASSERT_TRUE(pumpTransfers(w));
            }
        }
        playStream(w);

        advance(msUntil(QTime(10, 0, 1)) + 800);
        ASSERT_TRUE(blnComercial);
        if (c.pass == Pass::CommercialDuringTheBlock || c.pass == Pass::ContingencyDuringTheBlock) {
            w.AnalisaAudios(c.pass == Pass::CommercialDuringTheBlock);
            ASSERT_TRUE(pumpUntil(isDownloading));
        }
        EXPECT_EQ(playedFiles(), QStringList({"C1"}));
        endCurrent(w);
        EXPECT_EQ(playedFiles(), QStringList({"C1", "C2"}));
        endCurrent(w);
        advance(500);
        EXPECT_FALSE(blnComercial);
        EXPECT_TRUE(blnStreaming);
        EXPECT_EQ(playedFiles(), QStringList({"C1", "C2"})) << "no other block's commercial";
        EXPECT_TRUE(isDownloading()) << "the pass went on all the while";

        // The pass ends: the navigator and the block link are back.
        w.IdHTTP1->disconnect();
        ASSERT_TRUE(pumpTransfers(w));
        EXPECT_FALSE(w.pnBloco->isHidden());
        w.cdsBloco->First();
        EXPECT_EQ(w.cdsComerciais->RecordCount(), 2);
    }
}

// A refresh asked before a block answers before it, during it, or after the affiliate code that
// asked was cleared. A reply during the block leaves the block on air alone and is applied at
// its end, so the block it adds three minutes later plays; one for a code no longer chosen is
// dropped.
TEST_F(BlockDuringPass, AListReplyIsAppliedForTheCodeThatAskedAndNeverUnderTheBlockOnAir)
{
    enum class When { BeforeTheBlock, DuringTheBlock, DuringALongBlock, AfterUnticking };
    const struct {
        const char* what;
        When when;
        QStringList played;
    } cases[] = {
        {"reply before the block", When::BeforeTheBlock, {"C1", "C2", "N1"}},
        {"reply during the block", When::DuringTheBlock, {"C1", "C2", "N1"}},
        // C1 still plays at 10:03: the block the reply adds takes over when C1 ends.
        {"reply during a block still on air at the new block's minute", When::DuringALongBlock, {"C1", "N1"}},
        {"reply after the code was cleared", When::AfterUnticking, {"C1", "C2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        TfrmPrincipal& w = start("S", QString::fromStdString(host));
        loadList(w, {{600, "C1"}, {600, "C2"}});
        ASSERT_TRUE(pumpTransfers(w));
        {
            QFile list(root.path() + QStringLiteral("/RecuperaComerciais.json"));
            ASSERT_TRUE(list.open(QIODevice::WriteOnly));
            list.write(reply({{600, "C1"}, {600, "C2"}, {603, "N1"}}).toUtf8());
            QFile n1(localFile(QStringLiteral("N1")));
            ASSERT_TRUE(n1.open(QIODevice::WriteOnly));
            n1.write("x");
        }
        ASSERT_TRUE(server.get("/_net/hold?path=/RecuperaComerciais.aspx&on=1").find(" 200 ") != std::string::npos);
        playStream(w);
        w.CarregaComerciaisFilial();
        ASSERT_TRUE(pumpUntil([&] { return server.get("/_net/held").find("cliente=42") != std::string::npos; }));
        auto release = [&] {
            server.get("/_net/release?path=/RecuperaComerciais.aspx");
            ASSERT_TRUE(pumpTransfers(w));
        };
        if (c.when == When::BeforeTheBlock)
            release();
        if (c.when == When::AfterUnticking) {
            w.RunEvent([&] { w.grdCadCaminhosDadosComerciaisPropertiesEditValueChanged(QStringLiteral("N")); });
            release();
        }

        advance(msUntil(QTime(10, 0, 1)) + 800);
        ASSERT_TRUE(blnComercial);
        if (c.when == When::DuringTheBlock || c.when == When::DuringALongBlock) {
            release();
            EXPECT_EQ(w.cdsBloco->RecordCount(), 1) << "the tables stay as they were under the block";
        }
        if (c.when == When::DuringALongBlock) {
            advance(msUntil(QTime(10, 3, 1)) + 800);
            ASSERT_EQ(playedFiles(), QStringList({"C1"}));
            endCurrent(w);
            EXPECT_EQ(w.cdsBloco->RecordCount(), 2);
            EXPECT_EQ(w.DBEdit1->text(), "10:03");
        }
        endCurrent(w);
        endCurrent(w);
        advance(500);
        EXPECT_FALSE(blnComercial);
        EXPECT_TRUE(blnStreaming);
        ASSERT_TRUE(pumpTransfers(w));
        EXPECT_EQ(w.cdsBloco->RecordCount(), c.when == When::AfterUnticking ? 1 : 2);
        EXPECT_EQ(w.DBEdit1->text(), c.when == When::AfterUnticking ? "10:00" : "10:03")
            << "the navigator shows the block after the one that ended";

        advance(msUntil(QTime(10, 3, 1)) + 800);
        EXPECT_EQ(playedFiles(), c.played);
        EXPECT_FALSE(w.commercialRefreshRunning);
    }
}

}  // namespace
