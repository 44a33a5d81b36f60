#pragma once
// Blocking HTTP GET into memory on libcurl.
//
// Contract:
//  - get() blocks its caller until the transfer ends and returns the whole body; it is meant for
//    the main thread. Only http and https addresses are requested (https peers are verified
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
//    (headers or body), fails the request with Error::TimedOut.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct HttpReply {
    enum class Error { None, BadUrl, Busy, Network, TimedOut, Status, Disconnected, TooLarge };
    Error error = Error::None;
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
    static const QByteArray kDefaultUserAgent;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Request headers sent with every get(); a header set twice keeps the last value.
    void setHeader(const QByteArray& name, const QByteArray& value);
    void setUserAgent(const QByteArray& agent) { setHeader("User-Agent", agent); }
    void setTimeouts(int connectMs, int readMs);
    // Cookies set by replies are kept for this client's later requests (once on, stays on).
    void setCookiesEnabled(bool on) { cookies_ = cookies_ || on; }

    HttpReply get(const QString& url);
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
    QList<QPair<QByteArray, QByteArray>> headers_;
    int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
    int readTimeoutMs_ = kDefaultReadTimeoutMs;
    bool cookies_ = false;
    bool cookieEngine_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<bool> abort_{false};
    struct EasyDeleter { void operator()(void* easy) const; };
    std::unique_ptr<void, EasyDeleter> easy_;   // kept between requests for its cookies
};
