// The commercial list's rebuild from a server reply: block rows, the master-detail range, the
// scratch record that is never cleared, the key conversions and the refresh's skips.
#include <QLineEdit>
#include <QLocale>
#include <QTableView>

#include "commercials_fixture.h"
#include "memtable_model.h"

class CommercialList : public CommercialsFixture {
protected:
    // Starts the window with SemInternet set, so the download pass that each rebuild triggers
    // fetches nothing and these tests see only the tables.
    TfrmPrincipal& startIdle()
    {
        TfrmPrincipal& w = start();
        w.SemInternet = true;  // the download pass fetches nothing
        return w;
    }

    // Reads the field over visibleRowCount only, so just the rows inside the current block's range
    // count; after HabilitaOpcoesBloco(false) every row is visible, as the tests below rely on.
    static QStringList column(MemTable& t, const QString& field)
    {
        QStringList out;
        for (int i = 0; i < t.visibleRowCount(); ++i)
            out << t.valueAt(i, t.fieldIndex(field));
        return out;
    }

    void TearDown() override
    {
        // Restores the C locale before the base teardown, since KeyConversions leaves pt_BR as the
        // default and a leftover locale would change how later tests read numbers.
        QLocale::setDefault(QLocale::c());
        CommercialsFixture::TearDown();
    }
};

// Block rows follow runs of equal consecutive times, so 600, 600, 660, "600" give three rows,
// 10:00, 11:00 and 10:00, with 600 minutes shown as 10:00; the string "600" converts like the
// number.
TEST_F(CommercialList, RebuildGroupsRunsOfOneBlockTimeAndRangesOnTheCurrentBlock)
{
    TfrmPrincipal& w = startIdle();
    w.RebuildCommercials(
        R"([{"BloBloco":600,"ComNome":"A"},{"BloBloco":600,"ComNome":"B"},)"
        R"({"BloBloco":660,"ComNome":"C"},{"BloBloco":"600","ComNome":"D"}])");

    EXPECT_EQ(column(*w.cdsBloco, "BloBloco"), QStringList({"10:00", "11:00", "10:00"}));
    EXPECT_EQ(w.cdsBloco->RecNo(), 3) << "the last block time received is current";
    EXPECT_FALSE(w.pnBloco->isHidden());
    EXPECT_EQ(w.DBEdit1->text(), "10:00");

    // Either 10:00 row shows the three 10:00 commercials in the order received.
    for (int rec : {3, 1}) {
        w.cdsBloco->setRecNo(rec);
        EXPECT_EQ(column(*w.cdsComerciais, "ComNome"), QStringList({"A", "B", "D"})) << "row " << rec;
        // The detail grid's model follows the range, so its row count matches the visible
        // commercials.
        EXPECT_EQ(w.cxGrid2->model()->rowCount(), 3);
    }
    w.cdsBloco->setRecNo(2);
    EXPECT_EQ(column(*w.cdsComerciais, "ComNome"), QStringList({"C"}));
    EXPECT_EQ(w.DBEdit1->text(), "11:00");

    // Lifting the range shows all four commercials and hides the navigator; turning it back on
    // ranges on the current row, 11:00 after setRecNo(2), which leaves one commercial.
    w.HabilitaOpcoesBloco(false);
    EXPECT_EQ(w.cdsComerciais->RecordCount(), 4);
    EXPECT_TRUE(w.pnBloco->isHidden());
    w.HabilitaOpcoesBloco(true);
    EXPECT_EQ(w.cdsComerciais->RecordCount(), 1);
}

