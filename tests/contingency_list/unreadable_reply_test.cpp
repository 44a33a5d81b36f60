// A contingency reply that is not a readable list (a captive portal's page, a cut transfer)
// leaves the list exactly as a failed request does, so the next loss still has something to
// play; a readable reply replaces it whole.
#include <QDir>
#include <QFile>

#include "memtable.h"
#include "player_fixture.h"

namespace {

// A readable two-row list; each case rebuilds from it first, so every case starts from the rows
// Um/um.mp3 and Dois/dois.mp3 whatever the previous case left.
const char* const kGood =
    R"([{"PreIteNome":"Um","PreID":"1","PreIteArquivo":"um.mp3","PreIteOrdem":1,"PreIteTipo":"M"},)"
    R"({"PreIteNome":"Dois","PreID":"2","PreIteArquivo":"dois.mp3","PreIteOrdem":2,"PreIteTipo":"M"}])";

class UnreadableContingencyReply : public PlayerFixture {
protected:
    // Each visible row as "name/file" in row order; kGood gives "Um/um.mp3", "Dois/dois.mp3".
    QStringList names(MemTable& t)
    {
        QStringList out;
        for (int i = 0; i < t.visibleRowCount(); ++i)
            out << t.valueAt(i, t.fieldIndex("PreIteNome")) + "/" + t.valueAt(i, t.fieldIndex("PreIteArquivo"));
        return out;
    }
    // Used to check that a rebuild neither removes nor adds files in Audios.
    QStringList audioFiles() { return QDir(folder.path() + "/Audios").entryList(QDir::Files); }
};

TEST_F(UnreadableContingencyReply, ListAndFilesStayAsAFailedRequestLeavesThem)
{
    struct Case {
        const char* name;
        QString reply;
        QStringList rows;  // afterwards
    };
    const QStringList kept = {"Um/um.mp3", "Dois/dois.mp3"};
    // The HTML and truncated replies must end like the "[]" control, which stands for a failed
    // request, while only the readable reply replaces the list whole.
    const Case cases[] = {
        {"200 + HTML", "<!DOCTYPE html><html><body>Portal: entre para navegar</body></html>", kept},
        {"200 + truncated JSON", R"([{"PreIteNome":"Novo","PreID":"3","PreIteArquivo":"novo.mp3","PreIteOrdem":3},{"PreIteNo)",
         kept},
        {"failed request (control)", "[]", kept},
        {"readable reply (control)", R"([{"PreIteNome":"Novo","PreID":"3","PreIteArquivo":"novo.mp3","PreIteOrdem":3}])",
         {"Novo/novo.mp3"}},
    };
    writeSettings(settingsWith({"Um|http://h1:8000/a||"}));
    TfrmPrincipal& w = build();
    QDir(folder.path()).mkpath("Audios");
    // The files are created empty for IDs 1, 2 and 3, so the readable reply's row also has its
    // file.
    for (const char* f : {"1_um.mp3", "2_dois.mp3", "3_novo.mp3"}) {
        QFile file(folder.path() + "/Audios/" + f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QStringList files = audioFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(w.RebuildContingency(kGood));
        ASSERT_EQ(names(*w.cdsContingencia), kept);
        // Kept so that an unreadable reply can be shown to leave the scratch record as it was.
        const QString lastName = w.ItemContingencia.PreIteNome;

        EXPECT_TRUE(w.RebuildContingency(c.reply)) << "the files of the list held are checked";
        EXPECT_EQ(names(*w.cdsContingencia), c.rows);
        if (c.rows == kept) {
            EXPECT_EQ(w.ItemContingencia.PreIteNome, lastName) << "the scratch record is untouched too";
        }
        EXPECT_EQ(audioFiles(), files);

        // The next loss plays the list's first item.
        const int before = audio.count("streamCreateFile");
        w.TimerContingenciaTimer();
        vtime::settle();
        EXPECT_EQ(audio.count("streamCreateFile"), before + 1);
        EXPECT_TRUE(blnContingencia);
        // Stops the contingency run before the next case rebuilds the list.
        w.BDesativarClick();
        vtime::settle();
    }
}

}  // namespace
