// The file check and the downloads: addresses, local names, faults and the progress line.
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QTableView>
#include <QTimer>

#include "http_client.h"
#include "network_fixture.h"

namespace {

class DownloadsTest : public NetworkFixture {
protected:
    QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

// Seven rows go through one pass. A1, B2, C3, F6 and G7 are fetched. D4 and E5 have files on the
// server but are never requested. Then a second pass shows that files already on disk are left
// alone.
TEST_F(DownloadsTest, MusicAndJingleAddressesAndLocalNames)
{
    startServer();
    writeServerFile(QStringLiteral("musicas/A1_song.mp3"), "music");
    writeServerFile(QStringLiteral("vinhetas/3/7/B2_jingle.mp3"), "jingle");
    // The server name keeps the blanks around " spaced.mp3 ", so the request must keep them. The
    // local copy, checked below as C3_spaced.mp3, drops them.
    writeServerFile(QStringLiteral("musicas/C3_ spaced.mp3 "), "spaced");
    // Neither type "H" (D4) nor lowercase "m" (E5) leads to a request, although both files exist
    // on the server.
    writeServerFile(QStringLiteral("musicas/D4_h.mp3"), "never");
    writeServerFile(QStringLiteral("musicas/E5_lower.mp3"), "never");
    writeServerFile(QStringLiteral("musicas/F6_café da manhã.mp3"), "accents");
    // U+00A0 is not trimmed the way C3's blanks are, so G7's request and its local name both end
    // with it.
    const QString nbsp = QStringLiteral("nbsp.mp3") + QChar(0xA0);  // a space of its own, not a blank
    writeServerFile(QStringLiteral("musicas/G7_") + nbsp, "nbsp");
    buildOnServer();
    addItem(QStringLiteral("A1"), QStringLiteral("song.mp3"), QStringLiteral("M"));
    // B2 is a "V" item with emp 3 and cli 7. It is fetched from vinhetas/3/7/ but stored flat in
    // Audios as B2_jingle.mp3.
    addItem(QStringLiteral("B2"), QStringLiteral("jingle.mp3"), QStringLiteral("V"), QStringLiteral("3"),
            QStringLiteral("7"));
    addItem(QStringLiteral("C3"), QStringLiteral(" spaced.mp3 "), QStringLiteral("M"));
    addItem(QStringLiteral("D4"), QStringLiteral("h.mp3"), QStringLiteral("H"));
    addItem(QStringLiteral("E5"), QStringLiteral("lower.mp3"), QStringLiteral("m"));
    addItem(QStringLiteral("F6"), QStringLiteral("café da manhã.mp3"), QStringLiteral("M"));
    addItem(QStringLiteral("G7"), nbsp, QStringLiteral("M"));

    // fileCheck calls AnalisaAudios(false) and then pumps events until every transfer has ended.
    fileCheck(false);

    // requestedPaths reads decoded_path, so blanks and accents compare unescaped here. The order
    // follows the rows.
    EXPECT_EQ(requestedPaths(), (QStringList{QStringLiteral("/musicas/A1_song.mp3"),
                                             QStringLiteral("/vinhetas/3/7/B2_jingle.mp3"),
                                             QStringLiteral("/musicas/C3_ spaced.mp3 "),
                                             QStringLiteral("/musicas/F6_café da manhã.mp3"),
                                             QStringLiteral("/musicas/G7_") + nbsp}));
    // On the wire the blanks and accents are escaped.
    EXPECT_EQ(requests()[3].toObject().value(QStringLiteral("path")).toString(),
              QStringLiteral("/musicas/F6_caf%C3%A9%20da%20manh%C3%A3.mp3"));
    EXPECT_EQ(header(requests()[0].toObject(), QStringLiteral("Accept")), QStringLiteral("text/html, */*"));
    EXPECT_EQ(header(requests()[0].toObject(), QStringLiteral("Content-Type")), QStringLiteral("<none>"));
    EXPECT_EQ(header(requests()[0].toObject(), QStringLiteral("User-Agent")),
              QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    // filesIn lists hidden and system files too, sorted by name, so a leftover temporary file
    // would show up in this list.
    EXPECT_EQ(filesIn(audiosDir()), (QStringList{QStringLiteral("A1_song.mp3"), QStringLiteral("B2_jingle.mp3"),
                                                 QStringLiteral("C3_spaced.mp3"),
                                                 QStringLiteral("F6_café da manhã.mp3"), QStringLiteral("G7_") + nbsp}));
    EXPECT_EQ(read(audiosDir() + QStringLiteral("/C3_spaced.mp3")), QByteArray("spaced"));
    // The seventh Append left row 7 current before the pass began.
    EXPECT_EQ(window->cdsContingencia->RecNo(), 7) << "the pass leaves the current row where it was";
    // After the last transfer the status label is cleared, the grid is enabled again and the byte
    // total drops back to 0.
    EXPECT_TRUE(window->LStatus->text().isEmpty());
    EXPECT_TRUE(window->cxGrid1->isEnabled());
    EXPECT_EQ(window->iBytesToTransfer, 0u);

    // Files on disk are not fetched again.
    control("/_net/reset");
    // The reset empties the server's request log, so any request here could only be a refetch.
    fileCheck(false);
    EXPECT_TRUE(requests().isEmpty());
}

TEST_F(DownloadsTest, AFailedFileDoesNotStopTheWalkAndLeavesNoFile)
{
    startServer();
    for (const char* n : {"a", "b", "c", "d"})
        writeServerFile(QStringLiteral("musicas/P_%1.mp3").arg(QLatin1String(n)), QByteArray(64 * 1024, 'x'));
    buildOnServer();
    for (const char* n : {"a", "b", "c", "d"})
        addItem(QStringLiteral("P"), QStringLiteral("%1.mp3").arg(QLatin1String(n)), QStringLiteral("M"));
    // Three kinds of failure come one after another: a 404, a body cut short, and a redirect. Only
    // d.mp3 is served normally.
    fault(QStringLiteral("/musicas/P_a.mp3"), "404");
    fault(QStringLiteral("/musicas/P_b.mp3"), "close");  // half the body, then the connection closes
    fault(QStringLiteral("/musicas/P_c.mp3"), "redirect");

    fileCheck(false);

    // All four rows are requested, so no failure stops the walk over the list.
    EXPECT_EQ(requestedPaths().size(), 4);
    EXPECT_EQ(filesIn(audiosDir()), QStringList{QStringLiteral("P_d.mp3")});  // nor any temporary file

    // An existing file is replaced whole, or not at all.
    control("/_net/reset");
    fault(QStringLiteral("/musicas/P_d.mp3"), "close");
    // This makes the d.mp3 row current before the direct download call.
    window->cdsContingencia->Last();
    window->BaixaArquivo(serverUrl() + QStringLiteral("/musicas/P_d.mp3"), taContingencia);
    ASSERT_TRUE(pumpTransfers(*window));
    // The cut-short second download must leave the first full 64 KiB copy untouched.
    EXPECT_EQ(read(audiosDir() + QStringLiteral("/P_d.mp3")), QByteArray(64 * 1024, 'x'));
    EXPECT_EQ(filesIn(audiosDir()), QStringList{QStringLiteral("P_d.mp3")});
}

TEST_F(DownloadsTest, NamesThatWouldLeaveTheFolderAreNeverFetched)
{
    startServer();
    buildOnServer();
    // A PreID with "../", a name with "../../", a backslash and a leading slash would each put the
    // joined name outside Audios or in a subfolder. None of them may be requested.
    addItem(QStringLiteral("../x"), QStringLiteral("song.mp3"), QStringLiteral("M"));
    addItem(QStringLiteral("P"), QStringLiteral("../../escape.mp3"), QStringLiteral("M"));
    addItem(QStringLiteral("P"), QStringLiteral("sub\\name.mp3"), QStringLiteral("V"));
    addItem(QStringLiteral("/abs"), QStringLiteral("x.mp3"), QStringLiteral("M"));
    addItem(QStringLiteral("P"), QStringLiteral("ok.mp3"), QStringLiteral("M"));
    writeServerFile(QStringLiteral("musicas/P_ok.mp3"), "ok");

    fileCheck(false);

    EXPECT_EQ(requestedPaths(), QStringList{QStringLiteral("/musicas/P_ok.mp3")});
    EXPECT_EQ(filesIn(audiosDir()), QStringList{QStringLiteral("P_ok.mp3")});
    // The app folder must hold only Audios and the ini file, so no name that escaped was written
    // beside them.
    EXPECT_EQ(QDir(appFolder()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Audios"), QStringLiteral("ZorvoStreamingPlayer.ini")}));
}

TEST_F(DownloadsTest, NoConnectionReportedMeansNoRequestAndNoFolder)
{
    startServer();
    writeServerFile(QStringLiteral("musicas/A1_song.mp3"), "music");
    buildOnServer();
    addItem(QStringLiteral("A1"), QStringLiteral("song.mp3"), QStringLiteral("M"));
    // With SemInternet set, the pass ends before any request is made.
    window->SemInternet = true;
    fileCheck(false);
    EXPECT_TRUE(requests().isEmpty());
    // Not even the Audios folder is created.
    EXPECT_FALSE(QFileInfo::exists(audiosDir()));
    EXPECT_EQ(window->cdsContingencia->RecNo(), 1);
}

TEST_F(DownloadsTest, CommercialsAreFetchedByAdvertiserAndKeptUnderTheirOwnFolder)
{
    startServer();
    writeServerFile(QStringLiteral("comerciais/12/99_spot.mp3"), "spot");
    buildOnServer();
    // The block row with BloBloco "10:00" is posted first, so the commercial below belongs to an
    // existing block.
    MemTable& blocos = *window->cdsBloco;
    blocos.Append();
    blocos.setValue(QStringLiteral("BloBloco"), QStringLiteral("10:00"));
    blocos.Post();
    MemTable& t = *window->cdsComerciais;
    t.Append();
    t.setValue(QStringLiteral("BloBloco"), QStringLiteral("10:00"));
    // AnuID " 12 " and ComArquivo "spot.mp3 " both carry blanks. The expected path
    // /comerciais/12/99_spot.mp3 shows that both are trimmed.
    t.setValue(QStringLiteral("AnuID"), QStringLiteral(" 12 "));
    t.setValue(QStringLiteral("ComID"), QStringLiteral("99"));
    t.setValue(QStringLiteral("ComArquivo"), QStringLiteral("spot.mp3 "));
    t.Post();

    fileCheck(true);
    EXPECT_EQ(requestedPaths(), QStringList{QStringLiteral("/comerciais/12/99_spot.mp3")});
    // The local copy is named ComID_ComArquivo under Comerciais, with no advertiser folder.
    const QString local = appFolder() + QStringLiteral("Comerciais/99_spot.mp3");
    EXPECT_EQ(read(local), QByteArray("spot"));
    // The progress went to the commercial label; the navigator and the grids are back.
    EXPECT_TRUE(window->LabelStatusComercial->text().startsWith(QStringLiteral("Baixando spot.mp3  - ")))
        << window->LabelStatusComercial->text().toStdString();
    EXPECT_TRUE(window->LStatus->text().isEmpty());
    EXPECT_FALSE(window->pnBloco->isHidden());
    EXPECT_TRUE(window->cxGrid1->isEnabled());
    EXPECT_TRUE(window->cxGrid2->isEnabled());

    // A folder deleted meanwhile comes back with the next download.
    ASSERT_TRUE(QDir(appFolder() + QStringLiteral("Comerciais")).removeRecursively());
    fileCheck(true);
    EXPECT_EQ(read(local), QByteArray("spot"));
}

TEST_F(DownloadsTest, ProgressLineNamesTheCurrentRowOnTheVisiblePanelsLabel)
{
    // No server is started, because this test calls the transfer handlers directly.
    buildOnServer();
    // The leading blank of " a.mp3" stays in the progress line, which gives "Baixando  a.mp3 - "
    // with two spaces.
    addItem(QStringLiteral("P"), QStringLiteral(" a.mp3"), QStringLiteral("M"));
    const QLocale sys = QLocale::system();

    // 4294967296 + 5000000 keeps just 5000000 once the bits above 32 are dropped.
    window->IdHTTP1WorkBegin((qint64(1) << 32) + 5000000);  // only the low 32 bits count
    EXPECT_EQ(window->iBytesToTransfer, 5000000u);
    // WorkBegin disables both grids for as long as the transfer lasts.
    EXPECT_FALSE(window->cxGrid1->isEnabled());
    EXPECT_FALSE(window->cxGrid2->isEnabled());
    // 12800 bytes / 1024 = 12.5, which FormatKilobytes renders as 0.012,50 KB under a Brazilian
    // locale.
    window->IdHTTP1Work(12800);
    EXPECT_EQ(window->LStatus->text(), QStringLiteral("Baixando  a.mp3 - ") + TfrmPrincipal::FormatKilobytes(12800, sys)
                                           + QStringLiteral(" de ") + TfrmPrincipal::FormatKilobytes(5000000, sys));

    // While the block navigator is hidden the commercial's name goes on the commercial label.
    window->cdsBloco->Append();
    window->cdsBloco->setValue(QStringLiteral("BloBloco"), QStringLiteral("10:00"));
    window->cdsBloco->Post();
    window->cdsComerciais->Append();
    window->cdsComerciais->setValue(QStringLiteral("BloBloco"), QStringLiteral("10:00"));
    window->cdsComerciais->setValue(QStringLiteral("ComArquivo"), QStringLiteral("spot.mp3"));
    window->cdsComerciais->Post();
    // Hiding pnBloco moves the progress line to LabelStatusComercial and takes the name from the
    // current commercial.
    window->pnBloco->hide();
    window->IdHTTP1Work(0);
    EXPECT_EQ(window->LabelStatusComercial->text(), QStringLiteral("Baixando spot.mp3 - ")
                                                        + TfrmPrincipal::FormatKilobytes(0, sys) + QStringLiteral(" de ")
                                                        + TfrmPrincipal::FormatKilobytes(5000000, sys));

    // WorkEnd clears LStatus, zeroes the byte total and enables the grids again.
    window->IdHTTP1WorkEnd();
    EXPECT_TRUE(window->LStatus->text().isEmpty());
    EXPECT_FALSE(window->LabelStatusComercial->text().isEmpty());  // keeps its last text
    EXPECT_EQ(window->iBytesToTransfer, 0u);
    EXPECT_TRUE(window->cxGrid1->isEnabled());
    EXPECT_TRUE(window->cxGrid2->isEnabled());
}

TEST_F(DownloadsTest, ARefreshDuringADownloadDoesNothingAndClosingDropsTheTransfer)
{
    startServer();
    // A 256 KiB body under a "stall" fault keeps the transfer open until the test closes the
    // window.
    writeServerFile(QStringLiteral("musicas/P_slow.mp3"), QByteArray(256 * 1024, 's'));
    writeServerFile(QStringLiteral("musicas/P_next.mp3"), "next");
    // A new list is served, so a request for it would replace the rows. The rows checked at the
    // end show that it was not applied.
    setList(QStringLiteral("RecuperaContingencia"), R"([{"PreIteNome":"new"}])");
    buildOnServer();
    addItem(QStringLiteral("P"), QStringLiteral("slow.mp3"), QStringLiteral("M"));
    addItem(QStringLiteral("P"), QStringLiteral("next.mp3"), QStringLiteral("M"));
    fault(QStringLiteral("/musicas/P_slow.mp3"), "stall");

    // The pass returns at once; its transfer goes on while events run.
    window->AnalisaAudios(false);
    // This waits until the first progress text appears, which proves the transfer has started.
    ASSERT_TRUE(pumpUntil([&] { return !window->LStatus->text().isEmpty(); }));
    const QString progress = window->LStatus->text();
    EXPECT_FALSE(window->cxGrid1->isEnabled());
    window->RefreshContingencyListNow();
    // Closing must drop the connection and end the pass, which re-enables the grid and clears the
    // status.
    window->FormClose();
    EXPECT_FALSE(window->IdHTTP1->connected());
    EXPECT_TRUE(window->TransfersIdle()) << "the pass ends with its transfer";
    EXPECT_TRUE(window->cxGrid1->isEnabled());
    EXPECT_TRUE(window->LStatus->text().isEmpty());
    // Advancing virtual time lets pending timers fire. The checks below expect neither a list
    // request nor the next file.
    vtime::advance(1000);

    EXPECT_TRUE(progress.startsWith(QStringLiteral("Baixando slow.mp3 - "))) << progress.toStdString();
    EXPECT_EQ(requestedPaths(), QStringList{QStringLiteral("/musicas/P_slow.mp3")}) << "no list, no next file";
    EXPECT_EQ(rows({QStringLiteral("PreIteNome")}), (QStringList{QStringLiteral("slow.mp3"), QStringLiteral("next.mp3")}));
    // The stalled download leaves no file in Audios, not even a partial one.
    EXPECT_TRUE(filesIn(audiosDir()).isEmpty());
}

}  // namespace
