/*
 * Exercises HttpClient against one local TestServer shared by the suite. fetch() and
 * FileDownload::download() start an asynchronous transfer, then pump the main event loop until its
 * done callback fires, while Progress records the begin, work and end callbacks. The tests cover
 * headers, failure kinds, timeouts, progress order, aborting from a callback, the thread of
 * delivery, address encoding, charset decoding, cookies and speed limits. The FileDownload tests
 * check that the target is replaced only by a whole body, across size and disk-reserve bounds,
 * refused writes, cancellation, named or unnamed temporary files, and a killed child process whose
 * leftovers a later sweep removes.
 */
#include "http_client.h"
#include "temp_files.h"
#include "test_server_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include "qt_print.h"
#include <gtest/gtest.h>
#include <csignal>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

namespace {

using Error = HttpReply::Error;

// Pumps the main thread's events until cond() holds or limitMs (real time) passes.
template <typename Cond>
bool pumpUntil(Cond cond, int limitMs = 10000)
{
    QElapsedTimer t;
    t.start();
    // cond is checked before any events are processed, so a condition that already holds returns
    // at once.
    while (!cond()) {
        if (t.elapsed() > limitMs)
            return false;
        // Events run for at most 5 ms per pass, then the thread sleeps 1 ms, so limitMs is checked
        // many times a second.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// One transfer to its end, its events delivered as the main loop runs.
HttpReply fetch(HttpClient& c, const QString& address)
{
    HttpReply reply;
    bool done = false;
    // getAsync returns false when the client cannot start a transfer. fetch then sets Busy itself
    // and returns without pumping.
    if (!c.getAsync(address, [&](const HttpReply& r) {
            reply = r;
            done = true;
        })) {
        reply.error = Error::Busy;
        return reply;
    }
    // EXPECT rather than ASSERT, because the helper must return a value. On timeout, the caller
    // gets whatever reply holds.
    EXPECT_TRUE(pumpUntil([&] { return done; }, 20000)) << address.toStdString();
    return reply;
}

class HttpClientTest : public ::testing::Test {
protected:
    // One server for the suite; it serves no files, so its root is an empty folder.
    static void SetUpTestSuite()
    {
        root = new QTemporaryDir;
        server = new TestServer;
        // started records both the folder and the server start, so each test's SetUp fails with
        // one clear message instead of every test timing out.
        started = root->isValid() && server->start(root->path().toStdString());
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
        delete root;
        root = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started) << "test server did not start"; }

    static QString url(const QString& path) { return QString::fromStdString(server->url(path.toStdString())); }
    static QTemporaryDir* root;
    static TestServer* server;
    static bool started;
};
QTemporaryDir* HttpClientTest::root = nullptr;
TestServer* HttpClientTest::server = nullptr;
bool HttpClientTest::started = false;

// Records the progress events of one client.
struct Progress {
    QStringList events;
    QList<qint64> counts;
    // Stays -1 until a begin event reports the announced size.
    qint64 max = -1;
    void attach(HttpClient& c)
    {
        c.onWorkBegin = [this](qint64 m) { events << "begin"; max = m; };
        // Consecutive work calls collapse into one "work" entry while counts keeps every value.
        // Order checks then see begin, work, end, and size checks still see each count.
        c.onWork = [this](qint64 n) {
            if (events.isEmpty() || events.last() != "work")
                events << "work";
            counts << n;
        };
        c.onWorkEnd = [this] { events << "end"; };
    }
};

TEST_F(HttpClientTest, GetsBodyAndSendsTheGivenHeaders)
{
    HttpClient c;
    c.setHeader("Accept", "application/json,text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    c.setHeader("Content-Type", "application/json; charset=utf-8");
    const HttpReply r = fetch(c, url("/echo"));
    ASSERT_TRUE(r.ok()) << r.message.toStdString();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, "text/plain");
    const QString body = *r.text();
    EXPECT_TRUE(body.startsWith("/echo\n"));
    EXPECT_TRUE(body.contains("\nAccept: application/json,text/html,application/xhtml+xml,"
                              "application/xml;q=0.9,*/*;q=0.8\n")) << body.toStdString();
    EXPECT_TRUE(body.contains("\nContent-Type: application/json; charset=utf-8\n"));
    // No User-Agent is set above, so the client adds this one itself; the test pins its exact
    // text.
    EXPECT_TRUE(body.contains("\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\n"));
    // The done callback came after the transfer ended, so the client is no longer connected when
    // fetch returns.
    EXPECT_FALSE(c.connected());

    // A download client: its own Accept, and no Content-Type at all.
    HttpClient d;
    d.setHeader("Accept", "text/html, */*");
    const QString dbody = *fetch(d, url("/echo")).text();
    EXPECT_TRUE(dbody.contains("\nAccept: text/html, */*\n")) << dbody.toStdString();
    // The second client sets no Content-Type, and none appears in the echoed request.
    EXPECT_FALSE(dbody.contains("Content-Type"));
}

TEST_F(HttpClientTest, FailuresGiveNoBody)
{
    // A port that was free a moment ago: nothing listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/x").arg(probe.serverPort());
    probe.close();

    // progress tells whether a reply began. The status errors, the unfollowed redirect and the cut
    // transfer got a reply, so they report begin and end. A refused connection and a rejected
    // address fail before any reply, and report nothing.
    const struct { const char* label; QString address; Error error; int status; bool progress; } cases[] = {
        {"404", url("/status/404"), Error::Status, 404, true},
        {"500", url("/status/500"), Error::Status, 500, true},
        {"redirect not followed", url("/redirect"), Error::Status, 302, true},
        {"cut mid-transfer", url("/cut"), Error::Network, 200, true},
        {"refused", refused, Error::Network, 0, false},
        {"bare path", "/horas/horas.zip", Error::BadUrl, 0, false},
        {"other scheme", "ftp://127.0.0.1/horas.zip", Error::BadUrl, 0, false},
        {"file scheme", "file:///etc/passwd", Error::BadUrl, 0, false},
        {"no host", "http:///x", Error::BadUrl, 0, false},
    };
    for (const auto& c : cases) {
        HttpClient client;
        Progress p;
        p.attach(client);
        const HttpReply r = fetch(client, c.address);
        EXPECT_EQ(r.error, c.error) << c.label << ": " << r.message.toStdString();
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_TRUE(r.body.isEmpty()) << c.label;
        EXPECT_FALSE(r.text().has_value()) << c.label;
        EXPECT_FALSE(r.message.isEmpty()) << c.label;
        // Work events come in pairs, and only once a reply has begun.
        EXPECT_EQ(p.events.isEmpty() ? QStringList() : QStringList({p.events.first(), p.events.last()}),
                  c.progress ? QStringList({"begin", "end"}) : QStringList()) << c.label;
        EXPECT_FALSE(client.connected()) << c.label;
    }
}

TEST_F(HttpClientTest, ServerThatStopsAnsweringTimesOut)
{
    for (const char* path : {"/stall", "/silent"}) {
        HttpClient c;
        // Both limits are short here, so each case ends well inside fetch's 20 s pump.
        c.setTimeouts(2'000, 300);
        Progress p;
        p.attach(c);
        const HttpReply r = fetch(c, url(path));
        EXPECT_EQ(r.error, Error::TimedOut) << path << ": " << r.message.toStdString();
        EXPECT_TRUE(r.body.isEmpty());
        // /silent yields no progress events at all, while /stall reports some before it times out.
        EXPECT_EQ(p.events.isEmpty(), QByteArray(path) == "/silent") << path;
    }
}

TEST_F(HttpClientTest, ProgressEventsFollowTheTransfer)
{
    // max is the announced length. It is 0 both when the server sends no length and for an empty
    // body, yet /nolength/5000 still ends with a count of 5000.
    const struct { const char* path; qint64 max; qint64 size; } cases[] = {
        {"/bytes/300000", 300000, 300000},
        {"/nolength/5000", 0, 5000},
        {"/bytes/0", 0, 0},
    };
    for (const auto& tc : cases) {
        HttpClient c;
        Progress p;
        p.attach(c);
        const HttpReply r = fetch(c, url(tc.path));
        ASSERT_TRUE(r.ok()) << tc.path << ": " << r.message.toStdString();
        EXPECT_EQ(r.body.size(), tc.size);
        EXPECT_EQ(p.max, tc.max) << tc.path;
        EXPECT_EQ(p.events, QStringList({"begin", "work", "end"})) << tc.path;
        EXPECT_TRUE(std::is_sorted(p.counts.begin(), p.counts.end())) << tc.path;
        // Even the empty body gets a work call: counts must be non-empty and end at 0.
        EXPECT_EQ(p.counts.last(), tc.size) << tc.path;
    }
}

TEST_F(HttpClientTest, DisconnectFromAProgressEventAbortsTheTransfer)
{
    HttpClient c;
    Progress p;
    p.attach(c);
    bool connectedInEvent = false;
    // Replaces the onWork that Progress installed, so p.events never gains "work" and must read
    // begin then end.
    c.onWork = [&](qint64 n) {
        p.counts << n;
        connectedInEvent = c.connected();
        // Disconnecting from inside the first work call leaves exactly one count. The reply is
        // Disconnected and the partial body is dropped.
        c.disconnect();
    };
    const HttpReply r = fetch(c, url("/slow/200000"));
    EXPECT_EQ(r.error, Error::Disconnected);
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_TRUE(connectedInEvent);
    EXPECT_EQ(p.counts.size(), 1);
    EXPECT_EQ(p.events, QStringList({"begin", "end"}));
    EXPECT_FALSE(c.connected());

    // The client is usable again afterwards, and disconnect() when idle changes nothing.
    c.disconnect();
    c.onWork = nullptr;
    EXPECT_TRUE(fetch(c, url("/bytes/10")).ok());
}

TEST_F(HttpClientTest, TimersAndOtherRequestsRunWhileATransferWaits)
{
    HttpClient download;
    HttpClient list;
    HttpReply listReply;
    HttpReply downloadReply;
    bool busyRefused = false;
    bool listDone = false;
    bool downloadDone = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The same client is already transferring; another client has a request of its own.
        busyRefused = !download.getAsync(url("/echo"), [](const HttpReply&) {});
        list.getAsync(url("/echo/list"), [&](const HttpReply& r) {
            listReply = r;
            listDone = true;
            // The stalled download ends only when this other client's reply arrives. That shows
            // the waiting transfer did not hold up the event loop.
            download.disconnect();
        });
    });
    timer.start(50);
    ASSERT_TRUE(download.getAsync(url("/stall"), [&](const HttpReply& r) {
        downloadReply = r;
        downloadDone = true;
    }));
    ASSERT_TRUE(pumpUntil([&] { return downloadDone; }));
    EXPECT_EQ(downloadReply.error, Error::Disconnected) << downloadReply.message.toStdString();
    EXPECT_TRUE(busyRefused);
    ASSERT_TRUE(listDone);
    ASSERT_TRUE(listReply.ok()) << listReply.message.toStdString();
    EXPECT_TRUE(listReply.text()->startsWith("/echo/list\n"));
    EXPECT_FALSE(download.connected());
}

TEST_F(HttpClientTest, EventsQueuedBeforeATransferRunBeforeItsEvents)
{
    HttpClient c;
    bool queuedRan = false;
    bool ranBeforeBegin = false;
    // Queued before the transfer starts; onWorkBegin records whether it had already run by then.
    QMetaObject::invokeMethod(qApp, [&] { queuedRan = true; }, Qt::QueuedConnection);
    c.onWorkBegin = [&](qint64) { ranBeforeBegin = queuedRan; };
    EXPECT_FALSE(queuedRan) << "starting a transfer runs no events";
    ASSERT_TRUE(fetch(c, url("/slow/5000")).ok());
    EXPECT_TRUE(ranBeforeBegin);
}

TEST_F(HttpClientTest, AddressIsPercentEncodedOnTheWire)
{
    HttpClient c;
    // Spaces and non-ASCII letters go out as UTF-8 percent escapes, while the existing %41 passes
    // unchanged, as the first echoed line shows.
    const HttpReply r = fetch(c, url("/echo/a b/café?porta=8000/live&x=ç d&y=%41"));
    ASSERT_TRUE(r.ok()) << r.message.toStdString();
    EXPECT_EQ(r.text()->section('\n', 0, 0),
              "/echo/a%20b/caf%C3%A9?porta=8000/live&x=%C3%A7%20d&y=%41");
}

TEST(HttpClientEncodeUrl, EscapesOnlyWhatMayNotStandInAnAddress)
{
    // Traced cases: %41 and %2F are kept, but a % not followed by two hex digits becomes %25, so
    // "100%_%zz%4" gives "100%25_%25zz%254". The trailing space of the query is dropped, the
    // fragment is removed, scheme and host are lowercased, and a non-ASCII host becomes its IDNA
    // form. Anything that is not http or https with a host gives an empty result.
    const struct { const char* in; const char* out; } cases[] = {
        {"http://h/musicas/A1_song one.mp3", "http://h/musicas/A1_song%20one.mp3"},
        {"http://h/a%41%2Fb?q=%7e", "http://h/a%41%2Fb?q=%7e"},
        {"http://h/100%_%zz%4", "http://h/100%25_%25zz%254"},
        {"http://h/ação\\x\"<>{}|^`", "http://h/a%C3%A7%C3%A3o%5Cx%22%3C%3E%7B%7D%7C%5E%60"},
        {"http://h/x?porta=8000/live&c= 123 ", "http://h/x?porta=8000/live&c=%20123"},
        {"http://h/x#frag ment", "http://h/x"},
        {"HTTP://H:8000", "http://h:8000"},
        {"https://user@h:443/x", "https://user@h:443/x"},
        {"http://café.example/x", "http://xn--caf-dma.example/x"},
        {"http://h/tab\there", "http://h/tab%09here"},
        {"/horas/horas.zip", ""},
        {"ftp://h/x", ""},
        {"h/x", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpClient::encodeUrl(QString::fromUtf8(c.in)), QByteArray(c.out)) << c.in;
}

TEST_F(HttpClientTest, BodyIsDecodedWithTheDeclaredCharset)
{
    // The bogus charset leaves the reply ok but text() empty. With no charset declared,
    // /charset/none still decodes to "café" and /charset/bom to "[]".
    const struct { const char* path; std::optional<QString> text; QByteArray charset; } cases[] = {
        {"/charset/latin1", QStringLiteral("café"), "ISO-8859-1"},
        {"/charset/utf8", QStringLiteral("café"), "utf-8"},
        {"/charset/none", QStringLiteral("café"), ""},
        {"/charset/bogus", std::nullopt, "x-no-such-set"},
        {"/charset/bom", QStringLiteral("[]"), ""},
    };
    for (const auto& tc : cases) {
        HttpClient c;
        const HttpReply r = fetch(c, url(tc.path));
        ASSERT_TRUE(r.ok()) << tc.path;
        EXPECT_EQ(r.charset, tc.charset) << tc.path;
        EXPECT_EQ(r.text(), tc.text) << tc.path;
    }
}

TEST_F(HttpClientTest, CookiesOnlyWhenEnabled)
{
    for (bool on : {false, true}) {
        HttpClient c;
        c.setCookiesEnabled(on);
        ASSERT_TRUE(fetch(c, url("/cookie/set")).ok());
        // Each pass uses a fresh client, so only the enabled pass can send back the cookie set by
        // the first request.
        EXPECT_EQ(fetch(c, url("/cookie/get")).body, on ? QByteArray("k=v") : QByteArray()) << on;
    }
}

} // namespace

namespace {

TEST_F(HttpClientTest, AsyncTransferReportsOnTheMainThreadAfterTheCallerReturned)
{
    const struct { const char* path; Error error; QStringList events; } cases[] = {
        {"/bytes/300000", Error::None, {"begin", "work", "end", "done"}},
        {"/status/404", Error::Status, {"begin", "work", "end", "done"}},
        {"/cut", Error::Network, {"begin", "work", "end", "done"}},
    };
    for (const auto& tc : cases) {
        HttpClient c;
        Progress p;
        p.attach(c);
        bool onMain = true;
        // Wraps the onWork that Progress installed, captured by copy, to check the thread of every
        // call before forwarding it.
        c.onWork = [&, work = c.onWork](qint64 n) {
            onMain = onMain && QThread::currentThread() == qApp->thread();
            work(n);
        };
        HttpReply reply;
        bool done = false;
        ASSERT_TRUE(c.getAsync(url(tc.path), [&](const HttpReply& r) {
            onMain = onMain && QThread::currentThread() == qApp->thread();
            // The done callback must see the client already free, so a new transfer could start
            // from inside it.
            EXPECT_FALSE(c.connected()) << "the client is free again in its done event";
            reply = r;
            done = true;
            p.events << "done";
        }));
        EXPECT_TRUE(c.connected());
        // While a transfer is under way, a second getAsync on the same client returns false.
        EXPECT_FALSE(c.getAsync(url("/echo"), [](const HttpReply&) {})) << "one transfer at a time";
        QThread::msleep(100);
        // The sleep runs no events, so any callback seen here would have run inside getAsync or on
        // another thread.
        EXPECT_TRUE(p.events.isEmpty()) << tc.path << ": nothing runs inside the caller";
        ASSERT_TRUE(pumpUntil([&] { return done; })) << tc.path;
        EXPECT_EQ(reply.error, tc.error) << tc.path << ": " << reply.message.toStdString();
        EXPECT_EQ(p.events, tc.events) << tc.path;
        EXPECT_TRUE(onMain) << tc.path;
    }
}

TEST_F(HttpClientTest, CancelAndDestructionEndATransferAtOnceWithNoFurtherEvent)
{
    for (bool destroy : {false, true}) {
        auto c = std::make_unique<HttpClient>();
        Progress p;
        p.attach(*c);
        bool done = false;
        ASSERT_TRUE(c->getAsync(url("/stall"), [&](const HttpReply&) { done = true; }));
        // Waits for begin so the cancel or destruction hits a transfer that is really in progress.
        ASSERT_TRUE(pumpUntil([&] { return !p.events.isEmpty(); })) << "the stalled transfer began";
        QElapsedTimer t;
        t.start();
        if (destroy) {
            c.reset();
        } else {
            c->cancel();
            EXPECT_FALSE(c->connected());
        }
        // Under a second, so the stop does not wait for the stalled server or a timeout.
        EXPECT_LT(t.elapsed(), 1000) << "destroy=" << destroy;
        const QStringList before = p.events;
        // A condition that never holds: events simply run for 300 ms, giving any stray callback a
        // chance to arrive.
        pumpUntil([] { return false; }, 300);
        EXPECT_FALSE(done) << "destroy=" << destroy;
        EXPECT_EQ(p.events, before) << "no event after the cancel";
        if (c) {
            // Usable again at once.
            HttpReply again;
            ASSERT_TRUE(c->getAsync(url("/bytes/10"), [&](const HttpReply& r) { again = r; done = true; }));
            ASSERT_TRUE(pumpUntil([&] { return done; }));
            EXPECT_TRUE(again.ok()) << again.message.toStdString();
        }
    }
}

TEST_F(HttpClientTest, SpeedLimitsDropATricklingServerButNotASlowLink)
{
    // The first case sets a minimum rate over a window. The second gives zeros for both speed
    // values and an 800 ms bound on the whole transfer. The third uses the client's default limits
    // and must succeed.
    const struct { const char* label; const char* path; int lowBytes, lowSeconds, wholeMs; Error error; } cases[] = {
        {"below the minimum speed over the window", "/trickle", 1000, 1, 0, Error::TimedOut},
        {"longer than the whole-transfer bound", "/slow/400000", 0, 0, 800, Error::TimedOut},
        {"a slow link within the defaults", "/slow/60000", HttpClient::kDefaultLowSpeedBytesPerSecond,
         HttpClient::kDefaultLowSpeedWindowSeconds, HttpClient::kDefaultWholeTransferMs, Error::None},
    };
    for (const auto& tc : cases) {
        HttpClient c;
        c.setSpeedLimits(tc.lowBytes, tc.lowSeconds, tc.wholeMs);
        HttpReply reply;
        bool done = false;
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(c.getAsync(url(tc.path), [&](const HttpReply& r) { reply = r; done = true; }));
        ASSERT_TRUE(pumpUntil([&] { return done; }, 15000)) << tc.label;
        EXPECT_EQ(reply.error, tc.error) << tc.label << ": " << reply.message.toStdString();
        EXPECT_LT(t.elapsed(), 10000) << tc.label;
        // The body is kept only on success; a timed-out transfer returns none.
        EXPECT_EQ(reply.body.isEmpty(), tc.error != Error::None) << tc.label;
    }
}

}  // namespace

namespace {

// A download into a folder of its own whose target already holds an older copy.
class FileDownload : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Every test starts with "old copy" in the target, so a failed download can be seen to
        // have left it alone.
        writeTarget("old copy");
    }
    QString target() const { return dir.filePath(QStringLiteral("A1_song.mp3")); }
    void writeTarget(const QByteArray& data)
    {
        QFile f(target());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    QByteArray targetData() const
    {
        QFile f(target());
        // The marker makes a vanished target compare unequal to any expected content, including an
        // empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Hidden and System are included so dot-named or special temporaries are also counted.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
    HttpReply download(HttpClient& c, const QString& address, const QString& to)
    {
        HttpReply reply;
        bool done = false;
        EXPECT_TRUE(c.getToFileAsync(address, to, [&](const HttpReply& r) {
            reply = r;
            done = true;
        }));
        EXPECT_TRUE(pumpUntil([&] { return done; }, 20000)) << address.toStdString();
        return reply;
    }

    QTemporaryDir dir;
};

TEST_F(FileDownload, TheTargetIsReplacedOnlyByAWholeBodyAndAFailureLeavesNothing)
{
    // The content expected from /bytes/300000: byte i is 'a' + i % 26.
    const QByteArray body300k = [] {
        QByteArray b;
        for (int i = 0; i < 300000; ++i)
            b += char('a' + i % 26);
        return b;
    }();
    const struct { const char* label; const char* path; Error error; QByteArray after; } cases[] = {
        {"whole body", "/bytes/300000", Error::None, body300k},
        {"empty body", "/bytes/0", Error::None, ""},
        {"404", "/status/404", Error::Status, "old copy"},
        {"redirect", "/redirect", Error::Status, "old copy"},
        {"cut mid-transfer", "/cut", Error::Network, "old copy"},
    };
    // With unnamed temporary files and, as on NFS, CIFS or vfat, without them.
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary files" : "named temporary files");
        // Switches the platform's choice between named and unnamed temporaries; it is set back to
        // true after the loop.
        platform::setUnnamedTempFilesAllowed(unnamed);
        for (const auto& tc : cases) {
            writeTarget("old copy");
            HttpClient c;
            const HttpReply r = download(c, url(tc.path), target());
            EXPECT_EQ(r.error, tc.error) << tc.label << ": " << r.message.toStdString();
            // The body went to the file, so the reply carries none, even on success.
            EXPECT_TRUE(r.body.isEmpty()) << tc.label << ": the body went to the file";
            EXPECT_EQ(targetData(), tc.after) << tc.label;
            EXPECT_EQ(files(), QStringList{QStringLiteral("A1_song.mp3")}) << tc.label << ": no temporary file left";
        }
    }
    platform::setUnnamedTempFilesAllowed(true);
    // A folder that is not there: nothing is made, and the reply says why.
    HttpClient c;
    const QString nowhere = dir.filePath(QStringLiteral("Audios/x.mp3"));
    // A missing parent folder gives a Write error, and no folder or file is created.
    EXPECT_EQ(download(c, url("/bytes/10"), nowhere).error, Error::Write);
    EXPECT_FALSE(QFileInfo::exists(nowhere));
}

TEST_F(FileDownload, AWriteTheDiskRefusesEndsTheTransferAndLeavesNothing)
{
    // A limit on file size fails writes past it as a full disk does.
    struct FileSizeLimit {
        rlimit saved{};
        explicit FileSizeLimit(rlim_t bytes)
        {
            // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of the
            // signal ending the test process.
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit limited = saved;
            limited.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &limited);
        }
        ~FileSizeLimit()
        {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, SIG_DFL);
        }
    };
    HttpClient c;
    HttpReply r;
    {
        // The 100000-byte limit is far below the 400000 bytes served. The block ends before the
        // checks, so the limit is lifted before the test reads files again.
        const FileSizeLimit limit(100'000);
        r = download(c, url("/slow/400000"), target());
    }
    EXPECT_EQ(r.error, Error::Write) << r.message.toStdString();
    EXPECT_EQ(targetData(), "old copy");
    EXPECT_EQ(files(), QStringList{QStringLiteral("A1_song.mp3")});
}

