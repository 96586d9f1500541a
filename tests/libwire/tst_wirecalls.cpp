// Service calls against a real HTTP server on 127.0.0.1: signature and headers
// as docs/protocol.md describes them, transport encryption, timeouts, retries
// and callbacks that respect their context object.

#include "libwire.h"
#include "testhttpserver.h"
#include "wirecheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Signs every request through expectedSignature.
const QString AppKey = QStringLiteral("QwErTy1234567890");
// Source from which transportKey derives the per-API cipher keys.
const QString AesKey = QStringLiteral("AbBsCiHt73330084");

// Filled in by the callback from recorder; calls counts invocations, so a second callback for one
// request shows up as 2.
struct Answer
{
    bool called = false;
    int calls = 0;
    int code = 0;
    QByteArray body;
    QThread *thread = nullptr;
};

// The callback holds the shared_ptr, so the Answer stays valid for as long as the library keeps
// the callback, even after the test body has finished with it.
libwire::ResponseCallback recorder(const std::shared_ptr<Answer> &answer)
{
    return [answer](int code, const QByteArray &body) {
        answer->called = true;
        ++answer->calls;
        answer->code = code;
        answer->body = body;
        answer->thread = QThread::currentThread();
    };
}

// HMAC of AesKey over a fixed label followed by the API name ("bff" or "risk"), giving a 32-byte
// key for AES-256-GCM.
QByteArray transportKey(const char *api)
{
    return WireCheck::hmacSha256(AesKey.toUtf8(), QByteArray("wire-transport-v1|") + api);
}

// The signature as the service recomputes it from what it received.
QByteArray expectedSignature(const TestHttpServer::Request &r)
{
    const QList<QByteArray> lines{"POST",
                                  r.path,
                                  r.headers.value("x-wire-app-id"),
                                  r.headers.value("x-wire-client-id"),
                                  r.headers.value("x-wire-device-id"),
                                  r.headers.value("x-wire-doid"),
                                  r.headers.value("x-wire-timestamp"),
                                  r.headers.value("x-wire-nonce"),
                                  r.headers.value("x-wire-encrypted"),
                                  WireCheck::sha256Hex(r.body)};
    return WireCheck::hmacSha256(AppKey.toUtf8(), lines.join('\n')).toHex();
}

// Body text that is not a JSON object gives an empty object, so the comparison fails instead of
// throwing.
QJsonObject json(const QByteArray &data)
{
    return QJsonDocument::fromJson(data).object();
}

} // namespace

class TestWireCalls : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void documentedSignatureVector();
    void plainCallCarriesSignedHeaders();
    void emptyValuesAreSentEmptyOrLeftOut();
    void enciphersPerApiAndDeciphersAnswer();
    void tamperedAnswerIsRejected();
    void postExMergesCommonParameters();
    void httpErrorStatusIsPassedOn();
    void timeoutIsHonouredAndRetriedOnce();
    void oversizedAnswerIsDropped_data();
    void oversizedAnswerIsDropped();
    void transportFailures_data();
    void transportFailures();
    void destroyedContextGetsNoCallback();
    void callbackRunsOnContextThread();

private:
    // An empty bff or risk argument leaves that host map empty, which transportFailures uses to
    // get CodeNoHost.
    void initLibrary(const QString &bff, const QString &risk);

    // A fresh server for every test, created in init.
    std::unique_ptr<TestHttpServer> _server;
};

void TestWireCalls::initLibrary(const QString &bff, const QString &risk)
{
    libwire::AppConfig config;
    config.appId = QStringLiteral("1001");
    config.appKey = AppKey;
    config.aesKey = AesKey;
    config.clientId = QStringLiteral("2002");
    config.sdkChannel = QStringLiteral("ch01");
    config.language = QStringLiteral("zh-cn");
    config.version = QStringLiteral("1.0.3");
    config.computerName = QStringLiteral("Büro PC");
    config.systemSoftware = QStringLiteral("Windows 10 Pro");
    // Calls succeed only if the entry under key 1 is used for PreRelease; the entry under 0 points
    // at a port no test server listens on.
    if (!bff.isEmpty())
        config.bffHosts = {{0, QStringLiteral("http://127.0.0.1:9")}, {1, bff}};
    if (!risk.isEmpty())
        config.riskHosts = {{1, risk + QLatin1Char('/')}};
    libwire::init(libwire::PreRelease, config, QString());
}

