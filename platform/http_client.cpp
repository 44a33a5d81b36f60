/*
 * Runs HTTP GET transfers through libcurl on a worker thread, one at a time per client. start()
 * encodes the URL, copies the configuration and spawns a thread that calls perform(). perform()
 * sets up a Transfer on the reused easy handle, drive() steps it through a fresh multi handle in
 * slices, and outcome() turns it into an HttpReply. libcurl's callbacks only record into the
 * Transfer. Progress and completion are posted to the main thread, where the shared AsyncState's
 * live flag decides whether they are still delivered. cancel() and disconnect() set abort_, which
 * both the callbacks and the loop poll. A download goes to a TempFile that is committed only on
 * success.
 */
#include "http_client.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QUrl>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sys/statvfs.h>

#include "temp_files.h"

using Clock = std::chrono::steady_clock;

// Sent as the User-Agent header unless setHeader() replaces it.
const QByteArray HttpClient::kDefaultUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

namespace {

// call_once makes curl_global_init run once per process, however many clients are built and on
// whichever thread.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Deleters, so header lists and multi handles are freed on every early return.
struct SlistFree { void operator()(curl_slist* l) const { curl_slist_free_all(l); } };
struct MultiFree { void operator()(CURLM* m) const { curl_multi_cleanup(m); } };
using Slist = std::unique_ptr<curl_slist, SlistFree>;
using Multi = std::unique_ptr<CURLM, MultiFree>;

// Detaches the easy handle from the multi handle before either goes away.
class Attached {
public:
    // ok_ records whether the add succeeded; only then does the destructor remove the handle. In
    // perform() it is declared after the multi handle, so it is destroyed first.
    Attached(CURLM* m, CURL* e) : m_(m), e_(e), ok_(curl_multi_add_handle(m, e) == CURLM_OK) {}
    ~Attached() { if (ok_) curl_multi_remove_handle(m_, e_); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    bool ok() const { return ok_; }
private:
    CURLM* m_;
    CURL* e_;
    bool ok_;
};

// A header of text/HTML; Charset="utf-8" gives contentType "text/html" and charset utf-8. The
// first part is trimmed and lowered, the parameter name is compared in lower case, and one pair of
// quotes is stripped. A later charset parameter overrides an earlier one; an empty header leaves
// both empty.
void splitContentType(const QByteArray& header, HttpReply* r)
{
    const QList<QByteArray> parts = header.split(';');
    r->contentType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray p = parts[i].trimmed();
        const qsizetype eq = p.indexOf('=');
        if (eq > 0 && p.left(eq).trimmed().toLower() == "charset") {
            QByteArray v = p.mid(eq + 1).trimmed();
            if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
                v = v.mid(1, v.size() - 2);
            r->charset = v;
        }
    }
}

} // namespace

// State shared with libcurl's callbacks, which only record; events are raised outside them.
struct HttpClient::Transfer {
    // Points at the client's abort_ and is polled from the callbacks on the worker thread.
    const std::atomic<bool>* abort = nullptr;
    CURL* easy = nullptr;
    QByteArray body;
    // A download: written beside its target as it comes (temp_files.h), renamed over it at the
    // end; removed with this object unless committed.
    QString target;
    HttpClient::FileBounds bounds;
    // Bytes written since the last free-space check.
    qint64 sinceSpaceCheck = 0;
    std::unique_ptr<platform::TempFile> file;
    bool writeFailed = false;
    qint64 received = 0;
    QByteArray contentTypeHeader;
    // -1 when no length was sent, or the value was not a non-negative number.
    qint64 contentLength = -1;
    long status = 0;
    // Set only at the blank line that ends a final (200 or above) header block, so interim 1xx
    // replies never start a download.
    bool headersDone = false;
    bool statusRefused = false;
    bool tooLarge = false;
    // Both callbacks update it; drive() measures the read timeout from it, so the wait before the
    // first byte counts too.
    Clock::time_point lastActivity = Clock::now();
    // The request's set-up, kept for the transfer's length.
    Slist headers;
    // libcurl writes a detailed message here, which is appended to a network error.
    char errbuf[CURL_ERROR_SIZE] = {};
    // How it went: set by drive().
    bool begun = false;
    bool timedOut = false;
    CURLcode code = CURLE_OK;

