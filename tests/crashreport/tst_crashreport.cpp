/*
 * Checks the crash-report layer end to end: each test gets a fresh temporary home, runs the
 * crashchild program against it and inspects the .crash files left under db/pending or the
 * envelopes posted. Crashing runs aim the DSN at port 1 so nothing can be delivered; send runs aim
 * it at the in-process Collector, which records every envelope POST and answers with the status
 * set in _answer. runChild spins a local event loop meanwhile so the collector can reply. Pending
 * files are read back through crashreport::PendingReport::parse, and envelopes are split by
 * parseEnvelope before their fields are compared with what the child was given.
 */
#include "localhttpserver.h"
#include "pendingreport.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <optional>

namespace {

// The public key in the DSN; the send test expects it back in the x-sentry-auth header.
const QByteArray kKey = "0c1d2e3f405162738495a6b7c8d9eaf1";
// Matches the user name crashchild sets; its quote, newline and backslash must survive JSON
// escaping in both the pending file and the sent event.
const QByteArray kUserName = "dev\"ice\nid\\42";

// One envelope POST as the collector saw it; project is the path segment between /api/ and
// /envelope/.
struct Received
{
    QString project;
    QByteArray auth;
    QByteArray contentType;
    QByteArray body;
};

struct EnvelopeItem
{
    QJsonObject header;
    QByteArray payload;
};

// Splits a Sentry envelope into its header and items, honouring each item's
// length. Fails the test on any malformation.
bool parseEnvelope(const QByteArray &body, QJsonObject &header, QList<EnvelopeItem> &items)
{
    // The envelope header is everything before the first newline; a body without one is rejected.
    qsizetype pos = body.indexOf('\n');
    if (pos < 0)
        return false;
    header = QJsonDocument::fromJson(body.left(pos)).object();
    ++pos;
    while (pos < body.size()) {
        const qsizetype end = body.indexOf('\n', pos);
        if (end < 0)
            return false;
        EnvelopeItem item;
        item.header = QJsonDocument::fromJson(body.mid(pos, end - pos)).object();
        // A missing length reads as -1 and is rejected, so every item must state its size.
        const qsizetype length = item.header.value("length").toInteger(-1);
        if (item.header.isEmpty() || length < 0 || end + 1 + length > body.size())
            return false;
        // The payload is cut by length rather than at a newline, so a binary attachment holding
        // CR/LF survives. Example: an item header ending at end = 10 with length 5 gives payload
        // bytes 11 to 15 and puts the next item at 16.
        item.payload = body.mid(end + 1, length);
        pos = end + 1 + length;
        // Between items exactly one newline is required; after the last payload the body may end
        // without one.
        if (pos < body.size()) {
            if (body.at(pos) != '\n')
                return false;
            ++pos;
        }
        items.append(item);
    }
    // An envelope with a valid header but no items is accepted.
    return !header.isEmpty();
}

// A minimal crash collector: answers every POST to /api/PROJECT/envelope/
// with the status the test chooses (never, when negative) and records what
// it received; anything else gets 404.
class Collector : public LocalHttpServer
{
public:
    Collector()
    {
        setHandler([this](const RecordedRequest &request) -> std::optional<HttpAnswer> {
            const QRegularExpressionMatch match =
                QRegularExpression("^/api/([^/]+)/envelope/$").match(QString::fromLatin1(request.target));
            // Anything that is not a POST to an envelope path gets 404 and is not recorded.
            int status = 404;
            if (request.method == "POST" && match.hasMatch()) {
                received.append(
                    {match.captured(1), request.header("x-sentry-auth"), request.header("content-type"), request.body});
                // Recorded before answering, so refused and unanswered requests count in received
                // too.
                status = answer;
            }
            HttpAnswer reply{status, QByteArray(), QByteArray(), QByteArray(), 0};
            // The special answers replace the whole reply: 4096 bytes that are no HTTP at all, or
            // a header promising 1000 bytes followed by only a few, so the client sees a body cut
            // short.
            if (status == kNotHttp)
                reply.raw = QByteArray(4096, '\x01');
            else if (status == kCutShort)
                reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"id\":";
            else if (status == 302)
                reply.extraHeaders = "Location: " + request.target + "\r\n";
            return reply;
        });
    }

