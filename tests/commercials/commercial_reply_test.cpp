// Commercial replies read whole before they replace anything: a reply that is not a readable
// list leaves both tables (and the files) as a failed request does, and a duration written with
// a point reads under the station's own locale (pt_BR, decimal comma) as well.
#include <QDir>
#include <QLocale>

#include "commercials_fixture.h"

class CommercialReply : public CommercialsFixture {
protected:
    void TearDown() override
    {
        QLocale::setDefault(QLocale::c());
        CommercialsFixture::TearDown();
    }
    static QStringList rows(TfrmPrincipal& w)
    {
        w.HabilitaOpcoesBloco(false);
        QStringList out;
        MemTable& t = *w.cdsComerciais;
        for (int i = 0; i < t.visibleRowCount(); ++i)
            out << t.valueAt(i, t.fieldIndex("BloBloco")) + " " + t.valueAt(i, t.fieldIndex("ComNome")) + " "
                       + t.valueAt(i, t.fieldIndex("ComDuracaoSegundos"));
        w.HabilitaOpcoesBloco(true);
        return out;
    }
    QStringList files() const { return QDir(folder.path() + "/Comerciais").entryList(QDir::Files); }
};

TEST_F(CommercialReply, UnreadableRepliesKeepTheTablesAndPtBrReadsThePoint)
{
    struct Case {
        const char* name;
        const char* locale;
        QString reply;
        bool read;          // replaced, and the download pass wanted
        QStringList after;  // rows of cdsComerciais afterwards
    };
    const QStringList kept = {"10:00 A 30", "10:00 B 30", "11:00 C 30"};
    const QString tres = R"([{"BloBloco":600,"ComNome":"X","ComDuracaoSegundos":15},)"
                         R"({"BloBloco":660,"ComNome":"Y","ComDuracaoSegundos":30.5},)"
                         R"({"BloBloco":720,"ComNome":"Z","ComDuracaoSegundos":"12,5"}])";
    const Case cases[] = {
        {"200 + HTML", "C", "<html><head><title>502 Bad Gateway</title></head></html>", false, kept},
        {"200 + truncated JSON", "C", R"([{"BloBloco":600,"ComNome":"X"},{"BloBloco":66)", false, kept},
        {"a duration that does not convert", "C", tres, false, kept},
        {"pt_BR with 30.5", "pt_BR", tres, true, {"10:00 X 15", "11:00 Y 30.5", "12:00 Z 12.5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLocale::setDefault(QLocale::c());
        TfrmPrincipal& w = start();
        w.SemInternet = true;  // the download pass fetches nothing
        loadList(w, {{600, "A"}, {600, "B"}, {660, "C"}});
        ASSERT_EQ(rows(w), kept);
        const QStringList before = files();
        const QString lastName = w.ItemComercial.ComNome;

        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(w.ReadCommercialList(c.reply), c.read);
        EXPECT_EQ(rows(w), c.after);
        if (!c.read) {
            EXPECT_EQ(w.ItemComercial.ComNome, lastName);
            QStringList blocks;
            for (int i = 0; i < w.cdsBloco->visibleRowCount(); ++i)
                blocks << w.cdsBloco->valueAt(i, 0);
            EXPECT_EQ(blocks, QStringList({"10:00", "11:00"}));
        }
        EXPECT_EQ(files(), before) << "no file goes";
        window.reset();
        vtime::settle();
    }
}