    // libcurl calls this once per header line, status lines included. Returning anything other
    // than len, here 0, makes libcurl end the transfer with an error. For example,
    // "Content-Length: 1234" sets 1234, while "Content-Length: -5" or a non-number sets -1.
    static size_t onHeader(char* data, size_t size, size_t n, void* self)
    {
        auto* t = static_cast<Transfer*>(self);
        const size_t len = size * n;
        t->lastActivity = Clock::now();
        if (t->abort->load())
            return 0;
        const QByteArray line = QByteArray(data, qsizetype(len)).trimmed();
        if (line.startsWith("HTTP/")) {   // a new reply (after 1xx) starts over
            t->contentTypeHeader.clear();
            t->contentLength = -1;
            t->headersDone = false;
        } else if (line.isEmpty()) {
            // The status is read at the end of each header block; after a 1xx block it stays below
            // 200, so headersDone stays false.
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
            t->headersDone = t->status >= 200;
        } else {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // colon > 0 keeps a line without a colon, or one that starts with one, from matching a
            // header name.
            if (colon > 0 && name == "content-type") {
                t->contentTypeHeader = value;
            } else if (colon > 0 && name == "content-length") {
                bool ok = false;
                const qint64 v = value.toLongLong(&ok);
                t->contentLength = ok && v >= 0 ? v : -1;
            }
        }
        return len;
    }

    // Checks run in a fixed order: abort, status, the overall size cap, then the download bounds.
    // Only then are the bytes counted and stored. Each refusal sets a flag before returning 0, so
    // outcome() can name the real cause instead of libcurl's generic write error.
    static size_t onBody(char* data, size_t size, size_t n, void* self)
    {
        auto* t = static_cast<Transfer*>(self);
        const size_t len = size * n;
        t->lastActivity = Clock::now();
        if (t->abort->load())
            return 0;
        // An error reply's body is of no use: stop reading it.
        if (t->status < 200 || t->status > 299) {
            // Lets outcome() report the HTTP status even though libcurl saw the transfer fail.
            t->statusRefused = true;
            return 0;
        }
        if (t->received + qint64(len) > kMaxBodyBytes) {
            t->tooLarge = true;
            return 0;
        }
        if (!t->target.isEmpty() && !t->withinBounds(qint64(len))) {
            t->tooLarge = true;
            return 0;
        }
        t->received += qint64(len);
        if (!t->target.isEmpty()) {
            if (!t->openFile() || !t->file->write(data, qint64(len))) {
                t->writeFailed = true;
                return 0;
            }
            return len;
        }
        // One allocation for the announced size, up to a bound a false announcement cannot
        // turn into a huge allocation.
        constexpr qint64 kReserveLimit = qint64(64) << 20;
        // A 200 MB announcement reserves 64 MiB; the rest grows as the bytes arrive.
        if (t->body.isEmpty() && t->contentLength > 0)
            t->body.reserve(qsizetype(std::min(t->contentLength, kReserveLimit)));
        t->body.append(data, qsizetype(len));
        return len;
    }

    // Whether `len` more bytes keep the download within its bounds: the length announced is
    // judged before the first byte, the disk's free space every megabyte.
    bool withinBounds(qint64 len)
    {
        // The announced length counts only before the first byte. With maxBytes at 100 MB and 150
        // MB announced, the first 16 KB chunk tests 0 + 150 MB > 100 MB and is refused at once.
        const qint64 announced = received == 0 && contentLength > 0 ? contentLength : 0;
        if (received + std::max(len, announced) > bounds.maxBytes)
            return false;
        if (bounds.freeSpaceReserve == 0)
            return true;
        sinceSpaceCheck += len;
        // Free space is checked on the first chunk and then each time another MiB has passed since
        // the last check.
        if (received > 0 && sinceSpaceCheck < (qint64(1) << 20))
            return true;
        sinceSpaceCheck = 0;
        if (!openFile())
            return true;   // the write fails on its own
        struct statvfs st {};
        if (::fstatvfs(file->fd(), &st) != 0)
            return true;
        // f_bavail counts the blocks available to unprivileged processes, in units of f_frsize.
        const quint64 freeBytes = quint64(st.f_bavail) * quint64(st.f_frsize);
        // The disk must keep the reserve free after taking the larger of this chunk and the
        // announced length.
        return freeBytes >= bounds.freeSpaceReserve + quint64(std::max(len, announced));
    }

