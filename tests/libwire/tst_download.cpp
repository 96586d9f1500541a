// Downloads against a real HTTP server on 127.0.0.1: streamed to the file,
// progress and speed reports, cancel, failures, and never a partial file.

#include "libwire.h"
#include "testhttpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

struct Outcome
{
    // Counts finish callbacks rather than flagging one, so a second call is caught.
    int finished = 0;
    int code = 0;
    QString taskId;
    QString result;
    // Each entry pairs bytes received with the reported total.
    QList<QPair<qint64, qint64>> progress;
    QList<qint64> speeds;
};

struct Download
{
    // Shared with the callbacks, so reports still land after this Download value is gone.
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
    QString id;

    // maxBytes is passed as the last argument to libwire::Download unchanged; the tests use 0
    // unless they want a limit.
    Download(const QString &url, const QString &path, QObject *context, qint64 maxBytes = 0)
    {
        auto o = outcome;
        id = libwire::Download(
            url, path, context,
            [o](int code, const QString &taskId, const QString &result) {
                ++o->finished;
                o->code = code;
                o->taskId = taskId;
                o->result = result;
            },
            [o](const QString &, qint64 received, qint64 total) {
                o->progress.append({received, total});
            },
            [o](const QString &, qint64 bytesPerSecond) { o->speeds.append(bytesPerSecond); }, maxBytes);
    }
};

// True only if the file has exactly size bytes and each matches TestHttpServer::streamByte at its
// offset.
bool hasStreamContent(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    const QByteArray data = file.readAll();
    for (qint64 i = 0; i < size; ++i) {
        if (data.at(i) != TestHttpServer::streamByte(i))
            return false;
    }
    return true;
}

// Hidden entries are included so a leftover temporary or partial file is noticed.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A body far larger than any test waits for, trickling out: the download is
// still running when the test cancels it or drops its context.
TestHttpServer::Response slowEndlessStream(const TestHttpServer::Request &)
{
    TestHttpServer::Response response;
    // 64 MiB at 8 KiB per 50 ms is about 160 KiB/s, roughly seven minutes, far beyond any test.
    response.streamBytes = 64 * 1024 * 1024;
    response.chunkSize = 8 * 1024;
    response.chunkIntervalMs = 50;
    return response;
}

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void streamsToFileWithProgress();
    void reportsSpeedAboutOncePerSecond();
    void cancelLeavesNoPartialFile();
    void failuresLeaveNoPartialFile_data();
    void failuresLeaveNoPartialFile();
    void hostileServersEndClearly_data();
    void hostileServersEndClearly();
    void unwritableTargetIsFileError();
    void destroyedContextStopsDownload();

private:
    std::unique_ptr<TestHttpServer> _server;
    std::unique_ptr<QTemporaryDir> _dir;
};

