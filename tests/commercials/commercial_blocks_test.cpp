// Commercial blocks on virtual time with the scripted audio library: the minute lookup, the block
// start a second later, the commercials in order, the skips and the block's end.
#include <QLineEdit>

#include "commercials_fixture.h"
#include "pngbutton.h"

class CommercialBlocks : public CommercialsFixture {};

namespace {
const std::vector<Commercial> kTenAndEleven = {
    {600, "C1"}, {600, "C2"}, {600, "C3"}, {660, "E1"},
};
}

TEST_F(CommercialBlocks, BlockWithStreamFadesOutPlaysInOrderAndGivesTheStreamBack)
{
    TfrmPrincipal& w = start();
    loadList(w, kTenAndEleven);
    playStream(w);
    const audio::Handle stream = w.hCanal;

    // The minute changes at 10:00:00; the lookup arms the start, which comes a second later.
    advance(msUntil(QTime(10, 0, 0)) + 300);
    EXPECT_TRUE(w.TimerComercial.enabled());
    EXPECT_EQ(w.DBEdit1->text(), "10:00");
    EXPECT_TRUE(blnStreaming) << "the stream plays on during the armed second";
    advance(1000);

    EXPECT_TRUE(blnComercial);
    EXPECT_FALSE(blnStreaming);
    EXPECT_FALSE(w.PComercial->isEnabled());
    EXPECT_TRUE(audio.channel(stream) == nullptr || audio.channel(stream)->freed) << "the stream was faded out";
    EXPECT_EQ(playedFiles(), QStringList({"C1"}));
    EXPECT_TRUE(w.PlaybackOn());

    endCurrent(w);
    endCurrent(w);
    EXPECT_EQ(playedFiles(), QStringList({"C1", "C2", "C3"}));
    EXPECT_TRUE(blnComercial);

    endCurrent(w);
    advance(500);
    EXPECT_FALSE(blnComercial);
    EXPECT_TRUE(w.PComercial->isEnabled());
    EXPECT_TRUE(blnStreaming);
    EXPECT_EQ(streamsOpened(), 2) << "the stream of the current entry started again";
    EXPECT_EQ(w.DBEdit1->text(), "11:00") << "the navigator shows the next block time";
    EXPECT_EQ(playedFiles().size(), 3);
}

