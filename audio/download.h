#pragma once
// One network download on its own thread (libcurl): fills a bounded ByteBuffer and reports data
// to the download callback as it arrives, then once with length 0 when the transfer ends: the
// server closed, a transfer error, or the stream is lost. Lost means: until the stream first
// plays, nothing received for the read time-out; once it plays, nothing to play for
// kStarvedLimitMs, whether no bytes came or the bytes that came gave no audio.
//
// Threads: constructed and destroyed by the engine; the callback runs on the download thread
// with no engine lock held. After disableCallbacks() returns, no new callback starts; after a
// following quiesce() returns, none is running either. reportPlayback() is for the output thread
// and only touches atomics.
#include "audio_library.h"
#include "audio_watch.h"
#include "byte_buffer.h"
#include "stream_headers.h"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audio {

class Download {
public:
    // A stream started once 75 % of its END span is buffered holds some 2.4 s of audio, so a
    // 5 s stall leaves 2.6 s of silence: a loss is called a little later than that, about 3 s
    // after the audio ran dry.
    static constexpr int kStarvedLimitMs = AudioWatch::kLostAfterMs;

    struct Settings {
        int readTimeoutMs = 10000;
        int starvedLimitMs = kStarvedLimitMs;
        // The buffer starts small and grows as data comes, up to the ceiling: what a stream may
        // hold in memory, whatever its server announces.
        size_t initialBufferBytes = 64 * 1024;
        size_t maxBufferBytes = 2u << 20;
    };
    Download(std::string url, Settings settings, DownloadCallback onData);
    ~Download();  // aborts and joins
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // Blocks until the first bytes arrived or the transfer ended; false when nothing came.
    bool waitReady();
    Error error() const;              // after waitReady() failed
    std::string contentType() const;  // lower case, no parameters; after waitReady()
    int64_t contentLength() const;    // -1 when the server gives none; after waitReady()
    int icyBitrateKbps() const;       // the server's believable "icy-br", else 0; after waitReady()
    ByteBuffer& buffer() { return *buffer_; }  // after waitReady() succeeded

    void abort();
    // Output thread, at each block the stream's reader is asked for: the frames it had to play.
    void reportPlayback(size_t frames);
    // True once the transfer has ended because the playing stream had nothing to play for too
    // long: what the reader still holds is not worth playing seconds late. Any thread.
    bool starved() const { return starved_.load(); }
    // Any thread: ms since the playing stream last had something to play; 0 while it has.
    int64_t dryMs() const;
    // Blocks until the end has been reported, or callbacks were closed.
    void waitEnded();
    // The owner decides once whether callbacks are made: arm() when the stream exists, then
    // disableCallbacks() at its release; disableCallbacks() alone when creation failed. Data
    // that arrives before the decision is not reported; the end report waits for it.
    void arm();
    void disableCallbacks();
    // Waits until no callback runs (at once from inside one). Never under a lock that a
    // callback may take.
    void quiesce();

private:
    void run();
    static size_t onWrite(char* data, size_t size, size_t n, void* self);
    static size_t onHeader(char* data, size_t size, size_t n, void* self);
    CURLcode transfer(CURL* easy);
    static curl_socket_t onOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int onCloseSocket(void* self, curl_socket_t socket);
    void becomeReady();
    void flushEarly();  // download thread
    void report(const void* data, uint32_t length);  // download thread

    const std::string url_;
    const Settings settings_;
    DownloadCallback onData_;
    enum class Gate { Pending, Armed, Closed };
    std::atomic<Gate> gate_{Gate::Pending};
    std::atomic<bool> abort_{false};
    std::atomic<bool> timedOut_{false};
    std::atomic<bool> starved_{false};
    // Bytes received (download thread) and what the reader played (output thread).
    AudioWatch watch_;

    // Download thread only until ready_ is set; read-only afterwards.
    void* curl_ = nullptr;
    std::unique_ptr<ByteBuffer> buffer_;
    std::string contentType_;
    int64_t contentLength_ = -1;
    ResponseHeaders headers_;
    // Download thread only: data that came before arm(), reported once armed.
    static constexpr size_t kEarlyLimit = 1u << 20;
    std::vector<char> early_;

    // The transfer's socket, shut down by abort() so that a blocked transfer ends at once.
    std::mutex socketMutex_;
    curl_socket_t socket_ = CURL_SOCKET_BAD;

    std::mutex callbackMutex_;  // held while a callback runs
    mutable std::mutex mutex_;
    std::condition_variable readyCv_;
    // Guarded by mutex_:
    bool ready_ = false;
    bool failed_ = false;
    bool ended_ = false;  // the end has been reported, or will never be
    Error error_ = Error::Ok;

    std::thread thread_;  // last: started after every field is set up
};

}  // namespace audio