// Runs before every test slot: a new server, the library pointed at it, fixed device id and doid,
// and transport encryption off for both APIs.
void TestWireCalls::init()
{
    _server = std::make_unique<TestHttpServer>();
    QVERIFY(_server->listen());
    initLibrary(_server->baseUrl(), _server->baseUrl());
    libwire::setXDeviceId(QStringLiteral("DEV123"));
    libwire::resetDoid(QStringLiteral("D0ID"));
    libwire::resetBffAes(false);
    libwire::resetRiskAes(false);
}

// Pins expectedSignature to a fixed output for fixed inputs, so a change to the checker cannot
// pass unnoticed in the tests that use it.
void TestWireCalls::documentedSignatureVector()
{
    // Keeps the checker used below in step with the worked example.
    TestHttpServer::Request r;
    r.path = "/v1/user/common/init";
    r.headers = {{"x-wire-app-id", "1001"},          {"x-wire-client-id", "2002"},
                 {"x-wire-device-id", "DEV123"},     {"x-wire-doid", "D0ID"},
                 {"x-wire-timestamp", "1700000000"}, {"x-wire-nonce", "0123456789abcdef0123456789abcdef"},
                 {"x-wire-encrypted", "0"}};
    r.body = "{}";
    QCOMPARE(expectedSignature(r), QByteArray("cb312a95fedc5842338f80c463e9da07c6c8356805b78770986bd75ec38e3709"));
}

void TestWireCalls::plainCallCarriesSignedHeaders()
{
    _server->setHandler([](const TestHttpServer::Request &) {
        TestHttpServer::Response response;
        response.body = R"({"code":0,"data":{"ccr":true}})";
        return response;
    });
    auto answer = std::make_shared<Answer>();
    QObject context;
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    libwire::Post2(QStringLiteral("/v1/user/common/init"), {{"k", "v & ü"}}, &context, recorder(answer), false, 15);
    // Checked before any event loop runs, so even a quick answer must be delivered later, not from
    // inside Post2.
    QVERIFY(!answer->called); // never answers inside the call
    QTRY_VERIFY(answer->called);
    QCOMPARE(answer->code, 200);
    QCOMPARE(json(answer->body).value("data").toObject().value("ccr").toBool(), true);

    QCOMPARE(_server->requests().size(), 1);
    const TestHttpServer::Request &r = _server->requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, QByteArray("/v1/user/common/init"));
    QCOMPARE(r.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(r.headers.value("x-wire-encrypted"), QByteArray("0"));
    // The parameter value with "&" and a non-ASCII letter arrives as plain JSON, with no form
    // escaping.
    QCOMPARE(json(r.body), QJsonObject({{"k", "v & ü"}}));
    const QMap<QByteArray, QByteArray> expected{{"x-wire-app-id", "1001"},
                                                {"x-wire-client-id", "2002"},
                                                {"x-wire-channel", "ch01"},
                                                {"x-wire-lang", "zh-cn"},
                                                {"x-wire-version", "1.0.3"},
                                                {"x-wire-env", "1"},
                                                {"x-wire-computer", "B%C3%BCro%20PC"},
                                                {"x-wire-system", "Windows%2010%20Pro"},
                                                {"x-wire-device-id", "DEV123"},
                                                {"x-wire-doid", "D0ID"}};
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(r.headers.value(it.key()), it.value());
    const qint64 timestamp = r.headers.value("x-wire-timestamp").toLongLong();
    // The timestamp is in seconds and must fall between the times taken before the call and after
    // the answer.
    QVERIFY(timestamp >= before && timestamp <= QDateTime::currentSecsSinceEpoch());
    QVERIFY(
        QRegularExpression("^[0-9a-f]{32}$").match(QString::fromLatin1(r.headers.value("x-wire-nonce"))).hasMatch());
    // The signature is recomputed from the headers and body as the server received them.
    QCOMPARE(r.headers.value("x-wire-signature"), expectedSignature(r));
}

