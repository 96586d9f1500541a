/*
 * Exercises the transport of beacon records: how they are queued, encoded, signed, enciphered and
 * sent, and how sending ends on hostile servers and when the library stops. Most slots run against
 * ReportServer, which keeps each request for inspection; initTestCase points the singleton at it
 * once, and init clears its list before each slot. Other slots drive ReportHttpRequest directly or
 * install host hooks, _curlfunc as sender and _activeEnFunc as activation encoder. main relaunches
 * this binary in two helper modes, so stopping and process exit are checked in fresh processes.
 */
#include "logcapture.h"
#include "reportserver.h"

#include <deviceprobes.h>
#include <libbeacon.h>
#include <reporthttprequest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Reference HMAC-MD5 with the key length given as zero, so the secret enters only through the
// message, key followed by timestamp; the digest comes back as lower-case hex.
QString opensslHmacMd5Hex(const QByteArray &message)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    static const unsigned char noKey = 0;
    HMAC(EVP_md5(), &noKey, 0, reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()),
         digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// Percent-encoding written out independently: unreserved bytes stay, the
// rest become %XX with upper-case hex digits.
QByteArray encodeByHand(const QByteArray &value)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : value) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out += char(b);
        } else {
            out += '%';
            // High nibble first, then low: '&' (0x26) becomes %26 and a space (0x20) %20.
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

QJsonObject tlogOf(const CapturedRequest &request)
{
    // The form value is parsed as JSON text; a body whose tlog is not valid JSON gives an empty
    // object.
    return QJsonDocument::fromJson(request.formValue("tlog")).object();
}

void encodeForTest(const QString &plain, QString &out)
{
    // Stands in for the host's activation encoder: the output is sealed: plus the plain text's
    // length, so a slot can tell enciphered text by its prefix without real ciphering.
    out = QStringLiteral("sealed:") + QString::number(plain.size());
}

QMutex handedMutex;
QStringList handedBodies;
// Milliseconds the host sender holds the worker after recording the body; zero returns at once.
int handedDelayMs = 0;

void handOver(const QString &url, const QString &body, const QString &requestId)
{
    Q_UNUSED(url);
    Q_UNUSED(requestId);
    {
        QMutexLocker locker(&handedMutex);
        // The body is recorded before the delay, so a slot sees the send begin while the worker is
        // still inside it.
        handedBodies << body;
    }
    if (handedDelayMs > 0)
        QThread::msleep(handedDelayMs);
}

QStringList handed()
{
    QMutexLocker locker(&handedMutex);
    // Returns a copy, so callers read it without holding the lock.
    return handedBodies;
}

std::atomic<bool> senderEntered{false};

void neverReturningSender(const QString &, const QString &, const QString &)
{
    // The flag shows the worker has entered the sender; the 60 s sleep then keeps it there far
    // beyond the parent's 8 s limit.
    senderEntered = true;
    QThread::sleep(60);
}

// A host that never calls stop(): one request is in flight to a server that
// never answers and the worker is stuck in a sender when main() returns.
int exitWithoutStop(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTcpServer silent;
    if (!silent.listen(QHostAddress::LocalHost))
        return 2;
    libbeacon::HttpInfo info;
    info.host = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
    libbeacon::ins()->resetInfo(info);
    // Goes over the real transport to a server that never answers, so it stays in flight.
    libbeacon::ins()->report(QStringLiteral("in flight"), 0, QString());
    QTest::qWait(300);
    // The hanging sender is installed only after 300 ms, leaving the first request on the network
    // path.
    libbeacon::_curlfunc = neverReturningSender;
    libbeacon::ins()->report(QStringLiteral("stuck"), 0, QString());
    QElapsedTimer clock;
    clock.start();
    while (!senderEntered && clock.elapsed() < 10000)
        QTest::qWait(10);
    // Exit code 3 means the worker never reached the sender within 10 s; otherwise returning with
    // the worker stuck is what the parent times.
    return senderEntered ? 0 : 3;
}

QMutex startedMutex;
QStringList startedLines;

void keepStartedLines(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // Only request-start lines that include their body are kept, since those show the text about
    // to leave; as this handler replaces Qt's, no other message is printed.
    if (!message.startsWith(QLatin1String("RequestTask started>")) || !message.contains(QLatin1String("[body:")))
        return;
    QMutexLocker locker(&startedMutex);
    startedLines << message;
}

// A host that floods activation records from one thread while another calls
// stop() after the delay given as third argument. Every request the worker
// starts carries the cipher headers, so each must carry cipher text: exit
// code 4 names the requests that did not.
int floodWhileStopping(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Needs the mode flag, host URL and delay; with fewer arguments the helper exits with 2.
    if (argc < 4)
        return 2;
    qInstallMessageHandler(keepStartedLines);
    libbeacon::HttpInfo info;
    info.host = QString::fromLocal8Bit(argv[2]);
    libbeacon::ins()->resetInfo(info);
    QElapsedTimer clock;
    clock.start();
    // Waits up to 20 s for the device probes to report warm before flooding.
    while (!deviceprobe::isWarm() && clock.elapsed() < 20000)
        QTest::qWait(10);
    libbeacon::_activeEnFunc = encodeForTest;
    std::atomic<bool> stopped{false};
    // Reports an activation record every 100 µs until the main thread has called stop(), so stop()
    // lands while records are queued and being sent.
    std::thread reporter([&stopped] {
        while (!stopped) {
            libbeacon::ins()->reportActive();
            QThread::usleep(100);
        }
    });
    QTest::qWait(std::atoi(argv[3]));
    libbeacon::ins()->stop();
    stopped = true;
    reporter.join();
    QTest::qWait(300); // requests already started reach the server
    qInstallMessageHandler(nullptr);
    QMutexLocker locker(&startedMutex);
    int unciphered = 0;
    for (const QString &line : qAsConst(startedLines)) {
        // The encoder's colon is percent-encoded in the body, hence sealed%3A.
        if (!line.contains(QLatin1String("&tlog=sealed%3A"))) {
            fprintf(stderr, "started without cipher text: %s\n", qPrintable(line.left(300)));
            ++unciphered;
        }
    }
    return unciphered > 0 ? 4 : 0;
}

// Makes `server` answer every report with one kind of hostile answer:
// "garbage" (not HTTP), "truncated" (the body stops short of its length),
// "endless" (a body that never ends) or "loop" (a redirect to itself).
void answerHostile(QTcpServer &server, const QString &kind, int *requests)
{
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, kind, requests] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, kind, requests] {
                *buffer += socket->readAll();
                // Waits until the headers are complete and the body has reached its declared
                // length; a request without Content-Length counts as having an empty body.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                const QRegularExpressionMatch length = QRegularExpression(QStringLiteral("(?i)content-length: *(\\d+)"))
                                                           .match(QString::fromLatin1(buffer->left(end)));
                if (end < 0 || buffer->size() < end + 4 + length.captured(1).toLongLong())
                    return;
                buffer->clear();
                ++*requests;
                if (kind == QLatin1String("garbage")) {
                    // garbage sends bytes that form no status line, and truncated promises 100000
                    // bytes but closes after a few; both then close the connection.
                    socket->write(QByteArray(4096, '\x01') + "\r\n\r\n");
                    socket->disconnectFromHost();
                } else if (kind == QLatin1String("truncated")) {
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{\"code\":0");
                    socket->disconnectFromHost();
                } else if (kind == QLatin1String("loop")) {
                    // Points back at the same path, so each redirect the client follows arrives as
                    // a new request.
                    socket->write("HTTP/1.1 302 Found\r\nLocation: /v1/log/sendtlog\r\nContent-Length: 0\r\n\r\n");
                } else {
                    socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                    const auto more = [socket] {
                        // Keeps at most 256 KiB queued, topping up 64 KiB on each bytesWritten, so
                        // the body never ends while the client reads.
                        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 256 * 1024)
                            socket->write(QByteArray(64 * 1024, 'x'));
                    };
                    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
                    more();
                }
            });
        }
    });
}

} // namespace

