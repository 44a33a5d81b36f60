#pragma once
// HTTP GET into memory on libcurl: asynchronous (getAsync) or blocking (get).
//
// Contract:
//  - getAsync() (main thread) returns at once; the transfer runs on a worker thread of this
//    client, and its progress events and then done(reply) are delivered on the main thread as
//    queued events, after the caller has returned. cancel() (main thread) takes effect at once:
//    no event of that transfer runs after it, and the worker aborts within one slice
//    (kAntiFreezeSliceMs). Destroying the client cancels and joins its worker. done() may start
//    the next transfer on the same client, or destroy the client.
//  - get() blocks its caller until the transfer ends and returns the whole body. Only http and https addresses are requested (https peers are verified
//    against the system store); redirects are not followed (a 3xx is a failure), a status other
//    than 2xx is a failure, no proxy is used, and each transfer uses a connection of its own.
//  - Characters that may not stand in an address as they are (blanks, accented letters) are
//    percent-encoded; characters already valid, "%XX" escapes included, go as they are.
//  - While anti-freeze is active (process-wide) and get() runs on the main thread, pending
//    events are processed every kAntiFreezeSliceMs while the transfer proceeds. Handlers run
//    then may call disconnect() on any client and may run get() on another client; get() on a
//    client that is already transferring fails at once with Error::Busy. A client must not be
//    destroyed while its get() runs (use deleteLater for owners).
//  - Progress callbacks run on the caller's thread inside get(), never inside libcurl:
//    onWorkBegin(size announced by Content-Length, or 0) once the reply headers are in;
//    onWork(bytes of body so far) as data arrives; onWorkEnd() when a transfer that began ends,
//    also in failure. A request that fails before a reply arrives raises none of them.
//  - disconnect() may be called from any thread; it aborts a transfer under way within one
//    slice (kAntiFreezeSliceMs), which then fails with Error::Disconnected. connected() is true exactly while a transfer is under way.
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
    enum class Error { None, BadUrl, Busy, Network, TimedOut, Status, Disconnected, TooLarge };
    Error error = Error::None;
    bool begun = false;         // the reply's headers arrived (work-begin was raised)
    int status = 0;             // HTTP status when a reply arrived, else 0
    QByteArray body;            // the whole body; empty on failure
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
    static constexpr int kAntiFreezeSliceMs = 25;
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

    HttpReply get(const QString& url);
    // False, and no event, when a transfer is already under way on this client.
    bool getAsync(const QString& url, std::function<void(const HttpReply&)> done);
    // Ends an asynchronous transfer silently (no further event); connected() is false at once.
    void cancel();
    void disconnect();
    bool connected() const { return connected_.load(); }

    std::function<void(qint64 workCountMax)> onWorkBegin;
    std::function<void(qint64 workCount)> onWork;
    std::function<void()> onWorkEnd;

    // Process-wide anti-freeze switch (main thread).
    static void setAntiFreezeActive(bool on);
    static bool antiFreezeActive();

    // Switches the anti-freeze on for a scope and puts back what was there before, so a transfer
    // pass that runs inside another (through the message loop) does not freeze the outer one.
    class AntiFreezeScope {
    public:
        AntiFreezeScope() : before_(antiFreezeActive()) { setAntiFreezeActive(true); }
        ~AntiFreezeScope() { setAntiFreezeActive(before_); }
        AntiFreezeScope(const AntiFreezeScope&) = delete;
        AntiFreezeScope& operator=(const AntiFreezeScope&) = delete;

    private:
        bool before_;
    };

    // The address as it goes on the wire; empty when it is not a valid http/https address.
    static QByteArray encodeUrl(const QString& url);

private:
    struct Transfer;
    // What one transfer needs, copied at its start so the worker shares nothing with setters.
    struct Config {
        QList<QPair<QByteArray, QByteArray>> headers;
        int connectMs, readMs, lowSpeedBytesPerSecond, lowSpeedWindowSeconds, wholeTransferMs;
        bool cookies;
    };
    struct Hooks {
        std::function<void(qint64)> begin;
        std::function<void(qint64)> work;
        std::function<void()> slice;   // after each wait of one slice
    };
    // Shared by a worker and the events it posts; live is cleared (main thread) by cancel and by
    // the delivery of done.
    struct AsyncState {
        std::atomic<bool> live{true};
        std::atomic<qint64> count{0};
        std::atomic<bool> workPosted{false};
    };
    Config config() const;
    // Runs one transfer on the calling thread; uses easy_, cookieEngine_ and abort_.
    HttpReply perform(const Config& cfg, const QByteArray& wire, const Hooks& hooks);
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
    // Used by the one transfer under way (its worker, or get()'s caller).
    bool cookieEngine_ = false;
    struct EasyDeleter { void operator()(void* easy) const; };
    std::unique_ptr<void, EasyDeleter> easy_;   // kept between requests for its cookies
    std::atomic<bool> connected_{false};
    std::atomic<bool> abort_{false};
    std::thread worker_;
};