    // Answers that are no whole HTTP answer.
    static constexpr int kNotHttp = 1;
    // 1 and 2 are no HTTP status codes, so they cannot clash with a real status chosen in answer.
    static constexpr int kCutShort = 2;

    quint16 listen() { return start() ? serverPort() : 0; }

    int answer = 200;
    QList<Received> received;
};

} // namespace

class CrashReportTest : public QObject
{
    Q_OBJECT

private:
    // The defaults are what runChild returns after killing a child that overran, so checks for a
    // crash or for exit code 0 fail then.
    struct ChildResult
    {
        QProcess::ExitStatus status = QProcess::NormalExit;
        int code = -1;
    };

    QString dsn(quint16 port) const
    {
        // The key is the DSN's user part and the project id is 1, which the send test finds again
        // in the request path.
        return QStringLiteral("http://%1@127.0.0.1:%2/1").arg(QString::fromLatin1(kKey)).arg(port);
    }
    // Data directories of users with non-ASCII account names are common: the
    // paths reach the layer through its wide-character calls, as in the
    // launcher.
    QString dataDir() const { return _home->filePath(QString::fromUtf8("\xe7\x94\xa8\xe6\x88\xb7")); }
    QString pendingDir() const { return dataDir() + "/db/pending"; }
    QStringList pendingFiles() const { return QDir(pendingDir()).entryList(QDir::Files); }

    // Runs the child without blocking the event loop, so the collector in
    // this process can answer it.
    ChildResult runChild(const QString &mode, quint16 port, int timeoutMs = 20000)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QEventLoop loop;
        connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        child.start(QStringLiteral(CRASHCHILD_PATH),
                    {dataDir() + "/db", dsn(port), mode, dataDir() + "/log-20261212-162201-4242.log"});
        loop.exec();
        // Still running means the timeout ended the loop: the child is killed and waited for so it
        // cannot outlive the temporary directory.
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
            return {};
        }
        return {child.exitStatus(), child.exitCode()};
    }

    std::optional<crashreport::PendingReport> onlyPendingReport()
    {
        const QStringList files = pendingFiles();
        // Gives nothing unless exactly one file is pending and it is a .crash file.
        if (files.size() != 1 || !files.first().endsWith(".crash"))
            return std::nullopt;
        QFile file(QDir(pendingDir()).filePath(files.first()));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = file.readAll();
        return crashreport::PendingReport::parse(bytes.toStdString());
    }

    Collector _collector;
    quint16 _port = 0;
    // Aliases into the collector, so tests set the answer and read the requests without naming it.
    int &_answer = _collector.answer;
    QList<Received> &_received = _collector.received;
    // Optional so init() can replace it; emplacing destroys the previous directory with its files,
    // giving each test an empty home.
    std::optional<QTemporaryDir> _home;
    QByteArray _attachment;

