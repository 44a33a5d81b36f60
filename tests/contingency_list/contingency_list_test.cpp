// The contingency list refresh and the list requests, against the local network server.
#include <QFrame>
#include <QTableView>

#include "network_fixture.h"
#include "memtable_model.h"
#include "pngbutton.h"

namespace {

// The fields that rows() joins with "|", in this order, to give the strings in ReplyCase::rows.
const QStringList kShown = {QStringLiteral("PreIteNome"), QStringLiteral("PreIteOrdem"), QStringLiteral("PreIteCodigo"),
                            QStringLiteral("EmpCodigo")};

class ContingencyListTest : public NetworkFixture {};

TEST_F(ContingencyListTest, ListRequestCarriesItsHeadersAndPorta)
{
    startServer();
    setList(QStringLiteral("RecuperaContingencia"), "[]");
    buildOnServer();
    // Runs one contingency refresh, whose only request is the list request checked below.
    refreshNow();

    const QJsonArray reqs = requests();
    ASSERT_EQ(reqs.size(), 1);
    const QJsonObject r = reqs[0].toObject();
    EXPECT_EQ(r.value(QStringLiteral("path")).toString(), QStringLiteral("/RecuperaContingencia.aspx"));
    EXPECT_EQ(r.value(QStringLiteral("query")).toString(), QStringLiteral("porta=8000/live"));
    EXPECT_EQ(header(r, QStringLiteral("Accept")),
              QStringLiteral("application/json,text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
    EXPECT_EQ(header(r, QStringLiteral("Content-Type")), QStringLiteral("application/json; charset=utf-8"));
    EXPECT_EQ(header(r, QStringLiteral("User-Agent")), QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    EXPECT_EQ(header(r, QStringLiteral("Cookie")), QStringLiteral("<none>"));
}

TEST_F(ContingencyListTest, RequestsGoToTheFirstEntrysHostWithTheCurrentEntrysPorta)
{
    startServer();
    setList(QStringLiteral("RecuperaContingencia"), "[]");
    // The current entry lies on another host (nothing listens there).
    buildWith({QStringLiteral("Rede|http://%1:8000/live|S|N").arg(hostQ()),
               QStringLiteral("Outra|http://127.71.0.1:9000/live|S|N")},
              1);
    refreshNow();
    const QJsonArray reqs = requests();
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0].toObject().value(QStringLiteral("query")).toString(), QStringLiteral("porta=9000/live"));
}

TEST_F(ContingencyListTest, PortaAndClienteFollowTheRunningEntry)
{
    const struct {
        const char* caminho;
        const char* porta;
    } cases[] = {
        {"http://h.example:8000/live", "8000/live"},
        {"http://h.example:8000", "8000"},
        {"http://h.example/live", "h.example/live"},
        {"http://", ""},
        {"http:/", ""},
        {"http://h:8000/a b", "8000/a b"},
    };
    writeSettings(settingsWith({QStringLiteral("x|http://h.example:1/|S|N")}));
    build(false);
    MemTable& lista = *window->cdsListaUrl;
    for (const auto& c : cases) {
        lista.Edit();
        lista.setValue(QStringLiteral("Caminho"), QString::fromUtf8(c.caminho));
        lista.Post();
        EXPECT_EQ(window->porta(), QString::fromUtf8(c.porta)) << c.caminho;
    }
    // The edited copy does not count.
    window->cdsListaUrlTemp->First();
    EXPECT_EQ(window->porta(), QStringLiteral("8000/a b"));

    // cliente trims the surrounding blanks and tab, so " 123\t " gives 123.
    window->sIdFilial = QStringLiteral(" 123\t ");
    EXPECT_EQ(window->cliente(), QStringLiteral("123"));
}

TEST_F(ContingencyListTest, FailedRequestsReturnTheEmptyArray)
{
    startServer();
    buildOnServer();
    setList(QStringLiteral("RecuperaContingencia"), "[{\"PreIteNome\":\"x\"}]");
    const QString url = serverUrl() + QStringLiteral("/RecuperaContingencia.aspx?porta=1");
    EXPECT_EQ(listReply(url), QStringLiteral("[{\"PreIteNome\":\"x\"}]"));
    // A 404, a 500 or a redirect each turn the reply into exactly "[]", the reply that keeps the
    // list.
    for (const char* mode : {"404", "500", "redirect"}) {
        fault(QStringLiteral("/RecuperaContingencia.aspx"), mode);
        EXPECT_EQ(listReply(url), QStringLiteral("[]")) << mode;
    }
    // Refused connection, and an address without a host.
    EXPECT_EQ(listReply(QStringLiteral("http://127.71.0.1/RecuperaContingencia.aspx?porta=1")),
              QStringLiteral("[]"));
    EXPECT_EQ(listReply(QStringLiteral("http:///RecuperaContingencia.aspx?porta=1")), QStringLiteral("[]"));
}

// One reply after a list of two rows: what the list holds afterwards, and whether the file check ran.
struct ReplyCase {
    const char* name;
    QByteArray reply;
    QStringList rows;  // kShown joined by "|"; empty entry: the list kept its two rows
    // Whether any request after the list request is expected, that is, the file check asked for
    // files.
    bool fileCheck;
};

TEST_F(ContingencyListTest, RepliesAreReadIntoTheListAsTheEnvelopeSays)
{
    startServer();
    buildOnServer();
    const QString name80 = QString(80, u'n');
    const QStringList before = {QStringLiteral("old1|0|0|1"), QStringLiteral("old2|0|0|1")};
    // Widths cut text and numbers alike: the 80-character name keeps 68 characters, 1234 keeps 123
    // and EmpCodigo "12" keeps 1, while -7 fits. Key case matters, so preitenome is ignored, the
    // last repeated key wins, and "5" reads as a number. A single 7.0 in PreIteCodigo rejects the
    // whole reply.
    const ReplyCase cases[] = {
        {"exact empty array keeps the list", "[]", before, true},
        {"empty array with a blank empties it", "[ ]", {}, true},
        {"missing key keeps the previous object's value",
         R"([{"PreIteNome":"A","PreIteOrdem":1},{"PreIteOrdem":2},{"PreIteNome":"C","PreIteOrdem":3}])",
         {QStringLiteral("A|1|0|0"), QStringLiteral("A|2|0|0"), QStringLiteral("C|3|0|0")}, true},
        {"widths cut, strings and numbers alike",
         "[{\"PreIteNome\":\"" + name80.toUtf8() + "\",\"PreIteOrdem\":1234,\"EmpCodigo\":\"12\",\"PreIteCodigo\":-7}]",
         {QString(68, u'n') + QStringLiteral("|123|-7|1")}, true},
        {"case matters and a repeated key wins last",
         R"([{"preitenome":"low","PreIteNome":"first","PreIteNome":"second","PreIteOrdem":"5"}])",
         {QStringLiteral("second|5|0|0")}, true},
        // A reply that is not a readable list is a failed request: list kept, its files checked.
        {"7.0 is not a readable list",
         R"([{"PreIteNome":"A","PreIteCodigo":1},{"PreIteNome":"B"},{"PreIteNome":"C","PreIteCodigo":7.0}])",
         before, true},
        {"not a list", R"({"PreIteNome":"A"})", before, true},
        {"element not an object", R"([{"PreIteNome":"A"},"B"])", before, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemTable& t = *window->cdsContingencia;
        // Empties the table and the ItemContingencia scratch record, so values carried over from
        // missing keys start from nothing in each case, then appends two music rows with files as
        // the list to keep.
        t.EmptyDataSet();
        window->ItemContingencia = TContingencia{};
        for (const char* n : {"old1", "old2"}) {
            t.Append();
            t.setValue(QStringLiteral("PreIteNome"), QString::fromLatin1(n));
            t.setValue(QStringLiteral("PreIteOrdem"), QStringLiteral("0"));
            t.setValue(QStringLiteral("PreIteCodigo"), QStringLiteral("0"));
            t.setValue(QStringLiteral("EmpCodigo"), QStringLiteral("1"));
            t.setValue(QStringLiteral("PreIteTipo"), QStringLiteral("M"));
            t.setValue(QStringLiteral("PreID"), QStringLiteral("P"));
            t.setValue(QStringLiteral("PreIteArquivo"), QString::fromLatin1(n) + QStringLiteral(".mp3"));
            t.Post();
        }
        // Rows of the reply are music too, so a file check asks for their files.
        QByteArray reply = c.reply;
        // Puts a music type, a PreID and a file before every PreIteNome key, so only objects that
        // have that key become music rows with a file for the file check to ask about.
        reply.replace("\"PreIteNome\"", "\"PreIteTipo\":\"M\",\"PreID\":\"P\",\"PreIteArquivo\":\"f.mp3\",\"PreIteNome\"");
        setList(QStringLiteral("RecuperaContingencia"), reply);
        // Resets what the server recorded, so requestedPaths lists only this refresh.
        control("/_net/reset");

        refreshNow();

        EXPECT_EQ(rows(kShown), c.rows);
        const QStringList paths = requestedPaths();
        ASSERT_FALSE(paths.isEmpty());
        EXPECT_EQ(paths.first(), QStringLiteral("/RecuperaContingencia.aspx"));
        // A file check is expected only when the list ends up holding rows, so "[ ]", which
        // empties it, makes no further request.
        EXPECT_EQ(paths.size() > 1, c.fileCheck && !c.rows.isEmpty()) << paths.join(u',').toStdString();
        // The file check reads the rows where they stand: it leaves no cursor past the end.
        if (c.fileCheck && !c.rows.isEmpty()) {
            EXPECT_FALSE(t.Eof());
        }
    }
}

TEST_F(ContingencyListTest, UnflaggedEntryEmptiesTheListAndTogglesThePanelWithoutARequest)
{
    startServer();
    setList(QStringLiteral("RecuperaContingencia"), R"([{"PreIteNome":"A"}])");
    // Flag N: the entry's refresh makes no request and empties the list, and the contingency panel
    // starts hidden.
    buildOnServer(QStringLiteral("N"));
    ASSERT_TRUE(window->PContingencia->isHidden());

    // Empty list: nothing at all.
    refreshNow();
    EXPECT_TRUE(window->PContingencia->isHidden());

    for (int i = 0; i < 5; ++i)
        addItem(QStringLiteral("P"), QStringLiteral("f%1.mp3").arg(i), QStringLiteral("H"));
    // With five items the refresh still empties the list and sends no request, but the panel is
    // now shown.
    refreshNow();
    EXPECT_EQ(window->cdsContingencia->RecordCount(), 0);
    EXPECT_FALSE(window->PContingencia->isHidden());
    EXPECT_TRUE(requests().isEmpty());

    // After a first load in this run the flag no longer matters.
    window->blnPrimeiraCarga = true;
    // Once blnPrimeiraCarga is set, the N entry's refresh requests and reads the reply like a
    // flagged one.
    refreshNow();
    EXPECT_EQ(rows({QStringLiteral("PreIteNome")}), QStringList{QStringLiteral("A")});
}

TEST_F(ContingencyListTest, RefreshIsDeferredAndTheHourlyTickSkipsItOnlyWhileContingencyPlays)
{
    startServer();
    setList(QStringLiteral("RecuperaContingencia"), "[]");
    buildOnServer();

    // AtualizaContingencia only queues the refresh; the request is made when pumpTransfers runs
    // the queued work.
    window->AtualizaContingencia();
    EXPECT_TRUE(requests().isEmpty());  // nothing before the deferred work runs
    ASSERT_TRUE(pumpTransfers(*window));
    EXPECT_EQ(requests().size(), 1);

    blnContingencia = true;
    // The hourly tick skips the refresh while blnContingencia is set, so the request count stays
    // at 1.
    window->TimerAtualizaContigenciaTimer();
    ASSERT_TRUE(pumpTransfers(*window));
    EXPECT_EQ(requests().size(), 1);
    blnContingencia = false;

    blnComercial = true;
    // While blnComercial is set the tick still refreshes, so the count rises to 2.
    window->TimerAtualizaContigenciaTimer();
    ASSERT_TRUE(pumpTransfers(*window));
    EXPECT_EQ(requests().size(), 2);
    blnComercial = false;
}

TEST_F(ContingencyListTest, GridShowsTheListReadOnly)
{
    buildOnServer();
    ASSERT_NE(window->dsContingencia, nullptr);
    // The grid shows dsContingencia directly, with three headed columns and cells that cannot be
    // edited.
    EXPECT_EQ(window->cxGrid1->model(), static_cast<QAbstractItemModel*>(window->dsContingencia));
    ASSERT_EQ(window->dsContingencia->columnCount(), 3);
    EXPECT_EQ(window->dsContingencia->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Música"));
    EXPECT_EQ(window->dsContingencia->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Arquivo"));
    EXPECT_EQ(window->dsContingencia->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Duração"));
    addItem(QStringLiteral("P"), QStringLiteral("a.mp3"), QStringLiteral("M"));
    addItem(QStringLiteral("P"), QStringLiteral("b.mp3"), QStringLiteral("M"));
    const QModelIndex cell = window->dsContingencia->index(0, 1);
    EXPECT_EQ(cell.data().toString(), QStringLiteral("a.mp3"));
    EXPECT_FALSE(window->dsContingencia->flags(cell) & Qt::ItemIsEditable);
    // Selecting a row moves the list's current row.
    window->cxGrid1->selectRow(0);
    EXPECT_EQ(window->cdsContingencia->RecNo(), 1);
}

TEST_F(ContingencyListTest, TheCheckBoxShowsAndHidesTheContingencyButton)
{
    buildOnServer();
    window->BContingencia->hide();
    // Only the exact value S shows the button: N hides it, and so does the lowercase s.
    window->grdCadCaminhosDadosContingenciaPropertiesEditValueChanged(QStringLiteral("S"));
    EXPECT_FALSE(window->BContingencia->isHidden());
    window->grdCadCaminhosDadosContingenciaPropertiesEditValueChanged(QStringLiteral("N"));
    EXPECT_TRUE(window->BContingencia->isHidden());
    window->grdCadCaminhosDadosContingenciaPropertiesEditValueChanged(QStringLiteral("s"));
    EXPECT_TRUE(window->BContingencia->isHidden());
}

}  // namespace