void TestWireCalls::emptyValuesAreSentEmptyOrLeftOut()
{
    // Only appKey is set and the single host sits under key 2, which Production uses and reports
    // as x-wire-env 2.
    libwire::AppConfig config;
    config.appKey = AppKey;
    config.bffHosts = {{2, _server->baseUrl()}};
    libwire::init(libwire::Production, config, QString());
    libwire::setXDeviceId(QString());
    libwire::resetDoid(QString());
    auto answer = std::make_shared<Answer>();
    QObject context;
    libwire::Post2(QStringLiteral("/v1/a"), {}, &context, recorder(answer));
    QTRY_VERIFY(answer->called);
    QCOMPARE(answer->code, 200);
    const TestHttpServer::Request &r = _server->requests().first();
    // Values that are empty in the config are still sent as headers, with an empty value.
    for (const char *name : {"x-wire-app-id", "x-wire-client-id", "x-wire-channel", "x-wire-system"}) {
        QVERIFY2(r.headers.contains(name), name);
        QVERIFY(r.headers.value(name).isEmpty());
    }
    // An empty device id or doid leaves that header out altogether; expectedSignature then signs
    // it as an empty line.
    QVERIFY(!r.headers.contains("x-wire-device-id"));
    QVERIFY(!r.headers.contains("x-wire-doid"));
    QCOMPARE(r.headers.value("x-wire-env"), QByteArray("2"));
    QCOMPARE(r.headers.value("x-wire-signature"), expectedSignature(r));
}

