/*
 * Runs one libcurl transfer on a thread that the constructor starts. The write callback creates
 * the ByteBuffer on the first body bytes, which wakes waitReady(), and appends every chunk to it.
 * It also feeds the AudioWatch and hands data to the download callback once arm() has opened the
 * gate; up to kEarlyLimit bytes received before then are kept. transfer() drives a multi handle in
 * short polls, so abort() and the watch's verdict are checked between waits. run() finishes the
 * buffer, waits for the gate to leave Pending, flushes the kept data and reports the end as a
 * null, zero-length call.
 */
#include "download.h"

#include "channel.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace audio {

namespace {

// Deleters that let unique_ptr release the easy and multi handles through libcurl's own cleanup
// calls.
struct CurlCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiCleanup {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// How often the transfer looks at its bounds while it waits for data.
constexpr int kWatchMs = 100;
// Folds libcurl results into the library's Error codes. Codes not listed, HTTP errors from
// FAILONERROR among them, become FileOpen. An abort that transfer() reports as ABORTED_BY_CALLBACK
// also reads as Timeout.
Error mapCurlError(CURLcode code)
{
    switch (code) {
    case CURLE_OK: return Error::Ok;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return Error::Ssl;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:
        return Error::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Error::NoNet;
    case CURLE_OUT_OF_MEMORY: return Error::Memory;
    default: return Error::FileOpen;
    }
}

}  // namespace

// watch_ is built from settings_, which is declared before it and is therefore already set.
Download::Download(std::string url, Settings settings, DownloadCallback onData)
    : url_(std::move(url)), settings_(settings), onData_(std::move(onData)),
      watch_(settings_.readTimeoutMs, nowNs(), settings_.starvedLimitMs)
{
    // Started in the body, after every member initializer has run, because run() and the curl
    // callbacks use all of them.
    thread_ = std::thread([this] { run(); });
}

Download::~Download()
{
    // Aborting first makes a stalled transfer, or run() waiting for the gate, return, so the join
    // below can finish.
    abort();
    if (thread_.joinable())
        thread_.join();
}

curl_socket_t Download::onOpenSocket(void* self, curlsocktype, curl_sockaddr* address)
{
    auto* d = static_cast<Download*>(self);
    // Checking abort_ under the same lock that abort() takes means no socket escapes the shutdown.
    // Either abort() sees socket_ recorded here, or this call already sees the flag and refuses to
    // connect.
    std::lock_guard lock(d->socketMutex_);
    if (d->abort_.load())
        return CURL_SOCKET_BAD;
    // SOCK_CLOEXEC keeps the descriptor out of any program started by exec.
    const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    d->socket_ = s;
    return s;
}

int Download::onCloseSocket(void* self, curl_socket_t socket)
{
    auto* d = static_cast<Download*>(self);
    std::lock_guard lock(d->socketMutex_);
    // Clears socket_ only for the socket it records, so closing an older connection does not
    // forget the current one. Holding the lock keeps abort() from shutting down a descriptor
    // number after close may have reused it.
    if (d->socket_ == socket)
        d->socket_ = CURL_SOCKET_BAD;
    return ::close(socket);
}

void Download::abort()
{
    // Steps run in order: set the flag, break the socket's wait, wake waiters on readyCv_, and
    // finally abort the buffer so a reader blocked on it returns.
    abort_.store(true);
    {
        // Wakes a transfer waiting on a server that says nothing; curl then ends it.
        std::lock_guard lock(socketMutex_);
        if (socket_ != CURL_SOCKET_BAD)
            ::shutdown(socket_, SHUT_RDWR);
    }
    {
        std::lock_guard lock(mutex_);
        // Notifying under mutex_ ensures a waiter between testing its predicate and sleeping
        // cannot miss the wake-up.
        readyCv_.notify_all();
    }
    // The buffer is looked up under mutex_ but aborted outside it. If it does not exist yet,
    // becomeReady() sees abort_ and aborts it itself.
    if (ByteBuffer* b = [&] {
            std::lock_guard lock(mutex_);
            return ready_ ? buffer_.get() : nullptr;
        }())
        b->abort();
}

void Download::arm()
{
    std::lock_guard lock(mutex_);
    Gate expected = Gate::Pending;
    // Only Pending becomes Armed, so an arm() after disableCallbacks() leaves the gate Closed. The
    // notify releases run() waiting to send the end report.
    gate_.compare_exchange_strong(expected, Gate::Armed);
    readyCv_.notify_all();
}

void Download::disableCallbacks()
{
    std::lock_guard lock(mutex_);
    // Closes from any state; waitEnded() and run()'s end wait both stop waiting on it.
    gate_.store(Gate::Closed);
    readyCv_.notify_all();
}

bool Download::waitReady()
{
    std::unique_lock lock(mutex_);
    readyCv_.wait(lock, [&] { return ready_ || failed_ || abort_.load(); });
    return ready_;
}

Error Download::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

std::string Download::contentType() const { return contentType_; }
int64_t Download::contentLength() const { return contentLength_; }
int Download::icyBitrateKbps() const { return headers_.icyBitrateKbps; }

// Download thread only: called from the first onWrite() or from run() for an empty body. Its
// abort_ check under mutex_ pairs with abort()'s ready_ check, so one of the two always aborts a
// new buffer.
void Download::becomeReady()
{
    if (buffer_)
        return;
    buffer_ = std::make_unique<ByteBuffer>(settings_.initialBufferBytes, settings_.maxBufferBytes);
    std::lock_guard lock(mutex_);
    ready_ = true;
    if (abort_.load())
        buffer_->abort();
    readyCv_.notify_all();
}

size_t Download::onHeader(char* data, size_t size, size_t n, void* self)
{
    auto* d = static_cast<Download*>(self);
    // A redirect's headers do not describe the stream that follows.
    if (size * n >= 5 && std::string_view(data, 5) == "HTTP/")
        d->headers_ = {};
    // Headers accumulate in headers_ line by line. Returning the full size tells curl the line was
    // taken; any other count ends the transfer.
    readHeaderLine(std::string_view(data, size * n), d->headers_);
    return size * n;
}

size_t Download::onWrite(char* data, size_t size, size_t n, void* self)
{
    auto* d = static_cast<Download*>(self);
    const size_t bytes = size * n;
    // Type and length are read once, on the first chunk and before ready_ is set, so callers see
    // them fixed after waitReady().
    if (!d->buffer_) {
        char* type = nullptr;
        if (curl_easy_getinfo(d->curl_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            d->contentType_ = mediaType(type);
        curl_off_t length = -1;
        if (curl_easy_getinfo(d->curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            d->contentLength_ = length;
        d->becomeReady();
    }
    // A short return count makes curl fail the transfer with a write error.
    if (!d->buffer_->write(reinterpret_cast<const uint8_t*>(data), bytes))
        return 0;  // aborted: curl ends the transfer
    d->watch_.newAudio(nowNs());
    if (!d->onData_)
        return bytes;
    // For example, with 900 KiB already kept, a 200 KiB chunk is left out of the early copy. It
    // stays in the buffer but is never reported. Once the gate has left Pending, report() itself
    // drops data when the gate is Closed.
    if (d->gate_.load() == Gate::Pending) {  // kept for the report once the stream exists
        if (d->early_.size() + bytes <= kEarlyLimit)
            d->early_.insert(d->early_.end(), data, data + bytes);
        return bytes;
    }
    d->flushEarly();
    d->report(data, uint32_t(bytes));
    return bytes;
}

void Download::reportPlayback(size_t frames)
{
    watch_.played(frames, nowNs());
}

int64_t Download::dryMs() const
{
    return watch_.dryMs(nowNs());
}

// Uses a multi handle instead of a blocking easy transfer, so the loop can look at abort_ and the
// watch at least every kWatchMs.
CURLcode Download::transfer(CURL* easy)
{
    std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode res = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            res = CURLE_FAILED_INIT;
            break;
        }
        // The transfer is over: its DONE message holds the result. Without one, res stays
        // CURLE_OK.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi.get(), &left))
                if (m->msg == CURLMSG_DONE && m->easy_handle == easy)
                    res = m->data.result;
            break;
        }
        if (abort_.load()) {
            res = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Both a starved playing stream and silence before first play end the transfer. starved_
        // tells them apart.
        if (const AudioWatch::Verdict v = watch_.verdict(nowNs()); v != AudioWatch::Verdict::Alive) {
            starved_.store(v == AudioWatch::Verdict::Starved);
            timedOut_.store(true);  // a stalled stream counts as ended
            res = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // Returns at the first socket activity or after kWatchMs; a socket shut down by abort()
        // counts as activity.
        curl_multi_poll(multi.get(), nullptr, 0, kWatchMs, nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy);
    return res;
}

void Download::run()
{
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    CURLcode res = CURLE_FAILED_INIT;
    if (curl) {
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        // The connect time-out reuses the read time-out.
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(settings_.readTimeoutMs));
        curl_easy_setopt(c, CURLOPT_USERAGENT, "ZorvoStreamingPlayer/1.0");
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 16384L);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Download::onHeader);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Download::onWrite);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Download::onOpenSocket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &Download::onCloseSocket);
        curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
        // Set before the transfer starts, since onWrite() queries it for type and length.
        curl_ = c;
        res = transfer(c);
    }
    const bool hadData = buffer_ != nullptr;
    if (!hadData && res == CURLE_OK)
        becomeReady();  // an empty body: the decoder will find no audio
    // Failed before any body: waitReady() returns false with the mapped error. ended_ is set
    // because no end report will follow.
    if (!hadData && res != CURLE_OK) {
        std::lock_guard lock(mutex_);
        failed_ = true;
        error_ = timedOut_.load() ? Error::Timeout : mapCurlError(res);
        ended_ = true;
        readyCv_.notify_all();
        return;  // no stream was made from this download: nothing to report
    }
    // Reached only with a buffer, one from data or one made for an empty body.
    buffer_->finish();
    // The end report waits until the owner has decided about callbacks.
    {
        std::unique_lock lock(mutex_);
        readyCv_.wait(lock, [&] { return gate_.load() != Gate::Pending || abort_.load(); });
    }
    // Without a callback there is nothing to flush or report; ended_ is still set below.
    if (onData_) {
        flushEarly();
        report(nullptr, 0);
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    readyCv_.notify_all();
}

void Download::waitEnded()
{
    std::unique_lock lock(mutex_);
    // Also returns on a Closed gate, since run() then skips the end report.
    readyCv_.wait(lock, [&] { return ended_ || gate_.load() == Gate::Closed; });
}

void Download::report(const void* data, uint32_t length)
{
    // Held while the callback runs, so quiesce() can wait for it; tested under it, so a closed
    // gate is never passed.
    std::lock_guard lock(callbackMutex_);
    // Null data with length 0 is the end report from run().
    if (gate_.load() == Gate::Armed)
        onData_(data, length);
}

void Download::quiesce()
{
    // The download thread already holds callbackMutex_ inside report(), and locking a std::mutex
    // again would deadlock.
    if (std::this_thread::get_id() == thread_.get_id())
        return;  // from inside our own callback
    // Taking and releasing the lock waits out any callback that is running.
    std::lock_guard lock(callbackMutex_);
}

void Download::flushEarly()
{
    if (early_.empty())
        return;
    // Taking early_ empty before reporting means a second flush finds nothing. Its size fits
    // uint32_t because it is bounded by kEarlyLimit.
    const std::vector<char> data = std::exchange(early_, {});
    report(data.data(), uint32_t(data.size()));
}

}  // namespace audio
