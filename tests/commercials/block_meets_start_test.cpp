// A commercial block that begins while a stream start is still under way (its open, or its
// pre-buffer wait): the block plays every commercial whole, and the stream comes back after it.
#include <QFrame>

#include "commercials_fixture.h"
#include "pngbutton.h"

class BlockMeetsStart : public CommercialsFixture {};

TEST_F(BlockMeetsStart, EveryCommercialPlaysWholeThenTheStream)
{
    enum class Ask { Switch, ReconnectCheck };
    struct Case {
        const char* what;
        Ask ask;
        int leadMs;     // asked for this long before the block's minute (the block starts 1 s after it)
        int64_t openMs;  // the open's answer comes after this long
        bool slowFill;  // the buffer needs some 3.75 s to pass 75 %
    };
    const Case cases[] = {
        {"switch to a slow stream 0.9 s before the minute", Ask::Switch, 900, 0, true},
        {"switch whose server answers 8 s later, mid-block", Ask::Switch, 500, 8000, false},
        {"reconnect check whose open completes during the block", Ask::ReconnectCheck, 500, 3000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmPrincipal& w = start();
        loadList(w, {{600, "C1"}, {600, "C2"}, {600, "C3"}});
        playStream(w);

        int64_t createdAt = 0;
        audio.openDelayMs = [&c](const std::string&) { return c.openMs; };
        audio.onStreamCreated = [&](FakeAudio::Channel& ch) {
            createdAt = platform::monotonicMs();
            if (c.slowFill)
                ch.download = 0;
        };
        audio.onPositionQuery = [&](FakeAudio::Channel& ch) {
            if (c.slowFill)
                ch.download = std::min<uint64_t>(ch.end, uint64_t(platform::monotonicMs() - createdAt) / 5);
        };
        advance(msUntil(QTime(10, 0, 0)) - c.leadMs);
        if (c.ask == Ask::Switch)
            w.AtualizarNavegacao();
        else
            w.TimerVerificaTimer();
        advance(c.leadMs + 1000 + 100);
        ASSERT_TRUE(blnComercial) << "the block started";

        // Each commercial plays 4 s, long enough for the start to have completed.
        for (const char* name : {"C1", "C2", "C3"}) {
            SCOPED_TRACE(name);
            const audio::Handle mixer = w.hMixer;
            advance(4000);
            EXPECT_TRUE(blnComercial);
            EXPECT_EQ(w.hMixer, mixer) << "cut before its end";
            ASSERT_NE(audio.channel(mixer), nullptr);
            EXPECT_TRUE(audio.channel(mixer)->playing);
            EXPECT_FALSE(audio.channel(mixer)->freed);
            for (const auto& [h, ch] : audio.channels) {
                if (h > since && ch.kind == FakeAudio::Kind::Url && !ch.freed) {
                    EXPECT_FALSE(ch.playing) << "a stream on air during the block";
                }
            }
            EXPECT_EQ(playedFiles().back(), name);
            endCurrent(w);
        }
        EXPECT_EQ(playedFiles(), QStringList({"C1", "C2", "C3"}));

        // After the block, the stream of the current entry.
        advance(c.slowFill ? 6000 : c.openMs + 1000);
        EXPECT_FALSE(blnComercial);
        EXPECT_TRUE(blnStreaming);
        EXPECT_TRUE(w.PComercial->isEnabled());
        window.reset();
        audio = FakeAudio();
        vtime::settle();
        vtime::disable();  // the next case starts before 10:00 again
        vtime::enable(QDateTime(QDate(2026, 1, 5), QTime(9, 59, 50)));
    }
}
