// Affiliate selection against the local test server (loopback, port 80 as the player's server
// root has no port): the request of the current entry's port, the warning for an empty list, the
// error for an unreadable one, and the choice in the dialog.
#include <QComboBox>
#include <QTemporaryDir>

#include "commercials_fixture.h"
#include "selecionar_filiacao.h"
#include "test_server_fixture.h"
#include "transfer_pump.h"

class Affiliates : public CommercialsFixture {
protected:
    static void SetUpTestSuite()
    {
        root = std::make_unique<QTemporaryDir>();
        server = std::make_unique<TestServer>();
        // ctest runs each test in a process of its own, named by the filter.
        host = loopbackHostFor(GTEST_FLAG_GET(filter));
        serving = server->start(root->path().toStdString(), host, 80);
    }
    // A server that did not start fails each test (a failure in the suite set-up would only
    // show the tests as skipped).
    void SetUp() override
    {
        CommercialsFixture::SetUp();
        ASSERT_TRUE(serving) << "cannot serve on " << host;
    }
    static void TearDownTestSuite()
    {
        server.reset();
        root.reset();
    }
    void TearDown() override
    {
        TfrmSelecionarFiliacao::modalHook = nullptr;
        CommercialsFixture::TearDown();
    }

    static void serve(const QByteArray& reply)
    {
        QFile f(root->path() + "/RecuperaFiliais.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reply);
    }

    TfrmPrincipal& startWithCode(const QString& code)
    {
        TfrmPrincipal& w = start("S", QString::fromStdString(host));
        w.sIdFilial = code;
        return w;
    }

    // Ticks or unticks the box as the stream grid does: inside an event.
    void tick(TfrmPrincipal& w, const QString& value)
    {
        w.RunEvent([&] { w.grdCadCaminhosDadosComerciaisPropertiesEditValueChanged(value); });
        // The request answers in an event of its own.
        ASSERT_TRUE(pumpTransfers(w));
    }

    static inline std::string host;
    static inline bool serving = false;
    static inline std::unique_ptr<QTemporaryDir> root;
    static inline std::unique_ptr<TestServer> server;
};

TEST_F(Affiliates, DialogListsTheServersAffiliatesInOrderAndTakesTheChoice)
{
    serve(R"([{"CliCodigo":"101","CliNome":"Alfa","Filiacao":"x"},)"
          R"({"CliCodigo":"202","CliNome":"Beta"},{"CliCodigo":"303"}])");
    struct Case {
        int pick;  // -1: "Salvar" without a change
        bool byButton;
        QString code;
    };
    const Case cases[] = {{-1, true, "101"}, {1, true, "202"}, {2, false, "303"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        TearDown();
        SetUp();
        TfrmPrincipal& w = startWithCode("old");
        QStringList names;
        int selected = -2;
        bool shownAsCurrent = false;
        TfrmSelecionarFiliacao::modalHook = [&](TfrmSelecionarFiliacao& d) {
            shownAsCurrent = frmSelecionarFiliacao == &d;
            for (int i = 0; i < d.cbAfiliadas->count(); ++i)
                names << d.cbAfiliadas->itemText(i);
            selected = d.cbAfiliadas->currentIndex();
            EXPECT_EQ(d.size(), QSize(484, 183));
            if (c.pick >= 0)
                d.cbAfiliadas->setCurrentIndex(c.pick);
            if (c.byButton)
                d.BSalvarArqClick();
            else
                d.reject();  // Escape: every close takes the selected value
        };
        server->get("/_net/reset");
        tick(w, "S");
        EXPECT_NE(server->get("/_net/requests").find("8000/live"), std::string::npos)
            << "the current entry's port";
        EXPECT_TRUE(shownAsCurrent);
        EXPECT_EQ(frmSelecionarFiliacao, nullptr);
        EXPECT_EQ(names, QStringList({"Alfa", "Beta", "Beta"})) << "a missing name keeps the one before";
        EXPECT_EQ(selected, 0);
        EXPECT_EQ(w.sIdFilial, c.code);
        ASSERT_EQ(w.ListaFiliais.size(), 3u);
        EXPECT_EQ(w.ListaFiliais[0].Filiacao, "x");
        EXPECT_TRUE(dialogs.shown().empty());
    }
}

TEST_F(Affiliates, RepliesWithoutAffiliates)
{
    struct Case {
        const char* what;
        QByteArray reply;
        QString code;       // sIdFilial afterwards
        QString boxText;    // empty: no box
        DialogIcon icon;
        int connectivityAsks;  // 2 when the commercial refresh ran after the request (it asks
                               // only while a code is set)
    };
    const Case cases[] = {
        {"nothing to do", "[]", "old", {}, DialogIcon::None, 2},
        {"empty array with a blank", "[ ]", "", "Não há afiliadas para este ponto!", DialogIcon::Warning, 1},
        {"an object, not a list", R"({"CliCodigo":"1"})", "old", "*", DialogIcon::Error, 1},
        {"not JSON", "<html>", "old", "*", DialogIcon::Error, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        serve(c.reply);
        TfrmPrincipal& w = startWithCode("old");
        bool dialogShown = false;
        TfrmSelecionarFiliacao::modalHook = [&](TfrmSelecionarFiliacao&) { dialogShown = true; };
        connectivity.setConnected(true);
        const int before = connectivity.calls();
        tick(w, "S");
        // The commercial refresh (the folder "Comerciais" is empty) runs deferred.
        vtime::settle();
        EXPECT_FALSE(dialogShown);
        EXPECT_EQ(w.sIdFilial, c.code);
        if (c.boxText.isEmpty()) {
            EXPECT_TRUE(dialogs.shown().empty());
        } else {
            ASSERT_EQ(dialogs.shown().size(), 1u);
            const auto& box = dialogs.shown()[0];
            EXPECT_EQ(box.icon, c.icon);
            if (c.boxText != "*") {
                EXPECT_EQ(box.text, c.boxText);
                EXPECT_EQ(box.caption, "Atenção!");
            }
        }
        EXPECT_EQ(connectivity.calls() - before, c.connectivityAsks);
        dialogs.clear();
    }
}

TEST_F(Affiliates, UntickingClearsTheCodeWithoutARequestAndNoConnectionAsksNothing)
{
    serve(R"([{"CliCodigo":"101","CliNome":"Alfa"}])");
    TfrmPrincipal& w = startWithCode("old");
    bool dialogShown = false;
    TfrmSelecionarFiliacao::modalHook = [&](TfrmSelecionarFiliacao&) { dialogShown = true; };

    server->get("/_net/reset");
    const int before = connectivity.calls();
    tick(w, "N");
    vtime::settle();
    EXPECT_EQ(w.sIdFilial, "");
    EXPECT_EQ(connectivity.calls(), before) << "no request, no refresh";
    EXPECT_EQ(server->get("/_net/requests").find("Recupera"), std::string::npos);

    w.sIdFilial = "old";
    connectivity.setConnected(false);
    tick(w, "S");
    vtime::settle();
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(w.sIdFilial, "old");
    EXPECT_EQ(connectivity.calls() - before, 2) << "the affiliate step and the commercial refresh each asked";

    // A file in "Comerciais" means no refresh after the choice.
    QDir(folder.path()).mkpath("Comerciais");
    QFile f(folder.path() + "/Comerciais/ID_a.mp3");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    const int beforeFile = connectivity.calls();
    tick(w, "S");
    vtime::settle();
    EXPECT_EQ(connectivity.calls() - beforeFile, 1);
}

// Ticks whose affiliate reply is late: only the newest tick is answered. An untick before the
// reply drops it; two quick ticks show one dialog.
TEST_F(Affiliates, OnlyTheNewestTickIsAnswered)
{
    serve(R"([{"CliCodigo":"101","CliNome":"Alfa"},{"CliCodigo":"202","CliNome":"Beta"}])");
    const struct {
        const char* what;
        QStringList ticks;      // in order, each sent before any reply comes
        bool untickAfterReply;  // one more untick once the replies have come
        int dialogs;
        QString code;
    } cases[] = {
        {"untick before the reply", {"S", "N"}, false, 0, ""},
        {"untick after the choice", {"S"}, true, 1, ""},
        {"two quick ticks", {"S", "S"}, false, 1, "101"},
        {"tick, untick, tick", {"S", "N", "S"}, false, 1, "101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        TfrmPrincipal& w = startWithCode("old");
        // A file in "Comerciais": no commercial refresh after the choice.
        QDir(folder.path()).mkpath("Comerciais");
        QFile f(folder.path() + "/Comerciais/ID_a.mp3");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        int dialogsShown = 0;
        TfrmSelecionarFiliacao::modalHook = [&](TfrmSelecionarFiliacao& d) {
            ++dialogsShown;
            d.BSalvarArqClick();
        };
        server->get("/_net/reset");
        server->get("/_net/hold?path=/RecuperaFiliais.aspx&on=1");
        auto requests = [&] {
            const std::string log = server->get("/_net/requests");
            int n = 0;
            for (size_t p = log.find("RecuperaFiliais"); p != std::string::npos; p = log.find("RecuperaFiliais", p + 1))
                ++n;
            return n / 2;  // "path" and "decoded_path" name it each
        };
        int sent = 0;
        for (const QString& value : c.ticks) {
            w.RunEvent([&] { w.grdCadCaminhosDadosComerciaisPropertiesEditValueChanged(value); });
            if (value == "S") {
                ASSERT_TRUE(pumpUntil([&] { return requests() == sent + 1; }));
            }
            sent = requests();
        }
        server->get("/_net/release?path=/RecuperaFiliais.aspx");
        ASSERT_TRUE(pumpTransfers(w));
        if (c.untickAfterReply)
            w.RunEvent([&] { w.grdCadCaminhosDadosComerciaisPropertiesEditValueChanged("N"); });
        EXPECT_EQ(dialogsShown, c.dialogs);
        EXPECT_EQ(w.sIdFilial, c.code);
    }
}
