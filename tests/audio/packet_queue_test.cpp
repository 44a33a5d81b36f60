// The read-ahead queue of HLS and MMS streams: whatever packets a server's data makes, what waits
// in it stays within its bounds, and its measure says how much audio was read and taken.
#include "packet_queue.h"

#include <gtest/gtest.h>

using namespace audio;

namespace {

// Fills and drains PacketQueue objects with packets of a chosen payload size and duration.
// pushPacket gives a packet a payload only when size is above zero, so empty packets weigh on the
// queue through its per-packet overhead alone. The tests push until waitForRoom(0) refuses, then
// pop, and check that readMs and takenMs add up the durations pushed and popped, that finish keeps
// what was read, and that close drops it.
void pushPacket(PacketQueue& q, int size, int64_t durationUs)
{
    ff::PacketPtr pkt(av_packet_alloc());
    ASSERT_TRUE(pkt);
    if (size > 0) {
        ASSERT_EQ(av_new_packet(pkt.get(), size), 0);
    }
    q.push(pkt.get(), durationUs);
}

TEST(PacketQueue, FillsUpToItsBoundWhateverThePacketsAre)
{
    struct Case {
        const char* name;
        int size;
        int64_t durationUs;
        size_t mostPackets;  // it is full after at most this many
    };
    // Each bound is the count that overruns one limit, plus one; for 64 KiB packets that is
    // kMaxBytes / 65536 + 1.
    const Case cases[] = {
        {"big packets that last nothing", 64 * 1024, 0, PacketQueue::kMaxBytes / (64 * 1024) + 1},
        {"empty packets that last nothing", 0, 0, PacketQueue::kMaxBytes / PacketQueue::kPacketOverhead + 1},
        {"small packets of long audio", 16, 1'000'000, size_t(PacketQueue::kMaxAheadUs / 1'000'000) + 1},
    };
    for (const Case& c : cases) {
        PacketQueue q;
        size_t pushed = 0;
        // The count check stops a queue that never fills one push past its bound, so the loop
        // cannot run forever.
        while (q.waitForRoom(0) && pushed <= c.mostPackets) {
            pushPacket(q, c.size, c.durationUs);
            ++pushed;
        }
        EXPECT_FALSE(q.waitForRoom(0)) << c.name << ": still room after " << pushed;
        EXPECT_LE(pushed, c.mostPackets) << c.name;
        ff::PacketPtr out(av_packet_alloc());
        ASSERT_TRUE(q.pop(out.get()));
        EXPECT_EQ(out->size, c.size) << c.name;
        // Pops only until room returns, so what still waits sits at the bound, where the
        // read-ahead span must fit kMaxAheadUs.
        while (!q.waitForRoom(0))
            ASSERT_TRUE(q.pop(out.get())) << c.name;
        EXPECT_LE(q.readMs() - q.takenMs(), PacketQueue::kMaxAheadUs / 1000) << c.name;
    }
}

TEST(PacketQueue, MeasuresTheAudioReadAndTakenAndEndsAsTold)
{
    PacketQueue q;
    for (int i = 0; i < 4; ++i)
        pushPacket(q, 100, 500'000);
    // Four packets of 500000 us make 2000 ms read; one pop makes 500 ms taken.
    EXPECT_EQ(q.readMs(), 2000);
    EXPECT_EQ(q.takenMs(), 0);
    ff::PacketPtr out(av_packet_alloc());
    ASSERT_TRUE(q.pop(out.get()));
    EXPECT_EQ(q.takenMs(), 500);

    q.finish();
    EXPECT_TRUE(q.finished());
    int left = 0;
    while (q.pop(out.get()))
        ++left;
    EXPECT_EQ(left, 3) << "what was read plays out after the end";

    PacketQueue closed;
    pushPacket(closed, 100, 500'000);
    closed.close();
    EXPECT_FALSE(closed.pop(out.get())) << "a closed queue gives nothing more";
    // A closed queue answers true at once instead of waiting out the 1000 ms.
    EXPECT_TRUE(closed.waitForRoom(1000)) << "and keeps nobody waiting";
}

}  // namespace