// "[]", "" and a reply that is not a readable list keep the list as a failed request does.
TEST_F(CommercialList, EmptyReplyKeepsTheListAndAnEmptyArrayWithABlankEmptiesIt)
{
    TfrmPrincipal& w = startIdle();
    const QString lista = R"([{"BloBloco":600,"ComNome":"A"},{"BloBloco":660,"ComNome":"B"}])";
    struct Case {
        QString reply;
        int blocks;
    };
    const Case cases[] = {{"[]", 2}, {"", 2}, {"[ ]", 0}, {R"({"BloBloco":600})", 2}, {"not json", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        // Rebuilds the two-block list before each case so every reply starts from the same state,
        // and the ASSERT checks that baseline.
        w.RebuildCommercials(lista);
        ASSERT_EQ(w.cdsBloco->RecordCount(), 2);
        w.RebuildCommercials(c.reply);
        EXPECT_EQ(w.cdsBloco->RecordCount(), c.blocks);
        // Each block in the kept list holds one commercial, so with the range lifted the
        // commercial count equals the block count.
        w.HabilitaOpcoesBloco(false);
        EXPECT_EQ(w.cdsComerciais->RecordCount(), c.blocks);
        w.HabilitaOpcoesBloco(true);
    }
}

TEST_F(CommercialList, AMissingKeyKeepsThePreviousObjectsValueAcrossRefreshes)
{
    TfrmPrincipal& w = startIdle();
    // Trace: the first object has no ComNome, so it reads "" and sets a.mp3; the second adds B;
    // the third has neither key and repeats B and a.mp3.
    w.RebuildCommercials(R"([{"BloBloco":600,"ComArquivo":"a.mp3"},{"BloBloco":600,"ComNome":"B"},{"BloBloco":600}])");
    EXPECT_EQ(column(*w.cdsComerciais, "ComNome"), QStringList({"", "B", "B"}));
    EXPECT_EQ(column(*w.cdsComerciais, "ComArquivo"), QStringList({"a.mp3", "a.mp3", "a.mp3"}));

    // The next refresh starts from the last object of this one.
    w.RebuildCommercials(R"([{"BloBloco":660}])");
    // The object of the second refresh has no ComNome, so it reads B, carried over from the last
    // object of the previous refresh.
    EXPECT_EQ(column(*w.cdsComerciais, "ComNome"), QStringList({"B"}));
    EXPECT_EQ(w.ItemComercial.ComArquivo, "a.mp3");
}

TEST_F(CommercialList, KeyConversions)
{
    struct Case {
        const char* locale;
        QString pair;          // the second object's pair
        bool rebuilt;          // both objects kept
        QString field;
        QString expected;      // the field's text in the second row
    };
    const QString longName(120, u'n');
    // Minutes become hh:mm, so 1439 gives 23:59 and 75 gives 01:15; under pt_BR both "30,5" and
    // 30.5 read as 30.5. Rejected pairs are "12a" for a code, the string "10:00" for a block and
    // 7.0 for an order; ComNome is cut at 100 characters and null reads as empty.
    const Case cases[] = {
        {"C", R"("BloBloco":1439)", true, "BloBloco", "23:59"},
        {"C", R"("BloBloco":0)", true, "BloBloco", "00:00"},
        {"C", R"("BloBloco":75)", true, "BloBloco", "01:15"},
        {"C", R"("ComDuracaoSegundos":30.5)", true, "ComDuracaoSegundos", "30.5"},
        {"pt_BR", R"("ComDuracaoSegundos":30)", true, "ComDuracaoSegundos", "30"},
        {"pt_BR", R"("ComDuracaoSegundos":"30,5")", true, "ComDuracaoSegundos", "30.5"},
        {"pt_BR", R"("ComDuracaoSegundos":30.5)", true, "ComDuracaoSegundos", "30.5"},
        {"C", R"("DisComCodigo":"12a")", false, {}, {}},
        {"C", R"("BloBloco":"10:00")", false, {}, {}},
        {"C", R"("DisComOrdem":7.0)", false, {}, {}},
        {"C", R"("ComNome":")" + longName + "\"", true, "ComNome", QString(100, u'n')},
        {"C", R"("AnuID":null)", true, "AnuID", ""},
    };
    TfrmPrincipal& w = startIdle();
    for (const Case& c : cases) {
        SCOPED_TRACE((QString(c.locale) + " " + c.pair).toStdString());
        // The baseline rebuild runs under C, so the one-row "before" list a rejected reply must
        // keep is built the same way in every case; only then is the case's locale set.
        QLocale::setDefault(QLocale::c());
        w.RebuildCommercials(R"([{"BloBloco":480,"ComNome":"before"}])");
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        w.RebuildCommercials(R"([{"BloBloco":600,"ComNome":"first","AnuID":"1","DisComCodigo":1},)"
                               R"({"BloBloco":660,"DisComCodigo":2,)" + c.pair
                               + R"(},{"BloBloco":720,"ComNome":"third","DisComCodigo":3}])");
        w.HabilitaOpcoesBloco(false);
        if (!c.rebuilt) {
            EXPECT_EQ(column(*w.cdsComerciais, "ComNome"), QStringList({"before"})) << "the list is kept";
            EXPECT_EQ(w.cdsBloco->RecordCount(), 1);
        } else {
            ASSERT_EQ(w.cdsComerciais->RecordCount(), 3);
            // Locating by DisComCodigo finds the second object's row whatever the block order.
            ASSERT_TRUE(w.cdsComerciais->Locate("DisComCodigo", "2"));
            EXPECT_EQ(w.cdsComerciais->value(c.field), c.expected);
        }
        w.HabilitaOpcoesBloco(true);
    }
}

TEST_F(CommercialList, RefreshIsSkippedWhileABlockPlaysOrAnEarlierRefreshRuns)
{
    TfrmPrincipal& w = startIdle();
    w.sIdFilial = "42";
    // With the connection down, a refresh that runs makes exactly one connectivity ask, so the
    // count of asks tells a run from a skip.
    connectivity.setConnected(false);  // a refresh that runs asks for the connection, then stops

    struct Case {
        const char* what;
        bool block;
        bool busy;
        QString busyCode;  // the code the earlier refresh asked for
        int asks;
    };
    // A refresh is skipped while a block plays, or while an earlier refresh runs for the same code
    // as sIdFilial (42); one running for code 41 does not block it.
    const Case cases[] = {
        {"idle", false, false, {}, 1},
        {"block playing", true, false, {}, 0},
        {"earlier refresh running", false, true, "42", 0},
        {"earlier refresh for another code", false, true, "41", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        blnComercial = c.block;
        w.commercialRefreshRunning = c.busy;
        w.commercialRequestCode = c.busyCode;
        const int before = connectivity.calls();
        w.TimerAtualizaComercialTimer();
        // Settles virtual time so any work the timer handler queued has run before the asks are
        // counted.
        vtime::settle();
        EXPECT_EQ(connectivity.calls() - before, c.asks);
        // Clears both flags so the next case does not start out skipped.
        blnComercial = false;
        w.commercialRefreshRunning = false;
    }

    // With no affiliate code nothing is asked at all.
    w.sIdFilial.clear();
    const int before = connectivity.calls();
    w.AtualizaComerciais();
    vtime::settle();
    EXPECT_EQ(connectivity.calls(), before);
}