TEST_F(CommercialBlocks, NoBlockWhenPlaybackIsStoppedOrTheEntryHasNoCommercials)
{
    struct Case {
        const char* what;
        QString flag;
        bool play;
        QString navigatorAfter;  // the lookup moves the block table only when it runs
    };
    const Case cases[] = {
        {"playback stopped", "S", false, "10:00"},
        {"entry flagged N", "N", true, "11:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        TfrmPrincipal& w = start(c.flag);
        loadList(w, kTenAndEleven);
        ASSERT_EQ(w.DBEdit1->text(), "11:00");
        if (c.play)
            playStream(w);
        advance(msUntil(QTime(10, 0, 0)) + 300);
        EXPECT_FALSE(w.TimerComercial.enabled());
        EXPECT_EQ(w.DBEdit1->text(), c.navigatorAfter);
        advance(120000);  // and it is not made up later
        EXPECT_FALSE(blnComercial);
        EXPECT_TRUE(playedFiles().isEmpty());
    }
}

// Which commercials play when files are missing or cannot be opened; a block without anything
// more to play ends as at its natural end (no replay, no silence).
TEST_F(CommercialBlocks, MissingOrUnplayableFilesAreSkippedAndTheBlockEnds)
{
    struct Case {
        const char* what;
        std::vector<bool> files;  // C1, C2, C3 present
        bool engineRefusesFiles;
        QStringList played;
    };
    const Case cases[] = {
        {"second missing", {true, false, true}, false, {"C1", "C3"}},
        {"last missing", {true, true, false}, false, {"C1", "C2"}},
        {"first missing", {false, true, true}, false, {"C2", "C3"}},
        {"every file missing", {false, false, false}, false, {}},
        {"no file can be opened", {true, true, true}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        TfrmPrincipal& w = start();
        loadList(w, {{600, "C1", c.files[0]}, {600, "C2", c.files[1]}, {600, "C3", c.files[2]}, {660, "E1"}});
        playStream(w);
        audio.refuseFiles = c.engineRefusesFiles;

        advance(msUntil(QTime(10, 0, 1)) + 800);
        for (int i = 0; i < c.played.size(); ++i) {
            ASSERT_TRUE(blnComercial);
            endCurrent(w);
        }
        advance(500);
        QStringList played;
        for (const QString& f : playedFiles())
            played << f;
        EXPECT_EQ(played, c.played);
        EXPECT_FALSE(blnComercial);
        EXPECT_TRUE(w.PComercial->isEnabled());
        EXPECT_TRUE(blnStreaming) << "the stream comes back";
        EXPECT_EQ(streamsOpened(), 2);
        EXPECT_EQ(w.DBEdit1->text(), "11:00");
        advance(60000);
        EXPECT_EQ(playedFiles(), played) << "the block never plays again";
    }
}

// Without a connection at the block's end the contingency list goes on with the row after its
// current one; an empty list plays nothing, and the reconnect check brings the stream back.
TEST_F(CommercialBlocks, BlockEndWithoutConnectionGoesOnWithTheContingencyRowAfterTheCurrentOne)
{
    struct Case {
        const char* what;
        int rows;              // contingency rows M1, M2, M3, ... with their files
        QStringList played;    // after the block's end
    };
    const Case cases[] = {
        {"three rows, the first current", 3, {"C1", "M2"}},
        {"empty contingency list", 0, {"C1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        TfrmPrincipal& w = start();
        loadList(w, {{600, "C1"}, {660, "E1"}});
        QDir(folder.path()).mkpath("Audios");
        for (int i = 1; i <= c.rows; ++i) {
            const QString nome = "M" + QString::number(i);
            QFile f(folder.path() + "/Audios/P_" + nome + ".mp3");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
            w.cdsContingencia->Append();
            w.cdsContingencia->setValue("PreIteNome", nome);
            w.cdsContingencia->setValue("PreIteArquivo", nome + ".mp3");
            w.cdsContingencia->setValue("PreID", "P");
            w.cdsContingencia->setValue("PreIteTipo", "M");
            w.cdsContingencia->setValue("PreIteOrdem", "5");
            w.cdsContingencia->Post();
        }
        w.cdsContingencia->First();
        ASSERT_EQ(w.cdsContingencia->RecordCount(), c.rows);
        playStream(w);

        advance(msUntil(QTime(10, 0, 1)) + 800);
        ASSERT_EQ(playedFiles(), QStringList({"C1"}));
        connectivity.setConnected(false);
        endCurrent(w);

        EXPECT_FALSE(blnComercial);
        EXPECT_TRUE(w.PComercial->isEnabled());
        EXPECT_EQ(playedFiles(), c.played);
        EXPECT_EQ(streamsOpened(), 1);
        EXPECT_TRUE(dialogs.shown().empty());
        if (c.rows > 0) {
            EXPECT_TRUE(blnContingencia);
            EXPECT_EQ(w.cdsContingencia->value("PreIteNome"), "M2");
        } else {
            EXPECT_FALSE(blnContingencia);
        }
        EXPECT_TRUE(w.TimerVerifica.enabled()) << "the reconnect check keeps trying the stream";

        // A connection that comes back at once, before the status line could notice the loss.
        connectivity.setConnected(true);
        advance(120000);
        EXPECT_TRUE(blnStreaming) << "the station is not left silent";
    }
}

// A block whose minute comes while another plays takes over when the commercial on air ends:
// the rest of the first block is dropped, the new one plays whole from its first commercial,
// and the stream comes back after it as after any block.
TEST_F(CommercialBlocks, ABlockWhoseMinuteComesDuringAnotherTakesOverAfterTheCommercialOnAir)
{
    struct Case {
        const char* what;
        int endedBeforeTheMinute;  // commercials of the 10:00 block that ended before 10:01
        std::vector<Commercial> second;
        QStringList played;
    };
    const Case cases[] = {
        {"during the first commercial", 0, {{601, "D1"}, {601, "D2"}}, {"C1", "D1", "D2"}},
        {"during the last commercial", 2, {{601, "D1"}, {601, "D2"}}, {"C1", "C2", "C3", "D1", "D2"}},
        {"a second block of one commercial", 1, {{601, "D1"}}, {"C1", "C2", "D1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        TfrmPrincipal& w = start();
        std::vector<Commercial> list = {{600, "C1"}, {600, "C2"}, {600, "C3"}};
        list.insert(list.end(), c.second.begin(), c.second.end());
        list.push_back({660, "E1"});
        loadList(w, list);
        playStream(w);

        advance(msUntil(QTime(10, 0, 1)) + 800);
        ASSERT_EQ(playedFiles(), QStringList({"C1"}));
        for (int i = 0; i < c.endedBeforeTheMinute; ++i)
            endCurrent(w);
        advance(msUntil(QTime(10, 1, 1)) + 800);
        EXPECT_EQ(w.DBEdit1->text(), "10:01");
        EXPECT_EQ(playedFiles().size(), c.endedBeforeTheMinute + 1) << "the commercial on air plays to its end";

        while (blnComercial && playedFiles().size() <= c.played.size())
            endCurrent(w);
        advance(500);
        EXPECT_EQ(playedFiles(), c.played);
        EXPECT_FALSE(blnComercial);
        EXPECT_TRUE(w.PComercial->isEnabled());
        EXPECT_TRUE(blnStreaming) << "the stream comes back after the second block";
        EXPECT_EQ(w.DBEdit1->text(), "11:00");
        advance(120000);
        EXPECT_EQ(playedFiles(), c.played) << "neither block plays again";
    }
}

// The operator's navigator does not change what the block on air plays.
TEST_F(CommercialBlocks, TheNavigatorDoesNotChangeTheBlockOnAir)
{
    TfrmPrincipal& w = start();
    loadList(w, {{600, "C1"}, {600, "C2"}, {600, "C3"}, {660, "E1"}});
    playStream(w);
    advance(msUntil(QTime(10, 0, 1)) + 800);
    ASSERT_EQ(playedFiles(), QStringList({"C1"}));
    emit w.DBNavigator1->clicked();
    ASSERT_EQ(w.DBEdit1->text(), "11:00");
    endCurrent(w);
    endCurrent(w);
    endCurrent(w);
    advance(500);
    EXPECT_FALSE(blnComercial);
    EXPECT_TRUE(blnStreaming);
    EXPECT_EQ(playedFiles(), QStringList({"C1", "C2", "C3"}));
}

TEST_F(CommercialBlocks, StopDuringTheArmedSecondCancelsTheBlock)
{
    TfrmPrincipal& w = start();
    loadList(w, kTenAndEleven);
    playStream(w);
    advance(msUntil(QTime(10, 0, 0)) + 300);
    ASSERT_TRUE(w.TimerComercial.enabled());
    w.BDesativarClick();
    ASSERT_FALSE(w.PlaybackOn());

    advance(1000);
    EXPECT_FALSE(blnComercial);
    EXPECT_TRUE(playedFiles().isEmpty()) << "a block armed before the stop went on air after it";
    EXPECT_FALSE(w.PlaybackOn());
}

TEST_F(CommercialBlocks, StopDuringABlockEndsItAndTheNextBlockPlays)
{
    TfrmPrincipal& w = start();
    loadList(w, {{600, "C1"}, {600, "C2"}, {601, "D1"}});
    playStream(w);
    advance(msUntil(QTime(10, 0, 1)) + 800);
    ASSERT_TRUE(blnComercial);
    w.BDesativarClick();
    EXPECT_FALSE(blnComercial);
    EXPECT_TRUE(w.PComercial->isEnabled());

    playStream(w);
    advance(msUntil(QTime(10, 1, 1)) + 800);
    EXPECT_TRUE(blnComercial);
    EXPECT_EQ(playedFiles(), QStringList({"C1", "D1"}));
}

// A takeover that a stop overtook is forgotten: the next block plays its own commercials.
TEST_F(CommercialBlocks, AStopForgetsABlockWaitingToTakeOver)
{
    TfrmPrincipal& w = start();
    loadList(w, {{600, "C1"}, {600, "C2"}, {601, "D1"}, {602, "F1"}, {602, "F2"}});
    playStream(w);
    advance(msUntil(QTime(10, 0, 1)) + 800);
    advance(msUntil(QTime(10, 1, 1)) + 800);  // 10:01 comes while C1 plays
    ASSERT_EQ(playedFiles(), QStringList({"C1"}));
    w.BDesativarClick();
    playStream(w);

    advance(msUntil(QTime(10, 2, 1)) + 800);
    endCurrent(w);
    endCurrent(w);
    advance(500);
    EXPECT_EQ(playedFiles(), QStringList({"C1", "F1", "F2"}));
    EXPECT_FALSE(blnComercial);
    EXPECT_TRUE(blnStreaming);
}
