#pragma once
// Asynchronous HTTP GET on libcurl, into memory (lists) or into a file (downloads). The transfer
// never blocks the main thread and never runs a nested event loop.
//
// Contract (every member function is for the main thread, unless said otherwise):
//  - getAsync() returns at once; the transfer runs on a worker thread of this client, and its
//    progress events and then done(reply) are delivered on the main thread as queued events,
//    after the caller has returned. A client carries one transfer at a time: getAsync() on a
//    client already transferring returns false and raises nothing. done() may start the next
//    transfer on the same client, or destroy the client.
//  - cancel() takes effect at once: no event of that transfer runs after it, connected() is
//    false, and the worker aborts within one slice (kSliceMs). Destroying the client cancels
//    and joins its worker, so no callback ever runs after the client is gone.
//  - disconnect() (any thread) aborts a transfer under way within one slice; it then fails with
//    Error::Disconnected and its events still come (work-end, done).
//  - Only http and https addresses are requested (https peers are verified against the system
//    store); redirects are not followed (a 3xx is a failure), a status other than 2xx is a
//    failure, no proxy is used, and each transfer uses a connection of its own. Characters that
//    may not stand in an address as they are (blanks, accented letters) are percent-encoded;
//    characters already valid, "%XX" escapes included, go as they are.
//  - getToFileAsync() is getAsync() with the body written, as it arrives, to a temporary file
//    beside `target` (temp_files.h: unnamed where the file system allows it, else under the
//    player's own pattern, which a start sweeps), which replaces `target` once the whole body is
//    in (before done() runs).
//    A transfer that fails for any reason (the file not writable, a full disk, a cancel
//    included) leaves nothing behind, and an existing `target` as it was. Its reply has no body.
//  - Progress: onWorkBegin(size announced by Content-Length, or 0) once the reply headers are
//    in; onWork(bytes of body so far) as data arrives (coalesced: the latest count); onWorkEnd()
//    when a transfer that began ends, also in failure, right before done(). A request that fails
//    before a reply arrives raises none of them. connected() is true from getAsync() until
//    done() runs (or cancel()).
//  - A server that does not connect within connectTimeoutMs, or sends nothing for readTimeoutMs
//    (headers or body), fails the request with Error::TimedOut; so does one that sends fewer
//    than lowSpeedBytesPerSecond on average over lowSpeedWindowSeconds, or a transfer that is
//    not complete after wholeTransferMs (defaults below; 0 switches a limit off).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

struct HttpReply {
    enum class Error { None, BadUrl, Busy, Network, TimedOut, Status, Disconnected, TooLarge, Write };
    Error error = Error::None;
    bool begun = false;         // the reply's headers arrived (work-begin was raised)
    int status = 0;             // HTTP status when a reply arrived, else 0
    QByteArray body;            // the whole body; empty on failure and for a file download
    QByteArray contentType;     // media type, lower case, without parameters
    QByteArray charset;         // charset parameter of Content-Type as sent, or empty
    QString message;            // English description of the failure

    bool ok() const { return error == Error::None; }
    // The body decoded with the declared charset (UTF-8 when none); nullopt when the charset is
    // unknown or the reply failed.
    std::optional<QString> text() const;
};

class HttpClient {
public:
    static constexpr int kSliceMs = 25;   // the worker checks for an abort this often
    static constexpr int kDefaultConnectTimeoutMs = 10'000;
    static constexpr int kDefaultReadTimeoutMs = 30'000;
    static constexpr qint64 kMaxBodyBytes = qint64(1) << 30;
    // A trickling server must not hold a transfer for ever, but a station's slow link (even
    // 64 kbit/s, 8 000 bytes/s) must pass: below 256 bytes/s over a whole minute is dropped,
    // and no transfer runs longer than 30 minutes (a 10 MB file at 64 kbit/s takes ~21).
    static constexpr int kDefaultLowSpeedBytesPerSecond = 256;
    static constexpr int kDefaultLowSpeedWindowSeconds = 60;
    static constexpr int kDefaultWholeTransferMs = 30 * 60 * 1000;
    static const QByteArray kDefaultUserAgent;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Request headers sent with every get(); a header set twice keeps the last value.
    void setHeader(const QByteArray& name, const QByteArray& value);
    void setUserAgent(const QByteArray& agent) { setHeader("User-Agent", agent); }
    void setTimeouts(int connectMs, int readMs);
    void setSpeedLimits(int lowSpeedBytesPerSecond, int lowSpeedWindowSeconds, int wholeTransferMs);
    // Cookies set by replies are kept for this client's later requests (once on, stays on).
    void setCookiesEnabled(bool on) { cookies_ = cookies_ || on; }