    bool openFile()
    {
        if (file)
            return true;
        // Written straight through: a write the disk refuses fails here, not at the end.
        file = std::make_unique<platform::TempFile>(target);
        return file->open();
    }
};

// Frees the easy handle that the client keeps across transfers.
void HttpClient::EasyDeleter::operator()(void* easy) const
{
    curl_easy_cleanup(static_cast<CURL*>(easy));
}

HttpClient::HttpClient()
{
    globalInit();
    setHeader("User-Agent", kDefaultUserAgent);
}

// cancel() stops delivery of any posted event and sets abort_ for a running worker; the join then
// waits until the worker no longer touches this client.
HttpClient::~HttpClient()
{
    cancel();
    joinWorker();
}

// The name is matched case-insensitively, so each name has one entry in its first place;
// setHeader("user-agent", v) replaces the default. It affects transfers started afterwards, since
// config() copies the list.
void HttpClient::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& h : headers_) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers_.append({name, value});
}

// Stored only; config() passes them to libcurl when the next transfer starts. readMs is the idle
// limit that drive() checks.
void HttpClient::setTimeouts(int connectMs, int readMs)
{
    connectTimeoutMs_ = connectMs;
    readTimeoutMs_ = readMs;
}

// The low-speed values and the whole-transfer limit go to libcurl's matching options; libcurl
// treats 0 as no limit for each.
void HttpClient::setSpeedLimits(int lowSpeedBytesPerSecond, int lowSpeedWindowSeconds, int wholeTransferMs)
{
    lowSpeedBytesPerSecond_ = lowSpeedBytesPerSecond;
    lowSpeedWindowSeconds_ = lowSpeedWindowSeconds;
    wholeTransferMs_ = wholeTransferMs;
}