// Runs before each test; assigning new objects destroys the previous server and temporary
// directory.
void TestDownload::init()
{
    _server = std::make_unique<TestHttpServer>();
    QVERIFY(_server->listen());
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

void TestDownload::streamsToFileWithProgress()
{
    // The extra 17 bytes keep the size off a power of two.
    const qint64 size = 3 * 1024 * 1024 + 17;
    _server->setHandler([size](const TestHttpServer::Request &) {
        TestHttpServer::Response response;
        response.streamBytes = size;
        return response;
    });
    // A stale file of the same name is replaced; missing folders are made.
    const QString path = _dir->path() + QStringLiteral("/cache/pkg 1.7z");
    QVERIFY(QDir().mkpath(_dir->path() + QStringLiteral("/cache")));
    QFile stale(path);
    // The stale file is 5 bytes, so a correct final size proves it was replaced.
    QVERIFY(stale.open(QIODevice::WriteOnly) && stale.write("stale") == 5);
    stale.close();

    QObject context;
    // The URL percent-encodes the space that the local file name holds literally.
    Download download(_server->baseUrl() + QStringLiteral("/pkg/pkg%201.7z"), path, &context);
    // The task id must be 32 lowercase hex digits.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(download.id).hasMatch());
    const auto &o = download.outcome;
    QTRY_COMPARE_WITH_TIMEOUT(o->finished, 1, 30000);
    QCOMPARE(o->code, 200);
    QCOMPARE(o->taskId, download.id);
    QCOMPARE(o->result, path);
    QVERIFY(hasStreamContent(path, size));
    // Only the final file may remain in the folder: no stale copy and no temporary file.
    QCOMPARE(entries(_dir->path() + QStringLiteral("/cache")), QStringList{QStringLiteral("pkg 1.7z")});

    QVERIFY(!o->progress.isEmpty());
    // The last report is (size, size): everything received of a known total.
    QCOMPARE(o->progress.last(), qMakePair(size, size));
    // Received never decreases, and the total is the announced Content-Length throughout.
    for (qsizetype i = 1; i < o->progress.size(); ++i) {
        QVERIFY(o->progress.at(i).first >= o->progress.at(i - 1).first);
        QCOMPARE(o->progress.at(i).second, size);
    }
    // Waits past one second so a pending speed or progress timer would have fired.
    QTest::qWait(1200);
    QCOMPARE(o->finished, 1); // and no speed or progress report after the end
}

void TestDownload::reportsSpeedAboutOncePerSecond()
{
    // 40 chunks of 16 KiB, one every 75 ms: about 3 seconds at about 210 KiB/s,
    // with no Content-Length, so the total is unknown.
    const qint64 size = 40 * 16 * 1024;
    _server->setHandler([size](const TestHttpServer::Request &) {
        TestHttpServer::Response response;
        // 40 × 16 KiB is 655360 bytes; at 75 ms per chunk that takes about 3 s.
        response.streamBytes = size;
        response.chunkSize = 16 * 1024;
        response.chunkIntervalMs = 75;
        response.announceLength = false;
        return response;
    });
    QObject context;
    QElapsedTimer elapsed;
    elapsed.start();
    Download download(_server->baseUrl() + QStringLiteral("/slow"), _dir->filePath(QStringLiteral("slow.bin")),
                      &context);
    const auto &o = download.outcome;
    QTRY_COMPARE_WITH_TIMEOUT(o->finished, 1, 30000);
    // Whole seconds, truncated: 3.2 s elapsed gives 3.
    const qint64 seconds = elapsed.elapsed() / 1000;
    QCOMPARE(o->code, 200);
    QVERIFY(hasStreamContent(_dir->filePath(QStringLiteral("slow.bin")), size));
    // One figure per elapsed second, each the bytes of that second.
    QVERIFY2(o->speeds.size() >= 2 && o->speeds.size() <= seconds + 1,
             qPrintable(QStringLiteral("%1 reports in %2 s").arg(o->speeds.size()).arg(seconds)));
    qint64 sum = 0;
    for (qint64 speed : std::as_const(o->speeds)) {
        QVERIFY(speed >= 0);
        sum += speed;
    }
    // Each figure counts bytes of one second, so together they cannot exceed the file size.
    QVERIFY(sum > 0 && sum <= size);
    // The total stays unknown (0) until the end, when it is what arrived.
    for (qsizetype i = 0; i + 1 < o->progress.size(); ++i)
        QCOMPARE(o->progress.at(i).second, qint64(0));
}

void TestDownload::cancelLeavesNoPartialFile()
{
    _server->setHandler(slowEndlessStream);
    const QString path = _dir->filePath(QStringLiteral("big.7z"));
    QObject context;
    Download download(_server->baseUrl() + QStringLiteral("/big"), path, &context);
    const auto &o = download.outcome;
    // Waits until bytes have arrived, so the cancel lands mid-transfer.
    QTRY_VERIFY(!o->progress.isEmpty() && o->progress.last().first > 0);
    libwire::cancelDownload(QStringLiteral("no-such-task")); // ignored
    libwire::cancelDownload(download.id);
    QTRY_COMPARE(o->finished, 1);
    QCOMPARE(o->code, int(libwire::CodeCancelled));
    QCOMPARE(o->result, QStringLiteral("cancelled"));
    // Nothing remains in the directory, not even a temporary file.
    QVERIFY(entries(_dir->path()).isEmpty());
    // Cancelling a finished task must not trigger a second finish callback.
    libwire::cancelDownload(download.id); // finished: ignored
    QTest::qWait(300);
    QCOMPARE(o->finished, 1);
}

void TestDownload::failuresLeaveNoPartialFile_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("dropAfter");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("expectedCode");
    QTest::addColumn<QString>("expectedText");
    QTest::newRow("not found") << 404 << qint64(-1) << false << QString() << 404
                               << QStringLiteral("HTTP 404 Not Found");
    QTest::newRow("server error") << 500 << qint64(-1) << false << QString() << 500
                                  << QStringLiteral("HTTP 500 Internal");
    // Breaks the connection after 300 KiB of a 1 MiB body.
    QTest::newRow("connection dropped mid-body") << 200 << qint64(300 * 1024) << false << QString()
                                                 << int(libwire::CodeNetwork) << QStringLiteral("network error: ");
    QTest::newRow("connection refused") << 200 << qint64(-1) << true << QString() << int(libwire::CodeNetwork)
                                        << QStringLiteral("network error: ");
    // A URL from a service answer never copies local files.
    QTest::newRow("file URL") << 200 << qint64(-1) << false << QStringLiteral("file:///etc/hostname")
                              << int(libwire::CodeNetwork) << QStringLiteral("network error: not an http(s) URL");
    // The single space is trimmed by the test to an empty URL.
    QTest::newRow("no URL") << 200 << qint64(-1) << false << QStringLiteral(" ") << int(libwire::CodeNetwork)
                            << QStringLiteral("network error: not an http(s) URL");
}