class TestBeaconTransport : public QObject
{
    Q_OBJECT

private:
    ReportServer _server;
    // Mixes reserved characters, a space and a non-ASCII character, so signing must encode the key
    // as UTF-8.
    const QString _signKey = QStringLiteral("s3cr+t key/中");

private slots:
    void initTestCase()
    {
        LogCapture::install();
        QVERIFY(_server.listen());
        libbeacon::HttpInfo info;
        info.host = _server.baseUrl();
        // Chosen so its &, =, space and + all have to be percent-encoded in the body.
        info.clientid = QStringLiteral("client&id=1 +x");
        info.signkey = _signKey;
        info.lang = QStringLiteral("zh-cn");
        libbeacon::ins()->resetInfo(info);
    }

    void init() { _server.requests.clear(); }

    void queuedRecordsLeaveInOrderWithoutWaitingForAnswers()
    {
        // In Hold mode the server answers nothing, so three arrivals show the worker sends each
        // record without waiting for the previous reply.
        _server.setMode(ReportServer::Hold);
        libbeacon::ins()->report(QStringLiteral("first"), 7, QStringLiteral("a"));
        libbeacon::ins()->report2(QStringLiteral("second"), QStringLiteral("ok"), QJsonObject(), QStringLiteral("b"));
        libbeacon::ins()->reportUI(QStringLiteral("model"), QStringLiteral("page"), libbeacon::Click,
                                   QStringLiteral("button"), QStringLiteral("1"), QStringLiteral("c"), 3);
        // No answer has gone out, yet all three arrive.
        QTRY_COMPARE_WITH_TIMEOUT(_server.requests.size(), 3, 10000);
        QStringList events;
        qint64 lastSeq = 0;
        for (const CapturedRequest &request : qAsConst(_server.requests)) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.path, QByteArray("/v1/log/sendtlog"));
            QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
            const QJsonObject record = tlogOf(request);
            events << record.value("part_event").toString();
            // seqid strictly rises in arrival order, so requests leave in report order.
            QVERIFY(record.value("seqid").toInteger() > lastSeq);
            lastSeq = record.value("seqid").toInteger();
        }
        QCOMPARE(events, QStringList({"first", "second", "launcherUIEvent"}));
        // release answers the held requests; the log then shows their status code and reply.
        _server.release();
        _server.setMode(ReportServer::Answer);
        QTRY_VERIFY(LogCapture::contains(QStringLiteral("[code:200, reply:{\"code\":0,\"info\":\"ok\"}]")));
    }

    void bodyIsOrderedEncodedAndSigned()
    {
        const QString extra = QStringLiteral("a&b=c+d e 中文~");
        libbeacon::ins()->report(QStringLiteral("body"), 1, extra);
        QTRY_COMPARE_WITH_TIMEOUT(_server.requests.size(), 1, 10000);
        const CapturedRequest request = _server.requests.first();

        // Form keys appear in alphabetical order.
        QCOMPARE(request.formKeys(),
                 QList<QByteArray>({"app", "clientid", "format", "lang", "sign", "timestamp", "tlog"}));
        const QByteArray timestamp = request.formValue("timestamp");
        QVERIFY(qAbs(timestamp.toLongLong() - QDateTime::currentSecsSinceEpoch()) < 30);
        // sign is the HMAC of key then timestamp, as UTF-8, under a zero-length key.
        QCOMPARE(QString::fromLatin1(request.formValue("sign")), opensslHmacMd5Hex(_signKey.toUtf8() + timestamp));

        // Every value, rebuilt with an independent encoder, gives the body byte for byte.
        QByteArray expected;
        for (const QByteArray &key : request.formKeys())
            expected += (expected.isEmpty() ? "" : "&") + key + "=" + encodeByHand(request.formValue(key));
        QCOMPARE(request.body, expected);
        // A space becomes %20, never +, and + itself becomes %2B.
        QVERIFY(request.body.contains("clientid=client%26id%3D1%20%2Bx"));
        QCOMPARE(request.formValue("app"), QByteArray("rivad"));
        QCOMPARE(request.formValue("format"), QByteArray("json"));
        QCOMPARE(request.formValue("lang"), QByteArray("zh-cn"));

        const QJsonObject record = tlogOf(request);
        QCOMPARE(record.value("extra").toString(), extra);
        QCOMPARE(record.value("actioncode").toInt(), 1);
        // Compact text in key order, as the JSON object keeps it.
        QCOMPARE(request.formValue("tlog"), QJsonDocument(record).toJson(QJsonDocument::Compact));
        QVERIFY(record.contains("deviceid") && record.contains("network") && record.contains("islauncher"));
    }

    void signatureMatchesOpenSsl_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("timestamp");
        // With an empty key the message is the timestamp alone.
        QTest::newRow("empty key signs the time stamp alone") << QString() << QStringLiteral("1700000000");
        QTest::newRow("ascii key") << QStringLiteral("abcdef0123456789") << QStringLiteral("1700000001");
        QTest::newRow("non-ascii key") << QStringLiteral("钥匙 key") << QStringLiteral("42");
    }
    void signatureMatchesOpenSsl()
    {
        QFETCH(QString, key);
        QFETCH(QString, timestamp);
        QCOMPARE(ReportHttpRequest::sign(key, timestamp), opensslHmacMd5Hex((key + timestamp).toUtf8()));
    }

    void encryptionHeadersOnlyOnActivation_data()
    {
        QTest::addColumn<bool>("withHook");
        QTest::addColumn<bool>("namedInParams");
        QTest::newRow("hook installed") << true << false;
        QTest::newRow("no hook") << false << false;
        QTest::newRow("named by report2") << true << true;
    }
    void encryptionHeadersOnlyOnActivation()
    {
        QFETCH(bool, withHook);
        QFETCH(bool, namedInParams);
        // Cleared again at the end, so later slots send plain text.
        libbeacon::_activeEnFunc = withHook ? encodeForTest : nullptr;
        if (namedInParams)
            libbeacon::ins()->report2(QStringLiteral("other"), QString(),
                                      QJsonObject{{"part_event", "SDKRouterEventActive"}}, QString());
        else
            libbeacon::ins()->reportActive();
        libbeacon::ins()->report(QStringLiteral("plain"), 0, QString());
        QTRY_COMPARE_WITH_TIMEOUT(_server.requests.size(), 2, 10000);
        const CapturedRequest active = _server.requests[0];
        const CapturedRequest plain = _server.requests[1];
        // The activation record carries both headers whether or not an encoder is installed, and
        // whether it came from reportActive or was named through report2's params.
        QCOMPARE(active.headers.value("x-encrypt-alg"), QByteArray("aes-cbc"));
        QCOMPARE(active.headers.value("x-encrypt-kid"), QByteArray("2"));
        if (withHook) {
            QVERIFY(active.formValue("tlog").startsWith("sealed:"));
        } else {
            // Without an encoder the activation record goes out as plain JSON under the same
            // headers.
            QCOMPARE(tlogOf(active).value("part_event").toString(), QStringLiteral("SDKRouterEventActive"));
        }
        QVERIFY(!plain.headers.contains("x-encrypt-alg"));
        QVERIFY(!plain.headers.contains("x-encrypt-kid"));
        QCOMPARE(tlogOf(plain).value("part_event").toString(), QStringLiteral("plain"));
        libbeacon::_activeEnFunc = nullptr;
    }

    void silentServerTimesOut()
    {
        QTcpServer silent; // accepts connections and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // With 1 as second argument the reply is expected no sooner than 900 ms, a timeout of
        // about a second with slack for the timer.
        auto *request = new ReportHttpRequest(ReportHttpRequest::Post, 1);
        request->setUrl(QStringLiteral("http://127.0.0.1:%1/v1/log/sendtlog").arg(silent.serverPort()));
        request->setParams(QJsonObject{{"tlog", "{}"}});
        const QString id = request->requestId();
        // Request ids of this class are lower-case hex, unlike the upper-case ids inside records.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch());
        QSignalSpy replies(request, &ReportHttpRequest::sigTaskReply);
        QElapsedTimer clock;
        clock.start();
        request->doTask();
        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, 5000);
        QVERIFY(clock.elapsed() >= 900);
        // The timeout surfaces as OperationCanceledError with an empty reply; the log line's code
        // 5 is that error's value in QNetworkReply.
        QCOMPARE(replies.first().at(0).toInt(), int(QNetworkReply::OperationCanceledError));
        QVERIFY(replies.first().at(1).toByteArray().isEmpty());
        QVERIFY(LogCapture::contains(QStringLiteral("RequestTask finished> %1").arg(id)));
        QVERIFY(LogCapture::contains(QStringLiteral("[code:5, reply:网络超时]")));
    }

    void hostileAnswersEndClearly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("garbage") << "garbage" << int(QNetworkReply::RemoteHostClosedError) << QString();
        QTest::newRow("truncated body") << "truncated" << int(QNetworkReply::RemoteHostClosedError) << QString();
        QTest::newRow("endless body") << "endless" << int(QNetworkReply::OperationCanceledError)
                                      << QStringLiteral("answer too large: more than 65536 bytes");
        QTest::newRow("redirect loop") << "loop" << int(QNetworkReply::TooManyRedirectsError) << QString();
    }

    // Each ends with one reply signal and one finish line well before the
    // timeout, and nothing of the answer is kept.
    void hostileAnswersEndClearly()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QFETCH(QString, message);
        QTcpServer hostile;
        int requests = 0;
        answerHostile(hostile, kind, &requests);
        QVERIFY(hostile.listen(QHostAddress::LocalHost));
        // A 30 s timeout while the slot waits at most 20 s, so each kind must end by itself rather
        // than by timing out.
        auto *request = new ReportHttpRequest(ReportHttpRequest::Post, 30);
        request->setUrl(QStringLiteral("http://127.0.0.1:%1/v1/log/sendtlog").arg(hostile.serverPort()));
        request->setParams(QJsonObject{{"tlog", "{}"}});
        const QString id = request->requestId();
        QSignalSpy replies(request, &ReportHttpRequest::sigTaskReply);
        request->doTask();
        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, 20000);
        QCOMPARE(replies.first().at(0).toInt(), code);
        QVERIFY(replies.first().at(1).toByteArray().isEmpty());
        const QStringList finished = LogCapture::lines().filter(QStringLiteral("RequestTask finished> %1").arg(id));
        QCOMPARE(finished.size(), 1);
        QVERIFY2(finished.first().contains(message), qPrintable(finished.first()));
        // The finish line stays short, so the answer body is not copied into the log.
        QVERIFY2(finished.first().size() < 4096, qPrintable(finished.first().left(300)));
        // A redirect loop may bring at most the first request plus MaxRedirects follow-ups.
        QVERIFY(requests <= 1 + ReportHttpRequest::MaxRedirects);
    }

    void hostSenderReceivesTheRequest()
    {
        // With a host sender installed, the library hands it the URL, body and request id instead
        // of sending.
        libbeacon::_curlfunc = handOver;
        libbeacon::ins()->report(QStringLiteral("handed"), 2, QString());
        QTRY_COMPARE_WITH_TIMEOUT(handed().size(), 1, 10000);
        libbeacon::_curlfunc = nullptr;
        const QString body = handed().first();
        QVERIFY(body.startsWith(QStringLiteral("app=rivad&clientid=")));
        CapturedRequest asSent;
        asSent.body = body.toUtf8();
        QCOMPARE(tlogOf(asSent).value("part_event").toString(), QStringLiteral("handed"));
        // The short wait confirms that nothing reached the server as well.
        QTest::qWait(200);
        QVERIFY(_server.requests.isEmpty());
    }

    void activationRecordsStayEncipheredWhileStopping()
    {
        // stop() lands at a different moment of the worker's turn in each process.
        const int delaysMs[] = {40, 55, 70, 85, 100, 115, 130, 145};
        // Eight processes run at once, each stopping after a different delay.
        QList<QProcess *> children;
        for (const int delay : delaysMs) {
            auto *child = new QProcess(this);
            child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child->start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--flood-while-stopping"), _server.baseUrl(), QString::number(delay)});
            children << child;
        }
        for (QProcess *child : children) {
            QTRY_VERIFY_WITH_TIMEOUT(child->state() == QProcess::NotRunning, 60000);
            QCOMPARE(child->exitStatus(), QProcess::NormalExit);
            QCOMPARE(child->exitCode(), 0);
            delete child;
        }
        // Those that reached the server before stop() are all enciphered activation records.
        QVERIFY(!_server.requests.isEmpty());
        for (const CapturedRequest &request : qAsConst(_server.requests)) {
            QCOMPARE(request.headers.value("x-encrypt-alg"), QByteArray("aes-cbc"));
            QVERIFY2(request.formValue("tlog").startsWith("sealed:"), request.formValue("tlog").left(80).constData());
        }
    }

    // Runs after the other in-process tests: stop() is final for the process.
    void stopIsBoundedAndDropsQueuedRecords()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        libbeacon::HttpInfo info = libbeacon::ins()->curInfo();
        info.host = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
        libbeacon::ins()->resetInfo(info);
        // This request stays in flight on the network path while later ones go to the host sender.
        libbeacon::ins()->report(QStringLiteral("in flight"), 0, QString()); // never answered
        QTest::qWait(300);

        // A host sender that hangs keeps the worker busy while more records queue up.
        {
            QMutexLocker locker(&handedMutex);
            handedBodies.clear();
        }
        // The hanging sender holds the worker 3 s, and the two later reports wait behind it.
        handedDelayMs = 3000;
        libbeacon::_curlfunc = handOver;
        libbeacon::ins()->report(QStringLiteral("stuck"), 0, QString());
        QTRY_COMPARE_WITH_TIMEOUT(handed().size(), 1, 10000);
        libbeacon::ins()->report(QStringLiteral("queued 1"), 0, QString());
        libbeacon::ins()->report(QStringLiteral("queued 2"), 0, QString());

        libbeacon::_activeEnFunc = encodeForTest; // the host's encoder is not called after stop()
        QElapsedTimer clock;
        clock.start();
        libbeacon::ins()->stop();
        // stop() returns before the 3 s sender does, logs a remainder of 2 queued records, and
        // clears the encoder hook.
        QVERIFY2(clock.elapsed() < 2800, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(LogCapture::contains(QStringLiteral("libbeacon remainder report: 2")));
        QVERIFY(libbeacon::_activeEnFunc == nullptr);

        // A report after stop() goes nowhere: after waiting past the sender's return, only the
        // stuck record's body has been handed over.
        libbeacon::ins()->report(QStringLiteral("after stop"), 0, QString());
        QTest::qWait(3500); // the sender returns; nothing else may leave
        QCOMPARE(handed().size(), 1);
        libbeacon::_curlfunc = nullptr;
    }

    void processExitIsBoundedWithoutStop()
    {
        QProcess child;
        QElapsedTimer clock;
        clock.start();
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--exit-without-stop")});
        // The child's sender sleeps 60 s, so finishing within 8 s shows exit does not wait for the
        // worker.
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    }
};

int main(int argc, char **argv)
{
    // Helper modes are dispatched before any QCoreApplication exists here, since each builds its
    // own.
    if (argc > 1 && std::strcmp(argv[1], "--exit-without-stop") == 0)
        return exitWithoutStop(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--flood-while-stopping") == 0)
        return floodWhileStopping(argc, argv);
    // Otherwise the test slots run under this core application.
    QCoreApplication app(argc, argv);
    TestBeaconTransport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_beacontransport.moc"
