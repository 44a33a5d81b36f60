// The hand-over buffers between the decoder and the output: how often the output wakes a
// decoder that waits on a full ring, and which samples the spectrum is shown between blocks.
#include "channel.h"
#include "spsc_ring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace audio;

namespace {

// Spins (bounded) until the producer thread has asked for room.
bool waitUntilWriterWaits(const FrameRing& ring)
{
    for (int i = 0; i < 5000 && !ring.writerWaiting(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ring.writerWaiting();
}

TEST(FrameRingTest, FullRingWakesItsWriterOnlyOnceTheRoomItAskedForIsFree)
{
    FrameRing ring(4096);
    const size_t quarter = ring.capacity() / 4;
    std::vector<float> block(ring.capacity() * 2, 0.5f);
    ASSERT_EQ(ring.write(block.data(), ring.capacity()), ring.capacity());

    const uint32_t seen = ring.readEpoch();
    std::thread writer([&] { ring.waitForSpace(quarter, seen); });
    ASSERT_TRUE(waitUntilWriterWaits(ring));

    // Output blocks that free less than asked for signal nothing: the writer sleeps on.
    const size_t step = quarter / 8;
    for (size_t freed = 0; freed + step < quarter; freed += step) {
        ASSERT_EQ(ring.read(block.data(), step), step);
        EXPECT_EQ(ring.readEpoch(), seen) << "woken after " << freed + step << " of " << quarter << " frames";
    }
    ring.read(block.data(), quarter);  // now past the asked room
    EXPECT_NE(ring.readEpoch(), seen);
    writer.join();
    EXPECT_FALSE(ring.writerWaiting());

    // With no writer waiting, reads signal nothing at all.
    const uint32_t idle = ring.readEpoch();
    ring.read(block.data(), step);
    EXPECT_EQ(ring.readEpoch(), idle);
}

TEST(FrameRingTest, WakeEndsAWaitThatNoReadWouldEnd)
{
    FrameRing ring(1024);
    std::vector<float> block(ring.capacity() * 2, 0.0f);
    ring.write(block.data(), ring.capacity());
    const uint32_t seen = ring.readEpoch();
    std::thread writer([&] { ring.waitForSpace(ring.capacity(), seen); });
    ASSERT_TRUE(waitUntilWriterWaits(ring));
    ring.wake();
    writer.join();  // hangs (test time-out) if the wake were lost
    EXPECT_EQ(ring.available(), ring.capacity());
}

// The spectrum's window between two blocks: it ends where the output stands in the newest
// block, as far in as the time since its render, and never past what was rendered.
TEST(SampleHistoryTest, WindowEndsWhereTheNewestBlockHasPlayedTo)
{
    constexpr size_t kBlock = 2048;
    constexpr size_t kWindow = 512;
    constexpr int64_t kT0 = 5'000'000'000;
    SampleHistory history;
    // Two blocks; each sample's mono value is its index.
    std::vector<float> stereo(kBlock * 2);
    for (size_t b = 0; b < 2; ++b) {
        for (size_t i = 0; i < kBlock; ++i)
            stereo[i * 2] = stereo[i * 2 + 1] = float(b * kBlock + i);
        history.push(stereo.data(), kBlock, kT0 + int64_t(b) * 46'000'000);
    }
    const int64_t newest = kT0 + 46'000'000;
    struct Case {
        const char* name;
        int64_t at;
        size_t windowEnd;  // index one past the newest sample shown
    };
    const Case cases[] = {
        {"just rendered: the block before", newest, kBlock},
        {"10 ms in", newest + 10'000'000, kBlock + 441},
        {"half way", newest + 23'219'955, kBlock + 1024},
        {"past the block: all of it", newest + 200'000'000, 2 * kBlock},
        {"clock before the render", newest - 5'000'000, kBlock},
        {"hours later", newest + 36'000'000'000'000, 2 * kBlock},
    };
    for (const Case& c : cases) {
        float window[kWindow];
        history.last(window, kWindow, c.at);
        EXPECT_EQ(window[kWindow - 1], float(c.windowEnd - 1)) << c.name;
        EXPECT_EQ(window[0], float(c.windowEnd - kWindow)) << c.name;
    }
}

TEST(SampleHistoryTest, BlockLongerThanTheHistoryShowsOnlySamplesItStillHolds)
{
    SampleHistory history;
    const size_t block = SampleHistory::kSize + 1000;
    std::vector<float> stereo(block * 2);
    for (size_t i = 0; i < block; ++i)
        stereo[i * 2] = stereo[i * 2 + 1] = float(i);
    history.push(stereo.data(), block, 0);
    float window[512];
    history.last(window, 512, 0);  // just rendered: the window would start before the history
    EXPECT_EQ(window[0], float(block - SampleHistory::kSize));
    EXPECT_EQ(window[511], float(block - SampleHistory::kSize + 511));
}

TEST(SampleHistoryTest, ShortHistoryPadsTheWindowWithSilenceInFront)
{
    SampleHistory history;
    std::vector<float> stereo(100 * 2, 1.0f);
    history.push(stereo.data(), 100, 0);
    float window[512];
    history.last(window, 512, 1'000'000'000);
    EXPECT_EQ(window[0], 0.0f);
    EXPECT_EQ(window[411], 0.0f);
    EXPECT_EQ(window[412], 1.0f);
    EXPECT_EQ(window[511], 1.0f);
}

}  // namespace