// Given the path and query "/a b%zz?x=%41", the output is "/a%20b%25zz?x=%41". The space is at or
// below 0x20, "%zz" is not an escape and so becomes %25zz, and "%41" is a valid escape and is
// kept.
QByteArray HttpClient::encodeUrl(const QString& url)
{
    const QUrl u(url.trimmed(), QUrl::TolerantMode);
    const QString scheme = u.scheme().toLower();
    // The empty result for an invalid address, another scheme or no host is what perform() reports
    // as BadUrl.
    if (!u.isValid() || (scheme != u"http" && scheme != u"https") || u.host().isEmpty())
        return {};
    // Scheme and authority as QUrl writes them (an international host becomes punycode); the
    // path and query byte for byte, escaping only what may not stand in an address.
    QByteArray out = u.toEncoded(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                                 | QUrl::StripTrailingSlash);
    const QString t = url.trimmed();
    const qsizetype authority = t.indexOf(QLatin1String("//")) + 2;
    qsizetype restAt = -1;
    // The rest of the address begins at the first '/', '?', '#' or backslash after the authority.
    for (qsizetype i = authority; i < t.size() && restAt < 0; ++i) {
        if (t[i] == u'/' || t[i] == u'?' || t[i] == u'#' || t[i] == u'\\')
            restAt = i;
    }
    // Nothing follows the authority: only scheme and host go out.
    if (restAt < 0)
        return out;
    // As UTF-8 bytes, so each byte of a non-ASCII character is escaped on its own.
    const QByteArray rest = t.mid(restAt).toUtf8();
    static const char hex[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const auto c = static_cast<unsigned char>(rest[i]);
        const bool escapeSequence = c == '%' && i + 2 < rest.size()
            && std::isxdigit(static_cast<unsigned char>(rest[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(rest[i + 2]));
        if (c == '#')
            break;   // a fragment never goes to the server
        // A backslash is escaped as %5C and so stays part of the path.
        if ((c == '%' && !escapeSequence) || c <= 0x20 || c >= 0x7f
            || std::strchr("\"<>\\^`{|}", c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += char(c);
        }
    }
    return out;
}

// Has an effect only while a transfer is up; the worker sees the flag at its next callback or loop
// pass, and the reply ends as Disconnected.
void HttpClient::disconnect()
{
    if (connected_.load())
        abort_.store(true);
}

// A copy taken on the main thread; the worker reads only this copy. fileBounds is filled in by
// start().
HttpClient::Config HttpClient::config() const
{
    return Config{headers_, connectTimeoutMs_, readTimeoutMs_, lowSpeedBytesPerSecond_, lowSpeedWindowSeconds_,
                  wholeTransferMs_, cookies_, FileBounds()};
}

namespace {
// Clears the body, so a failed reply carries no partial data.
void setFailure(HttpReply& r, HttpReply::Error e, const QString& why)
{
    r.error = e;
    r.message = why;
    r.body.clear();
}
}  // namespace

// Runs on the worker thread. The easy handle is made once and reused, so the cookies libcurl
// collected carry over; the multi handle is new for each transfer. t is handed to libcurl by
// address, and attached is destroyed before it, so no callback can reach t after it is gone.
HttpReply HttpClient::perform(const Config& cfg, const QByteArray& wire, const QString& target, const Hooks& hooks)
{
    HttpReply r;
    auto fail = [&r](HttpReply::Error e, const QString& why) {
        setFailure(r, e, why);
        return r;
    };
    if (wire.isEmpty())
        return fail(HttpReply::Error::BadUrl, QStringLiteral("not an http or https address"));
    // Checked before any set-up, so a transfer disconnected while starting never opens a
    // connection.
    if (abort_.load())
        return fail(HttpReply::Error::Disconnected, QStringLiteral("transfer aborted by disconnect"));

    if (!easy_)
        easy_.reset(curl_easy_init());
    Multi multi(curl_multi_init());
    Transfer t;
    t.bounds = cfg.fileBounds;
    t.abort = &abort_;
    t.easy = static_cast<CURL*>(easy_.get());
    t.target = target;
    if (!t.easy || !multi || !configure(t, cfg, wire))
        return fail(HttpReply::Error::Network, QStringLiteral("cannot set up a transfer"));
    Attached attached(multi.get(), t.easy);
    if (!attached.ok())
        return fail(HttpReply::Error::Network, QStringLiteral("cannot set up a transfer"));
    drive(t, multi.get(), cfg.readMs, hooks);
    return outcome(t);
}

bool HttpClient::configure(Transfer& t, const Config& cfg, const QByteArray& wire)
{
    for (const auto& h : cfg.headers) {
        const QByteArray line = h.first + ": " + h.second;
        curl_slist* l = curl_slist_append(t.headers.get(), line.constData());
        if (!l)
            return false;
        // curl_slist_append() returns the same head for a non-empty list. Releasing first stops
        // reset() from freeing the list the new pointer still heads; on failure the old list stays
        // owned.
        t.headers.release();
        t.headers.reset(l);
    }
    CURL* easy = t.easy;
    curl_easy_setopt(easy, CURLOPT_URL, wire.constData());
    // Only http and https, no redirects (a 3xx becomes a status error), and no proxy: an empty
    // string also overrides any proxy set in the environment.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which multithreaded use needs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Each transfer opens its own connection and closes it afterwards.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // Verifies the peer's certificate and that it names the host.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(cfg.connectMs));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, long(cfg.lowSpeedBytesPerSecond));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(cfg.lowSpeedWindowSeconds));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(cfg.wholeTransferMs));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errbuf);
    // Larger reads: fewer wake-ups of the worker for an audio file.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    // The cookie engine is switched on once per handle: libcurl keeps the cookies it collected.
    if (cfg.cookies && !cookieEngine_) {
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        cookieEngine_ = true;
    }
    return true;
}

// Each pass lets libcurl work, raises any progress, and stops on abort, completion or the read
// timeout; otherwise it waits up to kSliceMs for activity. With readMs at 30000, thirty seconds
// without a header or body byte sets timedOut.
void HttpClient::drive(Transfer& t, void* multiHandle, int readMs, const Hooks& hooks)
{
    auto* multi = static_cast<CURLM*>(multiHandle);
    qint64 reported = -1;
    int running = 1;
    // Raised here, outside libcurl; the hooks only post events.
    auto raiseProgress = [&] {
        // begin fires once, after the final headers, with the announced length, or 0 when none was
        // announced.
        if (t.headersDone && !t.begun) {
            t.begun = true;
            if (hooks.begin)
                hooks.begin(t.contentLength > 0 ? t.contentLength : 0);
        }
        // work fires only when the count has changed, and never after an abort.
        if (t.begun && t.received != reported && !abort_.load()) {
            reported = t.received;
            if (hooks.work)
                hooks.work(reported);
        }
    };
    for (;;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            break;
        raiseProgress();
        if (abort_.load() || running == 0)
            break;
        if (Clock::now() - t.lastActivity > std::chrono::milliseconds(readMs)) {
            t.timedOut = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, kSliceMs, nullptr);
    }

    t.code = CURLE_OK;
    // A loop left with the transfer still running (abort, timeout or a multi error) is marked
    // aborted; outcome() checks the abort and timeout flags first.
    if (running != 0) {
        t.code = CURLE_ABORTED_BY_CALLBACK;
    } else {
        int left = 0;
        // Reads the completion message for this handle to get libcurl's own result code.
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == t.easy)
                t.code = m->data.result;
        }
    }
}

// The first matching cause wins: disconnect, timeout, too large, write failure, HTTP status, then
// any other libcurl error. A 404 reaches "HTTP status 404" whether its body made onBody refuse
// (statusRefused) or it had no body and libcurl returned OK; a 301 gets "(redirect not followed)".
HttpReply HttpClient::outcome(Transfer& t) const
{
    HttpReply r;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    r.status = int(status);
    splitContentType(t.contentTypeHeader, &r);
    r.body = std::move(t.body);

    const CURLcode code = t.code;
    if (abort_.load())
        setFailure(r, HttpReply::Error::Disconnected, QStringLiteral("transfer aborted by disconnect"));
    else if (t.timedOut || code == CURLE_OPERATION_TIMEDOUT)
        setFailure(r, HttpReply::Error::TimedOut,
                   QStringLiteral("the server did not answer in time or sent too slowly"));
    else if (t.tooLarge)
        setFailure(r, HttpReply::Error::TooLarge, QStringLiteral("the reply is too large"));
    else if (t.writeFailed)
        setFailure(r, HttpReply::Error::Write, QStringLiteral("cannot write %1").arg(t.target));
    else if ((code == CURLE_OK || t.statusRefused) && (status < 200 || status > 299))
        setFailure(r, HttpReply::Error::Status, status >= 300 && status <= 399
                       ? QStringLiteral("HTTP status %1 (redirect not followed)").arg(status)
                       : QStringLiteral("HTTP status %1").arg(status));
    else if (code != CURLE_OK)
        setFailure(r, HttpReply::Error::Network, QStringLiteral("%1 %2").arg(
                       QString::fromUtf8(curl_easy_strerror(code)), QString::fromUtf8(t.errbuf)).trimmed());
    // Tells the completion on the main thread whether a begin event was raised, so onWorkEnd is
    // raised only then.
    r.begun = t.begun;
    // A complete download takes its final name; any other leaves nothing.
    if (r.ok() && !t.target.isEmpty() && !(t.openFile() && t.file->commit()))
        setFailure(r, HttpReply::Error::Write, QStringLiteral("cannot write %1").arg(t.target));
    return r;
}

namespace {
// Runs fn on the main thread's event loop.
void postToMain(std::function<void()> fn)
{
    // With no application object, fn is dropped. With the application as context, the call runs on
    // its thread.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}
}  // namespace

// No target, so the body is kept in memory.
bool HttpClient::getAsync(const QString& url, std::function<void(const HttpReply&)> done)
{
    return start(url, QString(), std::move(done), FileBounds());
}

bool HttpClient::getToFileAsync(const QString& url, const QString& target, std::function<void(const HttpReply&)> done)
{
    return getToFileAsync(url, target, std::move(done), FileBounds());
}

bool HttpClient::getToFileAsync(const QString& url, const QString& target, std::function<void(const HttpReply&)> done,
                                const FileBounds& bounds)
{
    return start(url, target, std::move(done), bounds);
}

// Refused, with done never called, while a transfer is up. joinWorker() may block until an aborted
// earlier worker has returned. A new AsyncState makes events still queued from older transfers,
// which hold the old state, get dropped. An invalid address still starts a thread, and done
// receives a BadUrl reply on the main thread.
bool HttpClient::start(const QString& url, const QString& target, std::function<void(const HttpReply&)> done,
                       const FileBounds& bounds)
{
    if (connected_.load())
        return false;
    joinWorker();
    abort_.store(false);
    connected_.store(true);
    auto state = std::make_shared<AsyncState>();
    async_ = state;
    done_ = std::move(done);
    const QByteArray wire = encodeUrl(url);
    Config cfg = config();
    cfg.fileBounds = bounds;
    worker_ = std::thread([this, state, wire, cfg, target] {
        Hooks hooks;
        // The worker only posts; onWorkBegin runs on the main thread, and only while this transfer
        // is live.
        hooks.begin = [this, state](qint64 max) {
            postToMain([this, state, max] {
                if (state->live.load() && onWorkBegin)
                    onWorkBegin(max);
            });
        };
        // Progress is coalesced: one pending event at a time carries the latest count.
        hooks.work = [this, state](qint64 n) {
            // The count is stored before the flag is tested, so the one pending event reads the
            // newest value. Counts of 16K, 32K and 48K arriving before the main thread runs give a
            // single onWork(48K); the flag is cleared first, so a later count posts again.
            state->count.store(n);
            if (state->workPosted.exchange(true))
                return;
            postToMain([this, state] {
                state->workPosted.store(false);
                if (state->live.load() && !abort_.load() && onWork)
                    onWork(state->count.load());
            });
        };
        HttpReply reply = perform(cfg, wire, target, hooks);
        // exchange(false) lets the completion run once and also silences any begin or work events
        // still queued behind it.
        postToMain([this, state, reply = std::move(reply)] {
            if (!state->live.exchange(false))
                return;   // cancelled, or the client is gone: no event after that
            // The client is marked free and done_ moved out before any event is raised, so the
            // callback can start the next transfer at once.
            connected_.store(false);
            async_.reset();
            std::function<void(const HttpReply&)> callback = std::move(done_);
            done_ = nullptr;
            if (reply.begun && onWorkEnd)
                onWorkEnd();
            // The callback may start the next transfer or destroy this client: nothing here
            // touches the client after it.
            if (callback)
                callback(reply);
        });
    });
    // Returning true means done will be called on the main thread unless cancel() comes first.
    return true;
}

// live false drops every event still queued; abort_ stops a running worker; done_ is cleared.
// connected_ false lets start() run again at once, and start() then joins the old worker.
void HttpClient::cancel()
{
    if (async_)
        async_->live.store(false);
    if (connected_.load())
        abort_.store(true);
    done_ = nullptr;
    // An aborted worker may still be ending; the next transfer or the destructor joins it.
    if (async_)
        connected_.store(false);
    async_.reset();
}

// Blocks the calling thread until the worker returns, which after an abort happens at the worker's
// next callback or loop pass.
void HttpClient::joinWorker()
{
    if (worker_.joinable())
        worker_.join();
}

// A failed reply, or a charset Qt cannot decode, gives no text.
std::optional<QString> HttpReply::text() const
{
    if (!ok())
        return std::nullopt;
    // No charset declared: UTF-8. A leading byte-order mark is dropped either way.
    QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.constData());
    if (!decoder.isValid())
        return std::nullopt;
    return QString(decoder(body));
}
