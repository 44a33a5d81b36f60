// What plays always matches what the window names: quick switches over slow servers, a switch
// inside a contingency item's fade, and a start that cannot fill. Scripted audio library on
// virtual time.
#include <QFrame>

#include "clock.h"
#include "ini_file.h"
#include "led_label.h"
#include "memtable.h"
#include "player_fixture.h"
#include "pngbutton.h"

namespace {

const QStringList kThree = {"Primeira|http://h1:8000/a|N|", "Segunda|http://h2:8000/b|N|",
                            "Terceira|http://h3:8000/c|N|"};

}  // namespace

class StartMeetings : public PlayerFixture {
protected:
    TfrmPrincipal& start()
    {
        writeSettings(settingsWith(kThree, 0));
        TfrmPrincipal& w = build();
        w.TimerInicio.setEnabled(false);  // no list refresh: nothing answers here
        w.TimerAtualizaContigencia.setEnabled(false);
        return w;
    }
    std::string currentAddress(TfrmPrincipal& w) { return w.cdsListaUrl->value("Caminho").toStdString(); }
    // Streams that are playing and not released.
    std::vector<std::string> streamsOnAir() const
    {
        std::vector<std::string> out;
        for (const auto& [h, ch] : audio.channels)
            if (ch.kind == FakeAudio::Kind::Url && ch.playing && !ch.freed)
                out.push_back(ch.source);
        return out;
    }
    int savedPosition() { return IniFile(settingsPath()).readInteger("Configuracao", "iPlayerAtual", -9); }
};