// A download given bounds (the time-check package: 512 MiB in all, 256 MiB of disk kept free)
// stops at them, whatever the server announces, and leaves the old copy and nothing else.
TEST_F(FileDownload, ABoundedDownloadStopsAtItsBoundsAndLeavesTheOldCopy)
{
    struct statvfs st {};
    ASSERT_EQ(::statvfs(QFile::encodeName(dir.path()).constData(), &st), 0);
    // f_bavail times f_frsize is the space an unprivileged process may still use.
    const quint64 freeNow = quint64(st.f_bavail) * st.f_frsize;
    ASSERT_GT(freeNow, quint64(256) << 20) << "the test needs some room on the disk";
    constexpr qint64 MiB = qint64(1) << 20;
    // With an announced length past the bound, no body bytes may be reported. Without a length,
    // reporting stops at the bound. The third case asks for 1 GiB more reserve than is free. The
    // fourth sets the reserve 32 MiB below the free space, so the reserve is reached after about
    // 32 MiB written, well within the 256 MiB allowed.
    const struct {
        const char* label;
        const char* path;
        qint64 maxBytes;
        quint64 reserve;
        qint64 mostSeen;   // body bytes the progress may report at most
    } cases[] = {
        {"past the bound, announced", "/huge/64", 16 * MiB, 0, 0},
        {"past the bound, not announced", "/huge/64?nolength", 16 * MiB, 0, 16 * MiB},
        {"a reserve the disk cannot keep, announced", "/huge/64", HttpClient::kMaxBodyBytes,
         freeNow + (quint64(1) << 30), 0},
        {"a reserve reached in the middle, not announced", "/huge/1024?nolength", HttpClient::kMaxBodyBytes,
         freeNow - quint64(32 * MiB), 256 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HttpClient client;
        qint64 seen = 0;
        // Keeps the largest count reported, compared with mostSeen below.
        client.onWork = [&](qint64 n) { seen = std::max(seen, n); };
        HttpReply reply;
        bool done = false;
        ASSERT_TRUE(client.getToFileAsync(url(c.path), target(), [&](const HttpReply& r) {
            reply = r;
            done = true;
        }, HttpClient::FileBounds{c.maxBytes, c.reserve}));
        ASSERT_TRUE(pumpUntil([&] { return done; }, 60000));
        EXPECT_EQ(reply.error, Error::TooLarge) << reply.message.toStdString();
        EXPECT_LE(seen, c.mostSeen);
        EXPECT_EQ(targetData(), "old copy");
        EXPECT_EQ(files(), QStringList{QStringLiteral("A1_song.mp3")});
    }
    // Within its bounds, the whole body.
    HttpClient client;
    HttpReply reply;
    bool done = false;
    ASSERT_TRUE(client.getToFileAsync(url("/huge/8"), target(), [&](const HttpReply& r) {
        reply = r;
        done = true;
    }, HttpClient::FileBounds{8 * MiB, quint64(64) << 20}));
    ASSERT_TRUE(pumpUntil([&] { return done; }, 60000));
    EXPECT_TRUE(reply.ok()) << reply.message.toStdString();
    EXPECT_EQ(QFileInfo(target()).size(), 8 * MiB);
}

TEST_F(FileDownload, ADisconnectCancelOrDestructionMidTransferLeavesTheOldCopy)
{
    for (const char* how : {"disconnect", "cancel", "destroy", "destroy, named temporary file"}) {
        // Only the last label contains "named", so only that pass runs with named temporaries.
        platform::setUnnamedTempFilesAllowed(QByteArray(how).contains("named") == false);
        auto c = std::make_unique<HttpClient>();
        bool done = false;
        bool stop = false;
        // On the first work call the body is arriving, yet the target must still hold the old
        // copy.
        c->onWork = [&](qint64) {
            if (!stop) {
                EXPECT_EQ(targetData(), "old copy") << how << ": nothing under the final name in transit";
            }
            stop = true;
        };
        ASSERT_TRUE(c->getToFileAsync(url("/slow/200000"), target(), [&](const HttpReply& r) {
            EXPECT_EQ(r.error, Error::Disconnected) << how;
            done = true;
        }));
        ASSERT_TRUE(pumpUntil([&] { return stop; })) << how;
        if (QByteArray(how) == "disconnect") {
            c->disconnect();
            // Only disconnect waits for the done callback; cancel and destruction must end the
            // transfer with no callback.
            ASSERT_TRUE(pumpUntil([&] { return done; })) << how;
        } else if (QByteArray(how) == "cancel") {
            c->cancel();
        }
        c.reset();  // joins the worker: whatever it leaves is left now
        EXPECT_EQ(targetData(), "old copy") << how;
        EXPECT_EQ(files(), QStringList{QStringLiteral("A1_song.mp3")}) << how;
    }
    platform::setUnnamedTempFilesAllowed(true);
}

// Where the file system has no unnamed files (NFS, CIFS, vfat), the body goes to a file under
// the player's own temporary name beside the target while it arrives, and nothing else.
TEST_F(FileDownload, WithoutUnnamedFilesTheBodyGoesToAFileOfThePlayersPattern)
{
    // Forces named temporaries for this test and restores the setting right after the download.
    platform::setUnnamedTempFilesAllowed(false);
    HttpClient c;
    QStringList inTransit;
    // The listing is taken once, at the first work call, while the temporary file exists beside
    // the target.
    c.onWork = [&](qint64) {
        if (inTransit.isEmpty())
            inTransit = files();
    };
    const HttpReply r = download(c, url("/slow/100000"), target());
    platform::setUnnamedTempFilesAllowed(true);
    EXPECT_TRUE(r.ok()) << r.message.toStdString();
    // Two files mid-transfer: the old target and one temporary under the player's name pattern,
    // and nothing else.
    ASSERT_EQ(inTransit.size(), 2) << inTransit.join(' ').toStdString();
    EXPECT_EQ(inTransit[0], "A1_song.mp3");
    EXPECT_TRUE(inTransit[1].startsWith("A1_song.mp3.zorvo-tmp-")) << inTransit[1].toStdString();
    EXPECT_TRUE(platform::isTempFileName(inTransit[1]));
    EXPECT_EQ(targetData().size(), 100000);
    EXPECT_EQ(files(), QStringList{QStringLiteral("A1_song.mp3")});
}

// A download killed in the middle (the process, as a power cut or kill -9 ends it), with and
// without unnamed files: the first leaves nothing, the second one file of the player's own
// pattern, and the next start's sweep removes that file and touches nothing of the station's.
TEST_F(FileDownload, AKilledDownloadLeavesOnlyWhatTheNextStartSweeps)
{
    struct Case {
        const char* name;
        bool noUnnamedFiles;  // O_TMPFILE fails, through a preloaded library
        int leftovers;
    };
    // With unnamed files a kill leaves nothing; without them it leaves the one named temporary.
    const Case cases[] = {{"unnamed files", false, 0}, {"no unnamed files", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir app;
        ASSERT_TRUE(QDir(app.path()).mkpath("Audios"));
        const QString audios = app.filePath("Audios");
        const QStringList own{"A1_song.mp3", "notas.txt"};
        for (const QString& name : own) {
            QFile f(audios + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the station's");
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (c.noUnnamedFiles) {
            env.insert("LD_PRELOAD", ZORVO_NO_TMPFILE_SHIM);
            // The sanitizers' runtime need not come first for a library that only passes calls on.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        }
        child.setProcessEnvironment(env);
        child.start(ZORVO_DOWNLOAD_CHILD, {url("/slow/400000"), audios + "/A1_song.mp3"});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray out;
        // The child prints "receiving" once body bytes are flowing, so the kill lands
        // mid-transfer.
        while (!out.contains("receiving") && child.waitForReadyRead(10000))
            out += child.readAllStandardOutput();
        ASSERT_TRUE(out.contains("receiving")) << child.readAllStandardError().toStdString();
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << "killed in the middle";

        // Sorted by name so the final listing can be compared directly with own.
        const QStringList left = QDir(audios).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        QStringList temporary;
        for (const QString& name : left)
            if (platform::isTempFileName(name))
                temporary << name;
        EXPECT_EQ(temporary.size(), c.leftovers) << left.join(' ').toStdString();
        EXPECT_EQ(left.size(), own.size() + c.leftovers) << "nothing else: " << left.join(' ').toStdString();

        // The sweep starts from the application folder, not from Audios, and must find the
        // leftover beneath it.
        const platform::TempSweepCount swept = platform::sweepTempLeftovers(app.path());
        EXPECT_EQ(swept.files, c.leftovers);
        // Only the station's own files remain, and the target keeps its original content.
        EXPECT_EQ(QDir(audios).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), own);
        QFile kept(audios + "/A1_song.mp3");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "the station's");
    }
}

}  // namespace
