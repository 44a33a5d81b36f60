// The rules behind HLS and MMS streams, without a server: when a stream fed by libavformat's own
// I/O is lost (its audio, as our own downloads), and which segments of a live playlist a new
// stream of the same address may still fetch.
#include "audio_watch.h"
#include "hls_segments.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace audio;

namespace {

constexpr int64_t kMs = 1'000'000;

// Output blocks of ~23 ms, from `from` to `to`, each with audio or none.
void play(AudioWatch& w, int64_t fromMs, int64_t toMs, bool audio)
{
    for (int64_t t = fromMs; t < toMs; t += 23)
        w.played(audio ? 1024 : 0, t * kMs);
}

struct WatchCase {
    const char* name;
    void (*script)(AudioWatch&);
    int64_t atMs;
    bool lost;
};

TEST(AudioWatch, StreamIsLostByItsAudio)
{
    const WatchCase cases[] = {
        {"never played, new audio within the read time-out", [](AudioWatch& w) { w.newAudio(2000 * kMs); }, 11900,
         false},
        {"never played, nothing new for the read time-out", [](AudioWatch& w) { w.newAudio(2000 * kMs); }, 12100, true},
        {"plays from its buffer long after its last new audio", [](AudioWatch& w) { play(w, 1000, 20000, true); },
         20000, false},
        {"dry for less than 3 s", [](AudioWatch& w) {
             play(w, 1000, 5000, true);
             play(w, 5000, 7900, false);
         },
         7900, false},
        {"dry for 3 s", [](AudioWatch& w) {
             play(w, 1000, 5000, true);
             play(w, 5000, 8050, false);
         },
         8050, true},
        {"dry for 2 s, then audio again", [](AudioWatch& w) {
             play(w, 1000, 5000, true);
             play(w, 5000, 7000, false);
             play(w, 7000, 7500, true);
             play(w, 7500, 10000, false);
         },
         10000, false},
        // Stopped by the player: not asked for audio, so not judged by its silence.
        {"stopped while dry", [](AudioWatch& w) {
             w.newAudio(4000 * kMs);
             play(w, 1000, 4000, true);
             play(w, 4000, 5000, false);
         },
         8500, false},
    };
    for (const WatchCase& c : cases) {
        AudioWatch w(10000, 0);
        c.script(w);
        EXPECT_EQ(w.lost(c.atMs * kMs), c.lost) << c.name;
    }
}

TEST(AudioWatch, OnceLostStaysLost)
{
    AudioWatch w(10000, 0);
    play(w, 0, 1000, true);
    play(w, 1000, 4100, false);
    ASSERT_TRUE(w.lost(4100 * kMs));
    play(w, 4100, 5000, true);
    EXPECT_TRUE(w.lost(5000 * kMs));
}

std::string mediaPlaylist(int64_t first, const std::vector<std::string>& names, bool ended = false)
{
    std::string t = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    for (const auto& n : names)
        t += "#EXTINF:1.0,\n" + n + "\n";
    return ended ? t + "#EXT-X-ENDLIST\n" : t;
}

TEST(HlsPlaylist, AddressesAreMadeAbsoluteAndSegmentsNumbered)
{
    const std::string base = "http://h:8000/radio/live.m3u8?token=a/b";
    const HlsPlaylist p = readHlsPlaylist(
        "#EXTM3U\r\n#EXT-X-MEDIA-SEQUENCE:41\r\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\r\n#EXTINF:1.0,\r\n"
        "a.ts\r\n#EXTINF:1.0,\r\n/root/b.ts?x=1\r\n#EXTINF:1.0,\r\nhttps://cdn/c.ts\r\n#EXTINF:1.0,\r\n//other/d.ts\r\n",
        base);
    EXPECT_TRUE(p.media);
    EXPECT_FALSE(p.ended);
    EXPECT_EQ(p.firstSequence, 41);
    EXPECT_EQ(p.segments, (std::vector<std::string>{"http://h:8000/radio/a.ts", "http://h:8000/root/b.ts?x=1",
                                                    "https://cdn/c.ts", "http://other/d.ts"}));
    EXPECT_NE(p.text.find("URI=\"http://h:8000/radio/key.bin\""), std::string::npos) << p.text;
    EXPECT_EQ(p.resources, std::vector<std::string>{"http://h:8000/radio/key.bin"});
    EXPECT_NE(p.text.find("\nhttp://h:8000/radio/a.ts\n"), std::string::npos) << p.text;

    const HlsPlaylist master = readHlsPlaylist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nlow/index.m3u8\n", base);
    EXPECT_FALSE(master.media);
    EXPECT_TRUE(master.segments.empty());
    EXPECT_NE(master.text.find("http://h:8000/radio/low/index.m3u8"), std::string::npos);
    EXPECT_TRUE(readHlsPlaylist(mediaPlaylist(0, {"a.ts"}, true), base).ended);
}

// Ranges of one growing file: each segment is known by its address and its offset, an offset
// left out following on from the range before.
TEST(HlsPlaylist, ByteRangesGiveEachSegmentItsOffset)
{
    const HlsPlaylist p = readHlsPlaylist("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n"
                                          "#EXTINF:2.0,\n#EXT-X-BYTERANGE:1000@5000\nall.ts\n"
                                          "#EXTINF:2.0,\n#EXT-X-BYTERANGE:1200\nall.ts\n"
                                          "#EXTINF:2.0,\n#EXT-X-BYTERANGE:800@0\nother.ts\n"
                                          "#EXTINF:2.0,\nwhole.ts\n",
                                          "http://h/live.m3u8");
    EXPECT_EQ(p.offsets, (std::vector<int64_t>{5000, 6000, 0, -1}));
    std::set<std::string> keys;
    for (size_t i = 0; i < p.segments.size(); ++i)
        keys.insert(segmentKey(p.segments[i], p.offsets[i]));
    EXPECT_EQ(keys.size(), 4u) << "two ranges of one file are two segments";
    EXPECT_EQ(segmentKey("http://h/whole.ts", -1), "http://h/whole.ts");
}

TEST(HlsPlaylist, MediaSequenceIsSetOrAdded)
{
    const std::string base = "http://h/live.m3u8";
    const std::string set = withMediaSequence(readHlsPlaylist(mediaPlaylist(0, {"a.ts", "b.ts"}), base), 112);
    EXPECT_EQ(readHlsPlaylist(set, base).firstSequence, 112);
    EXPECT_EQ(readHlsPlaylist(set, base).segments.size(), 2u);
    EXPECT_EQ(set.find("MEDIA-SEQUENCE:0"), std::string::npos) << set;
    const std::string added = withMediaSequence(readHlsPlaylist("#EXTM3U\n#EXTINF:1.0,\na.ts\n", base), 40);
    EXPECT_EQ(added.rfind("#EXTM3U\n", 0), 0u) << added;
    EXPECT_EQ(readHlsPlaylist(added, base).firstSequence, 40) << added;
}

// What a second stream of the same address may fetch, after a first one fetched segments
// 100-105 (s100.ts ...).
TEST(SegmentMemory, OnlyWhatNoEarlierStreamFetchedPasses)
{
    struct Case {
        const char* name;
        int64_t first;                    // the playlist the second stream reads
        std::vector<std::string> names;
        std::vector<bool> passes;
    };
    const Case cases[] = {
        {"frozen: the same window", 100, {"s100.ts", "s101.ts", "s102.ts", "s103.ts", "s104.ts", "s105.ts"},
         {false, false, false, false, false, false}},
        {"moved on", 103, {"s103.ts", "s104.ts", "s105.ts", "s106.ts", "s107.ts"}, {false, false, false, true, true}},
        {"restarted further on", 1105, {"s1105.ts", "s1106.ts"}, {true, true}},
        {"restarted lower, new names", 103, {"t0.ts", "t1.ts"}, {true, true}},
        {"restarted from 0, the same names", 0, {"s100.ts", "s101.ts"}, {true, true}},
        {"names that rotate, sequence moved on", 106, {"s100.ts", "s101.ts"}, {true, true}},
    };
    for (const Case& c : cases) {
        SegmentMemory memory;
        memory.notePlaylist("A", "A", 100);
        for (int64_t n = 100; n <= 105; ++n)
            ASSERT_TRUE(memory.take("A", n, "s" + std::to_string(n) + ".ts"));
        memory.notePlaylist("A", "A", c.first);
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(memory.take("A", c.first + int64_t(i), c.names[i]), c.passes[i]) << c.name << " " << c.names[i];
        EXPECT_TRUE(memory.take("B", 100, "s100.ts")) << "another address remembers nothing";
    }
}

TEST(SegmentMemory, AnAddressIsLiveOnceALiveListOfItWasRead)
{
    SegmentMemory memory;
    EXPECT_FALSE(memory.seenLive("A"));
    memory.take("A", 1, "s1.ts");
    EXPECT_FALSE(memory.seenLive("A")) << "a segment alone says nothing of its list";
    memory.notePlaylist("A", "A/index.m3u8", 1);
    EXPECT_TRUE(memory.seenLive("A"));
    EXPECT_FALSE(memory.seenLive("B"));
}

TEST(SegmentMemory, KeepsABoundedNumberPerAddress)
{
    SegmentMemory memory;
    for (int64_t n = 0; n < int64_t(SegmentMemory::kKeptPerAddress) + 10; ++n)
        ASSERT_TRUE(memory.take("A", n, "s.ts"));
    EXPECT_TRUE(memory.take("A", 0, "s.ts")) << "the oldest are forgotten";
    EXPECT_FALSE(memory.take("A", int64_t(SegmentMemory::kKeptPerAddress) + 9, "s.ts"));
}

}  // namespace