// Twenty next/previous clicks in 5 s over servers that answer late: from 1 s after the last
// click, only the entry selected last is ever heard, and the window and the settings file name it.
TEST_F(StartMeetings, OnlyTheLastSelectedEntryIsHeardAfterASwitchStorm)
{
    struct Case {
        const char* servers;
        std::function<int64_t(const std::string&)> openMs;
    };
    const Case cases[] = {
        {"every server answers after 3 s", [](const std::string&) { return 3000; }},
        {"the first entry's server answers last",
         [](const std::string& url) { return url.find("h1") != std::string::npos ? 4000 : 700; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.servers);
        TfrmPrincipal& w = start();
        w.BAtivarClick();
        advance(1500);
        ASSERT_TRUE(blnStreaming);

        audio.openDelayMs = c.openMs;
        const char* clicks = "NNPNPPNNPNNPPNPNNPPN";  // N next, P previous
        for (const char* k = clicks; *k; ++k) {
            if (*k == 'N')
                emit w.BAvancarStreaming->clicked();
            else
                emit w.BVoltarStreaming->clicked();
            advance(250);
        }
        advance(750);
        const std::string selected = currentAddress(w);
        int checks = 0;
        for (int t = 0; t < 15000; t += 10, advance(10)) {
            for (const std::string& playing : streamsOnAir()) {
                ASSERT_EQ(playing, selected) << "at " << t << " ms";
            }
            ++checks;
        }
        EXPECT_EQ(streamsOnAir(), std::vector<std::string>{selected});
        EXPECT_EQ(audio.channel(w.hCanal)->source, selected);
        EXPECT_EQ(w.iPlayerAtual, w.cdsListaUrl->RecNo() - 1);
        EXPECT_EQ(savedPosition(), w.iPlayerAtual);
        EXPECT_EQ(w.LabelNomeStreaming->text(), w.cdsListaUrl->value("Descricao").toUpper());
        EXPECT_GT(checks, 0);
        window.reset();
        audio = FakeAudio();
        vtime::settle();
    }
}

// A switch that comes while a contingency item fades the previous one out: the switch is the
// later word, so its stream plays and the item does not take the air behind the labels' back.
TEST_F(StartMeetings, SwitchInsideAnItemsFadeWins)
{
    TfrmPrincipal& w = start();
    w.PlayBASS("/m/first.mp3");
    ASSERT_TRUE(blnContingencia);
    Timer meanwhile(100, false);
    meanwhile.onTimer = [&] {
        meanwhile.setEnabled(false);
        w.RunEvent([&w] { w.BAvancarStreamingClick(); });
    };
    meanwhile.setEnabled(true);
    w.RunEvent([&w] { w.PlayBASS("/m/second.mp3"); });  // fades the first item out
    advance(3000);

    EXPECT_EQ(w.cdsListaUrl->RecNo(), 2);
    EXPECT_TRUE(blnStreaming);
    EXPECT_FALSE(blnContingencia);
    EXPECT_EQ(streamsOnAir(), std::vector<std::string>{"http://h2:8000/b"});
    EXPECT_EQ(audio.channel(w.hCanal)->source, "http://h2:8000/b");
    for (const auto& [h, ch] : audio.channels) {
        if (ch.kind == FakeAudio::Kind::File) {
            EXPECT_TRUE(ch.freed) << ch.source << " plays unseen";
        }
    }
    EXPECT_EQ(w.LabelNomeStreaming->text(), "SEGUNDA");
}

// A start whose download ends before its buffer fills (the server sent a moment of audio, then
// held the connection until the read time-out) never replaces the contingency item.
TEST_F(StartMeetings, AStartThatCannotFillNeverGoesOnAir)
{
    TfrmPrincipal& w = start();
    w.PlayBASS("/m/item.mp3");
    const audio::Handle mixer = w.hMixer;
    ASSERT_TRUE(blnContingencia);
    // 0.75 s of audio against a 3 s buffer, then the download ends; from then on the engine
    // measures its buffer against what is left of the download, so it reads as full.
    audio.onStreamCreated = [](FakeAudio::Channel& ch) {
        ch.end = 4000;
        ch.download = 1000;
    };
    int64_t createdAt = platform::monotonicMs();
    audio::Handle stream = 0;
    audio.onPositionQuery = [&](FakeAudio::Channel& ch) {
        if (platform::monotonicMs() - createdAt >= 2000 && ch.end != ch.download - ch.current) {
            ch.end = ch.download - ch.current;
            ch.onDownload(nullptr, 0);
        }
    };
    w.TimerVerificaTimer();
    createdAt = platform::monotonicMs();
    advance(12000);
    stream = audio.lastOf(FakeAudio::Kind::Url);
    ASSERT_NE(stream, 0u) << "the check opened the stream";
    EXPECT_FALSE(audio.channel(stream)->playing) << "went on air";
    EXPECT_TRUE(audio.channel(stream)->freed);
    EXPECT_TRUE(blnContingencia);
    EXPECT_EQ(w.hMixer, mixer);
    EXPECT_FALSE(audio.channel(mixer)->freed) << "the item was cut";
}

// Work that would wait for the operator (the affiliate choice is a modal dialog) never runs
// inside a fade or the status line: it runs once they have returned.
TEST_F(StartMeetings, WorkThatWaitsForTheOperatorRunsAfterTheFade)
{
    TfrmPrincipal& w = start();
    w.PlayBASS("/m/first.mp3");
    std::vector<std::string> order;
    Timer meanwhile(100, false);
    meanwhile.onTimer = [&] {
        meanwhile.setEnabled(false);
        order.push_back("inside the fade");
        w.RunWhenNoShortWait([&] { order.push_back("the held work"); });
    };
    meanwhile.setEnabled(true);
    w.ParaCanal(w.hCanal);
    order.push_back("fade over");
    vtime::settle();
    EXPECT_EQ(order, (std::vector<std::string>{"inside the fade", "fade over", "the held work"}));

    // Outside any wait it runs at once.
    w.RunWhenNoShortWait([&] { order.push_back("at once"); });
    EXPECT_EQ(order.back(), "at once");
}

// Two reconnect checks whose bodies were both queued before the stream was taken: the second
// runs inside the take (in the item's fade, or with nothing on air in the status line). One
// start per address: the stream taken plays on and is never faded out for a second start.
TEST_F(StartMeetings, OneReconnectStartPerAddress)
{
    for (const bool itemPlays : {true, false}) {
        SCOPED_TRACE(itemPlays ? "a contingency item plays" : "nothing on air");
        TfrmPrincipal& w = start();
        if (itemPlays) {
            w.PlayBASS("/m/item.mp3");
            ASSERT_TRUE(blnContingencia);
        }
        const std::string address = currentAddress(w);
        w.TimerVerificaTimer();
        w.TimerVerificaTimer();
        advance(5000);
        EXPECT_EQ(audio.count("streamCreateUrl " + address), 1) << "a second start of the same address";
        ASSERT_TRUE(blnStreaming);
        EXPECT_EQ(streamsOnAir(), std::vector<std::string>{address});
        EXPECT_EQ(audio.lastOf(FakeAudio::Kind::Url), w.hCanal) << "the stream taken was replaced";
        window.reset();
        audio = FakeAudio();
        vtime::settle();
    }
}