    // A file download's bounds: more than maxBytes of body, or a write that would leave less than
    // freeSpaceReserve free on the target's disk, fails it with Error::TooLarge. A length the
    // server announces past them fails it before any byte is written.
    struct FileBounds {
        qint64 maxBytes = kMaxBodyBytes;
        quint64 freeSpaceReserve = 0;
    };

    // False, and no event, when a transfer is already under way on this client.
    bool getAsync(const QString& url, std::function<void(const HttpReply&)> done);
    bool getToFileAsync(const QString& url, const QString& target, std::function<void(const HttpReply&)> done);
    bool getToFileAsync(const QString& url, const QString& target, std::function<void(const HttpReply&)> done,
                        const FileBounds& bounds);
    // Ends an asynchronous transfer silently (no further event); connected() is false at once.
    void cancel();
    void disconnect();
    bool connected() const { return connected_.load(); }

    std::function<void(qint64 workCountMax)> onWorkBegin;
    std::function<void(qint64 workCount)> onWork;
    std::function<void()> onWorkEnd;

    // The address as it goes on the wire; empty when it is not a valid http/https address.
    static QByteArray encodeUrl(const QString& url);

private:
    struct Transfer;
    // What one transfer needs, copied at its start so the worker shares nothing with setters.
    struct Config {
        QList<QPair<QByteArray, QByteArray>> headers;
        int connectMs, readMs, lowSpeedBytesPerSecond, lowSpeedWindowSeconds, wholeTransferMs;
        bool cookies;
        FileBounds fileBounds;
    };
    struct Hooks {
        std::function<void(qint64)> begin;
        std::function<void(qint64)> work;
    };
    // Shared by a worker and the events it posts; live is cleared (main thread) by cancel and by
    // the delivery of done.
    struct AsyncState {
        std::atomic<bool> live{true};
        std::atomic<qint64> count{0};
        std::atomic<bool> workPosted{false};
    };
    Config config() const;
    bool start(const QString& url, const QString& target, std::function<void(const HttpReply&)> done,
               const FileBounds& bounds);
    // Runs one transfer on the worker thread; uses easy_, cookieEngine_ and abort_. The body goes
    // to `target` when it is not empty.
    HttpReply perform(const Config& cfg, const QByteArray& wire, const QString& target, const Hooks& hooks);
    // Its steps: the request's options; the transfer to its end, raising progress; the reply.
    bool configure(Transfer& t, const Config& cfg, const QByteArray& wire);
    void drive(Transfer& t, void* multi, int readMs, const Hooks& hooks);
    HttpReply outcome(Transfer& t) const;
    void joinWorker();

    // Main thread only.
    QList<QPair<QByteArray, QByteArray>> headers_;
    int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
    int readTimeoutMs_ = kDefaultReadTimeoutMs;
    int lowSpeedBytesPerSecond_ = kDefaultLowSpeedBytesPerSecond;
    int lowSpeedWindowSeconds_ = kDefaultLowSpeedWindowSeconds;
    int wholeTransferMs_ = kDefaultWholeTransferMs;
    bool cookies_ = false;
    std::shared_ptr<AsyncState> async_;
    std::function<void(const HttpReply&)> done_;
    // Used by the worker of the one transfer under way.
    bool cookieEngine_ = false;
    struct EasyDeleter { void operator()(void* easy) const; };
    std::unique_ptr<void, EasyDeleter> easy_;   // kept between requests for its cookies
    std::atomic<bool> connected_{false};
    std::atomic<bool> abort_{false};
    std::thread worker_;
};