void TestDownload::failuresLeaveNoPartialFile()
{
    QFETCH(int, status);
    QFETCH(qint64, dropAfter);
    QFETCH(bool, refused);
    QFETCH(QString, url);
    QFETCH(int, expectedCode);
    QFETCH(QString, expectedText);
    _server->setHandler([status, dropAfter](const TestHttpServer::Request &) {
        TestHttpServer::Response response;
        response.status = status;
        response.reason = status == 404 ? "Not Found" : (status == 500 ? "Internal Server Error" : "OK");
        response.streamBytes = 1024 * 1024;
        response.dropAfter = dropAfter;
        return response;
    });
    QString base = _server->baseUrl();
    if (refused) {
        // The probe stops listening when it goes out of scope, so its port refuses connections.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        base = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    }
    QObject context;
    Download download(url.isEmpty() ? base + QStringLiteral("/file.7z") : url.trimmed(),
                      _dir->filePath(QStringLiteral("file.7z")), &context);
    const auto &o = download.outcome;
    QTRY_COMPARE_WITH_TIMEOUT(o->finished, 1, 30000);
    QCOMPARE(o->code, expectedCode);
    QVERIFY2(o->result.startsWith(expectedText), qPrintable(o->result));
    QVERIFY(entries(_dir->path()).isEmpty());
    // Applies where expectedCode is below 600, which covers the 404 and 500 rows.
    if (expectedCode < 600)
        QVERIFY(o->progress.isEmpty()); // an error page is not download progress
}

void TestDownload::hostileServersEndClearly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("expectedCode");
    QTest::addColumn<QString>("expectedText");
    // Bodies that never end, announced or not, stop at the limit (4 MiB
    // here) instead of filling the disk.
    QTest::newRow("endless body") << "endless" << int(libwire::CodeBadAnswer)
                                  << QStringLiteral("download too large: more than 4194304 bytes");
    QTest::newRow("endless body, huge length announced")
        << "announced" << int(libwire::CodeBadAnswer)
        << QStringLiteral("download too large: 1099511627776 bytes announced");
    QTest::newRow("redirect loop") << "loop" << int(libwire::CodeNetwork) << QStringLiteral("network error: ");
    QTest::newRow("garbage instead of HTTP")
        << "garbage" << int(libwire::CodeNetwork) << QStringLiteral("network error: ");
    QTest::newRow("length longer than the body")
        << "short body" << int(libwire::CodeNetwork) << QStringLiteral("network error: ");
    // HTTP ends the body where its length says; the digest check of the
    // caller is what catches a wrong file.
    QTest::newRow("length shorter than the body") << "long body" << 200 << QString();
}