private slots:
    void initTestCase()
    {
        _port = _collector.listen();
        QVERIFY(_port != 0);
    }

    void init()
    {
        _home.emplace();
        QVERIFY(_home->isValid());
        _received.clear();
        _answer = 200;
        // Enciphered log text is binary: include NUL, CR/LF and high bytes.
        static const char kBinaryLog[] = "line one\r\n\x00\xff\xfe binary\nend";
        // The explicit length keeps the embedded NUL and all that follows; sizeof - 1 leaves out
        // only the terminating NUL.
        _attachment = QByteArray(kBinaryLog, sizeof kBinaryLog - 1);
        QVERIFY(QDir().mkpath(dataDir()));
        QFile log(dataDir() + "/log-20261212-162201-4242.log");
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write(_attachment);
    }

    void crashLeavesPendingReport_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("segmentation fault") << "segv" << SIGSEGV << "SIGSEGV";
        QTest::newRow("abort") << "abort" << SIGABRT << "SIGABRT";
        // Running out of stack is reported as SIGSEGV, like the null store.
        QTest::newRow("stack overflow") << "overflow" << SIGSEGV << "SIGSEGV";
    }

    void crashLeavesPendingReport()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(QString, name);

        // A collector that is down: nothing may be lost meanwhile.
        const ChildResult result = runChild(mode, 1);
        QCOMPARE(result.status, QProcess::CrashExit);
        // The exit code of a crashed child is expected to be the signal number.
        QCOMPARE(result.code, signal);

        const auto report = onlyPendingReport();
        QVERIFY(report);
        QCOMPARE(pendingFiles().first(), QString::fromStdString(report->eventId) + ".crash");
        QCOMPARE(report->signal, signal);
        QCOMPARE(QString::fromStdString(report->signalName), name);
        QCOMPARE(report->release.value_or(""), std::string("1.0.3"));
        QCOMPARE(report->environment.value_or(""), std::string("Prod"));
        const QJsonObject user = QJsonDocument::fromJson(QByteArray::fromStdString(report->userJson)).object();
        QCOMPARE(user.value("username").toString().toUtf8(), kUserName);
        QCOMPARE(user.value("ip_address").toString(), QString("{{auto}}"));
        QCOMPARE(report->attachments.size(), size_t(1));
        QCOMPARE(report->attachments[0].fileName, std::string("log-20261212-162201-4242.log"));
        QCOMPARE(QByteArray::fromStdString(report->attachments[0].bytes), _attachment);
        QVERIFY(!report->frames.empty());
        // Only the null store is checked for its first frame and fault address; the other crashes
        // need just some frames.
        if (mode == "segv") {
            // The faulting function comes first, the handler's frames are gone.
            QCOMPARE(report->frames.front().symbol, std::string("vzCrashHere"));
            QVERIFY(report->address == 0);
        }
    }

    void pendingReportIsSentOnceAndRemoved()
    {
        QCOMPARE(runChild("segv", 1).status, QProcess::CrashExit);
        const auto report = onlyPendingReport();
        QVERIFY(report);

        // With the collector reachable, the send run waits up to 5 s for the pending directory to
        // empty.
        const ChildResult result = runChild("send:5000", _port);
        QCOMPARE(result.status, QProcess::NormalExit);
        QCOMPARE(result.code, 0);
        QCOMPARE(pendingFiles(), QStringList());
        QCOMPARE(_received.size(), 1);

        const Received &request = _received.first();
        QCOMPARE(request.project, QString("1"));
        QCOMPARE(request.contentType, QByteArray("application/x-sentry-envelope"));
        // The auth header must name protocol version 7 and the DSN key; the client part is not
        // checked.
        QVERIFY2(request.auth.startsWith("Sentry sentry_version=7, sentry_key=" + kKey + ", sentry_client="),
                 request.auth.constData());

        QJsonObject header;
        QList<EnvelopeItem> items;
        QVERIFY2(parseEnvelope(request.body, header, items), request.body.left(400).constData());
        const QString eventId = QString::fromStdString(report->eventId);
        QCOMPARE(header.value("event_id").toString(), eventId);
        QCOMPARE(header.value("dsn").toString(), dsn(_port));
        QVERIFY(header.value("sent_at").toString().endsWith('Z'));
        // Exactly two items: the event first, then the log attachment.
        QCOMPARE(items.size(), 2);

        QCOMPARE(items[0].header.value("type").toString(), QString("event"));
        QJsonParseError error;
        const QJsonObject event = QJsonDocument::fromJson(items[0].payload, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(event.value("event_id").toString(), eventId);
        QCOMPARE(event.value("platform").toString(), QString("native"));
        QCOMPARE(event.value("level").toString(), QString("fatal"));
        QCOMPARE(event.value("release").toString(), QString("1.0.3"));
        QCOMPARE(event.value("environment").toString(), QString("Prod"));
        QCOMPARE(event.value("user").toObject().value("username").toString().toUtf8(), kUserName);
        QVERIFY(!event.value("timestamp").toString().isEmpty());
        const QJsonObject exception = event.value("exception").toObject().value("values").toArray().at(0).toObject();
        QCOMPARE(exception.value("type").toString(), QString("SIGSEGV"));
        QCOMPARE(
            exception.value("mechanism").toObject().value("meta").toObject().value("signal").toObject().value("number"),
            QJsonValue(SIGSEGV));
        const QJsonArray frames = event.value("threads")
                                      .toObject()
                                      .value("values")
                                      .toArray()
                                      .at(0)
                                      .toObject()
                                      .value("stacktrace")
                                      .toObject()
                                      .value("frames")
                                      .toArray();
        QVERIFY(!frames.isEmpty());
        // Outermost first: the crashing frame is the last one.
        QCOMPARE(frames.last().toObject().value("function").toString(), QString("vzCrashHere"));
        for (const QJsonValue &frame : frames)
            QVERIFY(frame.toObject().value("instruction_addr").toString().startsWith("0x"));

        QCOMPARE(items[1].header.value("type").toString(), QString("attachment"));
        QCOMPARE(items[1].header.value("filename").toString(), QString("log-20261212-162201-4242.log"));
        // The binary log arrives byte for byte, NUL and high bytes included.
        QCOMPARE(items[1].payload, _attachment);

        // Nothing is sent twice.
        QCOMPARE(runChild("send:300", _port).code, 0);
        // Still one request: the first send removed the report.
        QCOMPARE(_received.size(), 1);
    }

    void collectorAnswerDecidesFate_data()
    {
        QTest::addColumn<bool>("collectorUp");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("kept");
        // With collectorUp false the send goes to port 1, so the answer column is unused.
        QTest::newRow("collector down") << false << 0 << true;
        QTest::newRow("rate limited") << true << 429 << true;
        QTest::newRow("server error") << true << 500 << true;
        QTest::newRow("unavailable") << true << 503 << true;
        // Shutting down must not wait for the upload in flight.
        QTest::newRow("collector hangs") << true << -1 << true;
        // A collector that answers garbage, breaks off or redirects to itself
        // has not taken the report.
        QTest::newRow("not HTTP") << true << Collector::kNotHttp << true;
        QTest::newRow("answer cut short") << true << Collector::kCutShort << true;
        // A redirect back to the same path does not count as delivery.
        QTest::newRow("redirect to itself") << true << 302 << true;
        // Refused for good: offering it again can only be refused again.
        QTest::newRow("malformed") << true << 400 << false;
        QTest::newRow("wrong key") << true << 403 << false;
        QTest::newRow("no such project") << true << 404 << false;
        QTest::newRow("too large") << true << 413 << false;
    }

    void collectorAnswerDecidesFate()
    {
        QFETCH(bool, collectorUp);
        QFETCH(int, answer);
        QFETCH(bool, kept);
        QCOMPARE(runChild("segv", 1).status, QProcess::CrashExit);
        const QStringList before = pendingFiles();
        QCOMPARE(before.size(), 1);

        _answer = answer;
        // A kept report never leaves the pending directory, so that run is cut at 700 ms; a
        // dropped one ends the wait as soon as the file is gone, within 5 s.
        const ChildResult sent = runChild(kept ? "send:700" : "send:5000", collectorUp ? _port : 1, 8000);
        QCOMPARE(sent.status, QProcess::NormalExit);
        QCOMPARE(sent.code, 0);
        // At most one request per pass, none when the collector is down.
        QCOMPARE(_received.size(), collectorUp ? 1 : 0);
        // Kept rows leave the very same file; refused rows leave none.
        QCOMPARE(pendingFiles(), kept ? before : QStringList());

        // The next start sends what was kept, and nothing else.
        _answer = 200;
        QCOMPARE(runChild("send:5000", _port).code, 0);
        // Example: a 429 row ends with two requests in total, the refused first try and the
        // accepted retry; a 404 row ends with one.
        QCOMPARE(_received.size(), (collectorUp ? 1 : 0) + (kept ? 1 : 0));
        QCOMPARE(pendingFiles(), QStringList());
    }

    void rateLimitEndsThePass()
    {
        QCOMPARE(runChild("segv", 1).status, QProcess::CrashExit);
        QCOMPARE(runChild("abort", 1).status, QProcess::CrashExit);
        const QStringList before = pendingFiles();
        QCOMPARE(before.size(), 2);

        _answer = 429;
        // On 429 the pass stops after its first request, so the second report is not offered and
        // both files stay.
        QCOMPARE(runChild("send:700", _port).code, 0);
        QCOMPARE(_received.size(), 1);
        QCOMPARE(pendingFiles(), before);
    }

    void onlyNewestReportsKept()
    {
        // A crash at every start with the collector unreachable.
        QVERIFY(QDir().mkpath(pendingDir()));
        QStringList names;
        for (int i = 0; i < 40; ++i) {
            // Ids are 32 lowercase hex digits zero-padded from i, so name order equals creation
            // order.
            const QString id = QString("%1").arg(i, 32, 16, QChar('0'));
            names.append(id + ".crash");
            QFile file(QDir(pendingDir()).filePath(names.last()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("VZCRASH 1\nevent_id " + id.toLatin1() + "\nsignal 11\nend\n");
            // Each file is one second newer than the one before, which decides which count as
            // newest.
            QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(1797000000 + i), QFileDevice::FileModificationTime));
            file.close();
        }
        QCOMPARE(runChild("send:700", 1).code, 0);
        // A pass with the collector unreachable deletes the 8 oldest of the 40 and keeps the
        // newest 32; the comparison relies on QDir listing names sorted.
        QCOMPARE(pendingFiles(), names.mid(8));
    }

    void discardedCrashWritesNothing()
    {
        const ChildResult result = runChild("discard", 1);
        QCOMPARE(result.status, QProcess::CrashExit);
        QCOMPARE(result.code, SIGSEGV);
        // The process still dies of SIGSEGV, but the dropped event leaves no file behind.
        QCOMPARE(pendingFiles(), QStringList());
    }

    void damagedReportIsRemovedUnsent_data()
    {
        // A valid start without the end line, the base for the other rows.
        const QByteArray good = "VZCRASH 1\nevent_id 0123456789abcdef0123456789abcdef\nsignal 11\n";
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("other format") << QByteArray("VZCRASH 2\nend\n");
        QTest::newRow("no end line (torn)") << good;
        // The attachment claims 9999 bytes but only a few follow before end.
        QTest::newRow("attachment longer than file") << good + "attachment 00000000000000009999 \"log\"\nshort\nend\n";
        // The release value carries quotes and a comma that would add a JSON key if copied into
        // the event unescaped.
        QTest::newRow("hostile release") << good + "release \"a\",\"x\":\"b\"\nend\n";
        QTest::newRow("user not JSON") << good + "user {\"a\":}\nend\n";
        // An event id that is a relative path.
        QTest::newRow("bad event id") << QByteArray("VZCRASH 1\nevent_id ../../etc\nsignal 11\nend\n");
        QTest::newRow("no signal") << QByteArray("VZCRASH 1\nevent_id 0123456789abcdef0123456789abcdef\nend\n");
    }

    void damagedReportIsRemovedUnsent()
    {
        QFETCH(QByteArray, content);
        // parse itself rejects each row before any file is written.
        QVERIFY(!crashreport::PendingReport::parse(content.toStdString()));

        QVERIFY(QDir().mkpath(pendingDir()));
        // The file name is a valid event id whatever the content, so only the content can get the
        // file rejected.
        QFile file(QDir(pendingDir()).filePath("0123456789abcdef0123456789abcdef.crash"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(runChild("send:3000", _port).code, 0);
        QCOMPARE(_received.size(), 0);
        // The send pass deletes a damaged file without posting it.
        QCOMPARE(pendingFiles(), QStringList());
    }
};

// No widgets are needed, so a core application runs the tests and provides the event loop runChild
// spins.
QTEST_GUILESS_MAIN(CrashReportTest)
#include "tst_crashreport.moc"