void TestWireCalls::enciphersPerApiAndDeciphersAnswer()
{
    // Each API has its own key; the answer is sealed for the request's nonce.
    _server->setHandler([](const TestHttpServer::Request &r) {
        TestHttpServer::Response response;
        const QByteArray key = transportKey(r.path.startsWith("/v1/risk") ? "risk" : "bff");
        const QByteArray nonce = r.headers.value("x-wire-nonce");
        QByteArray plain;
        if (!WireCheck::open(key, r.body, "request|" + nonce, &plain)) {
            // A request that fails to open gets 400, so the 200 checks below fail.
            response.status = 400;
            return response;
        }
        // Marks the answer as sealed so the library deciphers it.
        response.headers = {{"X-Wire-Encrypted", "1"}};
        response.body = WireCheck::seal(key, "echo:" + plain, "answer|" + nonce, QByteArray(12, '\x07'));
        return response;
    });
    libwire::resetBffAes(true);
    libwire::resetRiskAes(true);
    auto bff = std::make_shared<Answer>();
    auto risk = std::make_shared<Answer>();
    QObject context;
    libwire::Post2(QStringLiteral("/v1/user/common/init"), {{"a", 1}}, &context, recorder(bff));
    libwire::RiskPost2(QStringLiteral("/v1/risk/biz/init"), {{"b", 2}}, &context, recorder(risk));
    QTRY_VERIFY(bff->called && risk->called);
    QCOMPARE(bff->code, 200);
    // The callback receives the deciphered text, not the sealed body.
    QCOMPARE(bff->body, QByteArray(R"(echo:{"a":1})"));
    QCOMPARE(risk->code, 200);
    QCOMPARE(risk->body, QByteArray(R"(echo:{"b":2})"));
    for (const TestHttpServer::Request &r : _server->requests()) {
        QCOMPARE(r.headers.value("x-wire-encrypted"), QByteArray("1"));
        // Sealed bodies are sent as text/plain, unlike the JSON content type of plain calls.
        QCOMPARE(r.headers.value("content-type"), QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(r.headers.value("x-wire-signature"), expectedSignature(r));
    }

    // Switching the risk API off leaves the BFF API enciphered.
    libwire::resetRiskAes(false);
    auto plainRisk = std::make_shared<Answer>();
    _server->setHandler([](const TestHttpServer::Request &r) {
        TestHttpServer::Response response;
        // Echoes the encrypted header ahead of the body, so "0" followed by plain JSON shows the
        // risk call went out unsealed.
        response.body = r.headers.value("x-wire-encrypted") + r.body;
        return response;
    });
    libwire::RiskPost(QStringLiteral("/v1/risk/hd/get"), {{"c", 3}}, &context, recorder(plainRisk), true, 5);
    QTRY_VERIFY(plainRisk->called);
    QCOMPARE(plainRisk->body, QByteArray(R"(0{"c":3})"));
}

void TestWireCalls::tamperedAnswerIsRejected()
{
    _server->setHandler([](const TestHttpServer::Request &r) {
        TestHttpServer::Response response;
        response.headers = {{"X-Wire-Encrypted", "1"}};
        // Sealed for another request's nonce: authentic bytes, wrong request.
        response.body = WireCheck::seal(transportKey("bff"), R"({"code":0})",
                                        "answer|" + r.headers.value("x-wire-nonce") + "x", QByteArray(12, '\x01'));
        return response;
    });
    libwire::resetBffAes(true);
    auto answer = std::make_shared<Answer>();
    QObject context;
    libwire::Post2(QStringLiteral("/v1/x"), {}, &context, recorder(answer));
    QTRY_VERIFY(answer->called);
    // An answer that fails to open reaches the callback as CodeBadAnswer with no body.
    QCOMPARE(answer->code, int(libwire::CodeBadAnswer));
    QVERIFY(answer->body.isEmpty());
}

void TestWireCalls::postExMergesCommonParameters()
{
    auto answer = std::make_shared<Answer>();
    QObject context;
    // Both maps hold "x": the request parameters give 2 and the common ones give 1, and the body
    // keeps 2, so request parameters win.
    libwire::PostEx(QStringLiteral("/v1/accessories/gameconfig/checklauncherpkgupdate"),
                    {{"x", 2}, {"version", "1.0.3"}}, {{"country", "JP"}, {"x", 1}}, &context, recorder(answer), 15);
    QTRY_VERIFY(answer->called);
    // value(0) gives an empty request if none arrived, so this check fails instead of crashing.
    QCOMPARE(json(_server->requests().value(0).body), QJsonObject({{"country", "JP"}, {"version", "1.0.3"}, {"x", 2}}));
}

void TestWireCalls::httpErrorStatusIsPassedOn()
{
    _server->setHandler([](const TestHttpServer::Request &) {
        TestHttpServer::Response response;
        response.status = 502;
        response.reason = "Bad Gateway";
        response.body = "upstream down";
        return response;
    });
    auto answer = std::make_shared<Answer>();
    QObject context;
    libwire::RiskPost(QStringLiteral("/v1/risk/hd/get"), {}, &context, recorder(answer), true, 5);
    QTRY_VERIFY(answer->called);
    QCOMPARE(answer->code, 502);
    QCOMPARE(answer->body, QByteArray("upstream down"));
    // The call is retry-enabled, yet a 502 still leads to exactly one request.
    QCOMPARE(_server->requests().size(), 1); // statuses are not retried
}

void TestWireCalls::timeoutIsHonouredAndRetriedOnce()
{
    _server->setHandler([](const TestHttpServer::Request &) {
        TestHttpServer::Response response;
        // A held request gets no answer until release, so only the client's timeout can end it.
        response.hold = true;
        return response;
    });
    auto single = std::make_shared<Answer>();
    auto retried = std::make_shared<Answer>();
    QObject context;
    // Post2 with false sends one request; RiskPost with true sends two, so the boolean turns on
    // one retry.
    libwire::Post2(QStringLiteral("/v1/a"), {}, &context, recorder(single), false, 1);
    libwire::RiskPost(QStringLiteral("/v1/b"), {}, &context, recorder(retried), true, 1);
    // Well inside the 15-second default: the one-second limit is what ends them.
    QTRY_VERIFY_WITH_TIMEOUT(single->called && retried->called, 8000);
    QCOMPARE(single->code, int(libwire::CodeTimeout));
    QCOMPARE(retried->code, int(libwire::CodeTimeout));
    // A retried call still reports to its callback exactly once.
    QCOMPARE(single->calls, 1);
    QCOMPARE(retried->calls, 1);
    int risk = 0;
    QSet<QByteArray> nonces;
    for (const TestHttpServer::Request &r : _server->requests()) {
        risk += r.path == "/v1/b";
        nonces.insert(r.headers.value("x-wire-nonce"));
    }
    QCOMPARE(risk, 2);
    // One attempt plus two attempts gives three requests, each with its own nonce.
    QCOMPARE(nonces.size(), 3); // every attempt is signed afresh
}

void TestWireCalls::oversizedAnswerIsDropped_data()
{
    QTest::addColumn<bool>("announced");
    QTest::newRow("with Content-Length") << true;
    QTest::newRow("without Content-Length") << false;
}

// A server that sends far more than any service answer: the call ends with
// 9993 instead of buffering it all, and is not retried.
void TestWireCalls::oversizedAnswerIsDropped()
{
    QFETCH(bool, announced);
    _server->setHandler([announced](const TestHttpServer::Request &) {
        TestHttpServer::Response response;
        // 24 MiB sent either with or without a Content-Length header, so both ways the size
        // becomes known are covered.
        response.streamBytes = 24 * 1024 * 1024;
        response.announceLength = announced;
        return response;
    });
    auto answer = std::make_shared<Answer>();
    QObject context;
    libwire::RiskPost(QStringLiteral("/v1/risk/hd/get"), {}, &context, recorder(answer), true, 15);
    // Allows the full 15-second call timeout; the answer must come back as CodeBadAnswer, not
    // CodeTimeout.
    QTRY_VERIFY_WITH_TIMEOUT(answer->called, 15000);
    QCOMPARE(answer->code, int(libwire::CodeBadAnswer));
    QVERIFY(answer->body.isEmpty());
    QCOMPARE(answer->calls, 1);
    // Only one request, although the call allows a retry.
    QCOMPARE(_server->requests().size(), 1);
}

void TestWireCalls::transportFailures_data()
{
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("noHost");
    QTest::newRow("empty host map") << int(libwire::CodeNoHost) << true;
    QTest::newRow("connection refused") << int(libwire::CodeNetwork) << false;
}

void TestWireCalls::transportFailures()
{
    QFETCH(int, expected);
    QFETCH(bool, noHost);
    QString closed;
    {
        // Listening on port 0 takes a free port; the probe is destroyed at the end of this block,
        // so nothing listens there and connections are refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closed = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    }
    initLibrary(noHost ? QString() : closed, noHost ? QString() : closed);
    auto bff = std::make_shared<Answer>();
    auto risk = std::make_shared<Answer>();
    QObject context;
    libwire::Post2(QStringLiteral("/v1/a"), {}, &context, recorder(bff), true, 5);
    libwire::RiskPost(QStringLiteral("/v1/b"), {}, &context, recorder(risk), true, 5);
    // Even failures found at once, such as a missing host, are delivered later rather than inside
    // the call.
    QVERIFY(!bff->called && !risk->called);
    QTRY_VERIFY(bff->called && risk->called);
    QCOMPARE(bff->code, expected);
    QCOMPARE(risk->code, expected);
    // The retry flag is on, yet a transport failure is reported once.
    QCOMPARE(bff->calls, 1);
    QVERIFY(bff->body.isEmpty());
}

void TestWireCalls::destroyedContextGetsNoCallback()
{
    _server->setHandler([](const TestHttpServer::Request &) {
        TestHttpServer::Response response;
        response.hold = true;
        return response;
    });
    auto answer = std::make_shared<Answer>();
    auto context = std::make_unique<QObject>();
    // Retry on, with a 2-second timeout that the 3-second wait below outlasts.
    libwire::Post2(QStringLiteral("/v1/a"), {}, context.get(), recorder(answer), true, 2);
    // Waits until the request is held on the server before the context is destroyed.
    QTRY_COMPARE(_server->requests().size(), 1);
    context.reset();
    TestHttpServer::Response late;
    late.body = "late";
    // Sends the held request its answer after the context has gone.
    _server->release(late);
    // Past the answer, the timeout and a possible retry: still nothing.
    QTest::qWait(3000);
    QVERIFY(!answer->called);
    // A second request here would mean a retry ran for a destroyed context.
    QCOMPARE(_server->requests().size(), 1);
}

void TestWireCalls::callbackRunsOnContextThread()
{
    QThread worker;
    worker.start();
    // The context lives in the worker thread, and deleteLater on finished deletes it there once
    // the loop stops.
    auto *context = new QObject;
    context->moveToThread(&worker);
    connect(&worker, &QThread::finished, context, &QObject::deleteLater);
    auto answer = std::make_shared<Answer>();
    libwire::Post2(QStringLiteral("/v1/a"), {}, context, recorder(answer));
    QTRY_VERIFY(answer->called);
    // The callback must run in the thread the context belongs to, not the test's main thread.
    QCOMPARE(answer->thread, &worker);
    worker.quit();
    QVERIFY(worker.wait(5000));
}

QTEST_GUILESS_MAIN(TestWireCalls)
#include "tst_wirecalls.moc"