void TestDownload::hostileServersEndClearly()
{
    QFETCH(QString, kind);
    QFETCH(int, expectedCode);
    QFETCH(QString, expectedText);
    const qint64 limit = 4 * 1024 * 1024;
    _server->setHandler([kind](const TestHttpServer::Request &) {
        TestHttpServer::Response response;
        response.streamBytes = 1024 * 1024;
        if (kind == QLatin1String("endless") || kind == QLatin1String("announced")) {
            // One TiB, far past the 4 MiB limit, whether announced or not.
            response.streamBytes = qint64(1) << 40;
            response.announceLength = kind == QLatin1String("announced");
        } else if (kind == QLatin1String("loop")) {
            response.status = 302;
            response.reason = "Found";
            response.headers.append(qMakePair(QByteArray("Location"), QByteArray("/again.7z")));
            // A redirect with an empty body, so nothing follows the headers.
            response.streamBytes = 0;
        } else if (kind == QLatin1String("garbage")) {
            // 64 KiB of 0x01 bytes then a blank line, sent raw and followed by a close.
            response.raw = QByteArray(64 * 1024, '\x01') + "\r\n\r\n";
        } else if (kind == QLatin1String("short body")) {
            // Announces 4 MiB but sends 1 MiB, so the body ends early.
            response.announcedLength = 4 * 1024 * 1024;
        } else if (kind == QLatin1String("long body")) {
            // Announces 1000 bytes but streams 1 MiB; only the first 1000 should be kept.
            response.announcedLength = 1000;
        }
        return response;
    });
    QObject context;
    const QString path = _dir->filePath(QStringLiteral("file.7z"));
    Download download(_server->baseUrl() + QStringLiteral("/file.7z"), path, &context, limit);
    const auto &o = download.outcome;
    // Longer timeout because some rows push megabytes before failing.
    QTRY_COMPARE_WITH_TIMEOUT(o->finished, 1, 60000);
    QCOMPARE(o->code, expectedCode);
    if (expectedCode == 200) {
        QVERIFY(hasStreamContent(path, 1000));
        return;
    }
    QVERIFY2(o->result.startsWith(expectedText), qPrintable(o->result));
    QVERIFY(entries(_dir->path()).isEmpty());
    if (kind == QLatin1String("loop"))
        QCOMPARE(_server->requests().size(), 1 + libwire::MaxDownloadRedirects);
}

void TestDownload::unwritableTargetIsFileError()
{
    // The "folder" of the target is a regular file.
    QFile blocker(_dir->filePath(QStringLiteral("blocker")));
    // Creates an empty regular file, so the target's parent path cannot be a folder.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QObject context;
    Download download(_server->baseUrl() + QStringLiteral("/f"), blocker.fileName() + QStringLiteral("/f.7z"),
                      &context);
    const auto &o = download.outcome;
    // The failure is reported later, never from inside the Download call.
    QCOMPARE(o->finished, 0); // never inside Download()
    QTRY_COMPARE(o->finished, 1);
    QCOMPARE(o->code, int(libwire::CodeFileError));
    QVERIFY2(o->result.startsWith(QStringLiteral("cannot write file: ")), qPrintable(o->result));
    // The file error comes before any HTTP request is sent.
    QVERIFY(_server->requests().isEmpty());
    // The directory holds only the blocker file.
    QCOMPARE(entries(_dir->path()), QStringList{QStringLiteral("blocker")});
}

void TestDownload::destroyedContextStopsDownload()
{
    _server->setHandler(slowEndlessStream);
    auto context = std::make_unique<QObject>();
    Download download(_server->baseUrl() + QStringLiteral("/big"), _dir->filePath(QStringLiteral("big.7z")),
                      context.get());
    const auto &o = download.outcome;
    QTRY_VERIFY(!o->progress.isEmpty());
    // Destroying the context mid-transfer must stop the download.
    context.reset();
    // Snapshot of reports so far; none may be added after the context is gone.
    const qsizetype reports = o->progress.size() + o->speeds.size();
    // Longer than the roughly one-second speed interval and many 50 ms chunks.
    QTest::qWait(1500);
    // No finish callback at all once the context is destroyed.
    QCOMPARE(o->finished, 0);
    QCOMPARE(o->progress.size() + o->speeds.size(), reports);
    // The partial download is removed as well.
    QVERIFY(entries(_dir->path()).isEmpty());
}

// Runs the tests with a QCoreApplication event loop and no GUI.
QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
