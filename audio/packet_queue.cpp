/*
 * A bounded hand-off of demuxed packets from one reader thread to one decoder, where a single
 * mutex and condition variable carry every change both ways. aheadUs_ and bytes_ measure what
 * waits now and fall on pop() or close(); readUs_ and takenUs_ are running totals that close()
 * leaves as they are.
 */
#include "packet_queue.h"

#include <chrono>

namespace audio {

bool PacketQueue::waitForRoom(int waitMs)
{
    std::unique_lock lock(mutex_);
    // A timeout is no failure by itself: the result is checked again, so room freed at the
    // deadline still counts.
    changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return closed_ || !fullLocked(); });
    return closed_ || !fullLocked();
}

void PacketQueue::push(AVPacket* pkt, int64_t durationUs)
{
    ff::PacketPtr item(av_packet_alloc());
    if (!item) {
        av_packet_unref(pkt);
        return;
    }
    av_packet_move_ref(item.get(), pkt);
    const size_t size = size_t(item->size) + kPacketOverhead;
    std::lock_guard lock(mutex_);
    // A closed queue drops the packet here, freed when item goes out of scope and never counted.
    if (closed_)
        return;
    aheadUs_ += durationUs;
    bytes_ += size;
    readUs_ += durationUs;
    items_.push_back({std::move(item), durationUs});
    changed_.notify_all();
}

void PacketQueue::finish()
{
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

void PacketQueue::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
    aheadUs_ = 0;
    bytes_ = 0;
    changed_.notify_all();
}

bool PacketQueue::pop(AVPacket* pkt)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || finished_ || !items_.empty(); });
    // A finished queue still hands out what it holds: the end comes only once items_ is drained.
    if (closed_ || items_.empty())
        return false;
    Item item = std::move(items_.front());
    items_.pop_front();
    aheadUs_ -= item.durationUs;
    bytes_ -= size_t(item.packet->size) + kPacketOverhead;
    takenUs_ += item.durationUs;
    // Wakes a reader blocked in waitForRoom() now that room may be free.
    changed_.notify_all();
    lock.unlock();
    av_packet_unref(pkt);  // what it held before is let go, not overwritten
    av_packet_move_ref(pkt, item.packet.get());
    return true;
}

int64_t PacketQueue::readMs() const
{
    std::lock_guard lock(mutex_);
    return readUs_ / 1000;
}

int64_t PacketQueue::takenMs() const
{
    std::lock_guard lock(mutex_);
    return takenUs_ / 1000;
}

bool PacketQueue::finished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

}  // namespace audio
