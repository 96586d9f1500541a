// Service requests and the consent chain in one process, against a local
// server that records what arrives. The server answers in plain JSON, which
// the networking library hands over as it is; request bodies are readable
// because the tests switch transport encryption off unless they test it.
#include "localhttpserver.h"

#include "app-config.h"
#include "doid.h"
#include "http-helper.h"

#include <libbeacon.h>
#include <libwire.h>
#include <platform/registry.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTranslator>
#include <QtTest>

namespace {

// Tests the request layer and the identifier chain inside the test process, against a local server
// that records each request and serves canned answers. Before each test, init() clears the
// server's requests and answers, removes the stored DOID, resets libwire's identifier and both
// encryption switches, points every host list at the server, and starts capturing log text into
// logLines. Tests start calls through qRequest, libwire or AppConfig and wait on callbacks or
// recorded requests. They then compare paths, lower-case headers and JSON bodies. runChain drives
// AppConfig::initOther and waits for the identifier signal plus both init requests.
const char kDoidKey[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VireoZkit";

// Filled by captureLog and emptied by init before the handler is installed, so logged() sees only
// the current test's messages; it is global because a message handler is a plain function with no
// object.
QStringList logLines;

// Keeps only the text and does not pass messages on to the previous handler, so captured lines are
// not printed.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &text)
{
    logLines << text;
}

// Substring match against each captured line: logged("commonInit") is true if any line contains
// that text anywhere.
bool logged(const QString &text)
{
    for (const QString &line : qAsConst(logLines))
        if (line.contains(text))
            return true;
    return false;
}

// The success envelope served by the tests, with code 0 and request_id "r1";
// updateCheckMergesCommonParameters shows parse() reports it as ok.
QByteArray answer(const QJsonObject &data)
{
    return QJsonDocument(QJsonObject{{"code", 0}, {"info", "success"}, {"data", data}, {"request_id", "r1"}})
        .toJson(QJsonDocument::Compact);
}

// A body that is empty or not a JSON object yields an empty object, so comparing with
// QJsonObject() also passes for an empty body.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The identifier without its marker letters and check characters.
QString baseOf(const QString &doid)
{
    // Drops 8 of 32 positions, leaving 24 characters, which is the length of the mid(6, 24) slice
    // of the MD5 hex digest that chainAdoptsIdentifier compares it with.
    QString base;
    for (int i = 0; i < doid.size(); ++i)
        if (i != 5 && i != 7 && i != 12 && i != 19 && i != 22 && i != 26 && i != 28 && i != 30)
            base += doid.at(i);
    return base;
}

} // namespace

class TstRequests : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void environmentSelectsHost_data();
    void environmentSelectsHost();
    void riskHdGetCarriesDeviceFacts();
    void updateCheckMergesCommonParameters();
    void answerCodes_data();
    void answerCodes();
    void networkErrorIsTranslated();

    void chainAdoptsIdentifier_data();
    void chainAdoptsIdentifier();
    void storedIdentifierSkipsRequest();
    void initAnswersSwitchTransport_data();
    void initAnswersSwitchTransport();

private:
    void configure(int hostEnv, const QStringList &bffHosts, const QStringList &riskHosts);
    bool runChain(int *doidFinished);

    // Started once in initTestCase; init resets its recorded requests and answers before each
    // test.
    LocalHttpServer _server;
    // Saved by init and restored by cleanup, so captureLog is active only while a test runs.
    QtMessageHandler _previousHandler = nullptr;
};

void TstRequests::initTestCase()
{
    // Debug messages of the default category are filtered out, so captured lines hold only
    // messages at info level or higher.
    QLoggingCategory::setFilterRules("default.debug=false");
    QVERIFY(_server.start());
}

void TstRequests::init()
{
    _server.requests.clear();
    _server.clearAnswers();
    // Both the registry value and libwire's copy are cleared: storedIdentifierSkipsRequest shows
    // that an identifier already present skips /v1/risk/hd/get.
    platform::registry::remove(kDoidKey, "DOID");
    libwire::resetDoid(QString());
    libwire::resetBffAes(false);
    libwire::resetRiskAes(false);
    const QString host = _server.url();
    // Environment 2 with three hosts each; environmentSelectsHost shows environment i picks host
    // i, so by default every call lands on the server root.
    configure(2, {host, host, host}, {host, host, host});
    logLines.clear();
    // Installed after configure, so that call's output is not captured; tests that call configure
    // again do get its "host error." line.
    _previousHandler = qInstallMessageHandler(captureLog);
}

void TstRequests::cleanup()
{
    qInstallMessageHandler(_previousHandler);
}

// Fixed test credentials. tlogHosts reuses bffHosts, and initConfig must follow so the request
// layer reads the new hosts and environment. The ids "3003" and "4004" reappear in the
// update-check body.
void TstRequests::configure(int hostEnv, const QStringList &bffHosts, const QStringList &riskHosts)
{
    qCommon::AppCoreData data;
    data.launcherAppId = "3003";
    data.launcherClientId = "4004";
    data.appId = "1001";
    data.appKey = "QwErTy1234567890";
    data.aesKey = "AbBsCiHt73330084";
    data.clientId = "2002";
    data.clientKey = "ClientKey123";
    data.sdkChannel = "77";
    data.appUniqueName = "ZkRequests";
    data.bffHosts = bffHosts;
    data.riskHosts = riskHosts;
    data.tlogHosts = bffHosts;
    data.hostEnv = hostEnv;
    qCommon::AppConfig::instance()->setAppCoreData(data);
    qRequest::initConfig();
}

void TstRequests::environmentSelectsHost_data()
{
    QTest::addColumn<int>("hostEnv");
    QTest::addColumn<int>("hostCount");
    QTest::addColumn<QByteArray>("path"); // empty: nothing may be sent
    QTest::addColumn<QByteArray>("env");
    // hostEnv 0 gives path /e0 and header "0"; both 7 and -1 fall back to production, host /e2 and
    // header "2". Any count other than three must send nothing.
    QTest::newRow("test") << 0 << 3 << QByteArray("/e0/v1/user/common/init") << QByteArray("0");
    QTest::newRow("pre-release") << 1 << 3 << QByteArray("/e1/v1/user/common/init") << QByteArray("1");
    QTest::newRow("7 means production") << 7 << 3 << QByteArray("/e2/v1/user/common/init") << QByteArray("2");
    QTest::newRow("-1 means production") << -1 << 3 << QByteArray("/e2/v1/user/common/init") << QByteArray("2");
    QTest::newRow("two hosts") << 0 << 2 << QByteArray() << QByteArray();
    QTest::newRow("four hosts") << 2 << 4 << QByteArray() << QByteArray();
}

void TstRequests::environmentSelectsHost()
{
    QFETCH(int, hostEnv);
    QFETCH(int, hostCount);
    QFETCH(QByteArray, path);
    QStringList hosts;
    // Each host gets the prefix /e<i>, so the recorded path shows which index was picked.
    for (int i = 0; i < hostCount; ++i)
        hosts << _server.url(QStringLiteral("/e%1").arg(i));
    configure(hostEnv, hosts, hosts);
    QVERIFY(logged("host error.") == (hostCount != 3));

    int code = 0;
    qRequest::commonInit(this, [&code](int c, const QByteArray &) { code = c; });
    // The wait relies on each outcome, a server answer or CodeNoHost, arriving as a non-zero code.
    QTRY_VERIFY(code != 0);
    if (path.isEmpty()) {
        QCOMPARE(code, int(libwire::CodeNoHost));
        QVERIFY(_server.requests.isEmpty());
        return;
    }
    QCOMPARE(_server.requests.size(), 1);
    QCOMPARE(_server.requests.first().path, path);
    // QTEST compares the header with the row's "env" column.
    QTEST(_server.requests.first().headers.value("x-wire-env"), "env");
    QCOMPARE(bodyOf(_server.requests.first()), QJsonObject());
}

void TstRequests::riskHdGetCarriesDeviceFacts()
{
    int code = 0;
    // The candidate given here must appear unchanged under third_device_id.sdk_DOID.
    qRequest::riskHdGet("CANDIDATE", this, [&code](int c, const QByteArray &) { code = c; });
    QTRY_VERIFY(code != 0);
    const QList<RecordedRequest> sent = _server.requestsTo("/v1/risk/hd/get");
    QCOMPARE(sent.size(), 1);
    const QJsonObject body = bodyOf(sent.first());
    QCOMPARE(body.value("third_device_id").toObject(), QJsonObject({{"sdk_DOID", "CANDIDATE"}}));
    libbeacon *beacon = libbeacon::ins();
    // Each information field mirrors a libbeacon getter, so the expected body holds on any
    // machine.
    const QJsonObject expected{{"os", "pc"},
                               {"device_id", beacon->deviceId()},
                               {"board_id", beacon->boardId()},
                               {"guid", beacon->machineGuid()},
                               {"mac_address", beacon->macAddress()},
                               {"hd_serial_number", beacon->hdSerialNumber()},
                               {"cpu_id", beacon->cpuId()},
                               {"product_id_pc", beacon->productId()},
                               {"vireo_device_pc", beacon->vireoDeviceId()}};
    QCOMPARE(body.value("information").toObject(), expected);
    // A non-empty device id keeps the x-wire-device-id comparison from passing on two empty
    // values.
    QVERIFY(!beacon->deviceId().isEmpty());
    QCOMPARE(sent.first().headers.value("x-wire-device-id"), beacon->deviceId().toUtf8());
}

void TstRequests::updateCheckMergesCommonParameters()
{
    // Adds common parameters to the current core data. The expected body shows "country" merged
    // in, while the comParams "version" 9.9.9 does not replace the request's own 1.0.3.
    qCommon::AppCoreData data = qCommon::AppConfig::instance()->appCoreData();
    data.comParams = QJsonObject{{"country", "JP"}, {"version", "9.9.9"}};
    qCommon::AppConfig::instance()->setAppCoreData(data);
    _server.setAnswer("/v1/accessories/gameconfig/checklauncherpkgupdate", 200, answer({{"force_update", false}}));

    int code = 0;
    QByteArray received;
    qRequest::checkLauncherPkgUpdate(this, [&](int c, const QByteArray &body) {
        code = c;
        received = body;
    });
    QTRY_VERIFY(code != 0);
    QCOMPARE(code, 200);
    QVERIFY(qRequest::ResponseResult::parse(code, received).ok);
    const QList<RecordedRequest> sent = _server.requestsTo("/v1/accessories/gameconfig/checklauncherpkgupdate");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(
        bodyOf(sent.first()),
        QJsonObject(
            {{"launcher_app_id", "3003"}, {"launcher_client_id", "4004"}, {"version", "1.0.3"}, {"country", "JP"}}));
}

void TstRequests::answerCodes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("requestId");
    // parse() is always called with HTTP status 200. A non-zero integer code is reported as a
    // failure with that code. A body that is not an object keeps 200 as its code. Text, fraction,
    // 4294967296, null or an empty body all become 9994 "Data format error", while request_id is
    // still read, as "r2" shows.
    QTest::newRow("failure code") << QByteArray(R"({"code":1002,"info":"busy","request_id":"r9"})") << false << 1002
                                  << "busy"
                                  << "r9";
    QTest::newRow("negative code") << QByteArray(R"({"code":-3,"info":"no"})") << false << -3 << "no"
                                   << "";
    QTest::newRow("not an object") << QByteArray("[0,1]") << false << 200 << ""
                                   << "";
    QTest::newRow("code as text") << QByteArray(R"({"code":"E500","info":"x","request_id":"r2"})") << false << 9994
                                  << "Data format error"
                                  << "r2";
    QTest::newRow("code fraction") << QByteArray(R"({"code":0.5})") << false << 9994 << "Data format error"
                                   << "";
    QTest::newRow("code too large") << QByteArray(R"({"code":4294967296})") << false << 9994 << "Data format error"
                                    << "";
    QTest::newRow("code null") << QByteArray(R"({"code":null})") << false << 9994 << "Data format error"
                               << "";
    QTest::newRow("empty body") << QByteArray() << false << 9994 << "Data format error"
                                << "";
}

void TstRequests::answerCodes()
{
    QFETCH(QByteArray, body);
    const qRequest::ResponseResult result = qRequest::ResponseResult::parse(200, body);
    QTEST(result.ok, "ok");
    QTEST(int(result.code), "code");
    QTEST(result.info, "info");
    QTEST(result.requestId, "requestId");
    // No row may yield data, not even those carrying an info or request_id.
    QVERIFY(result.data.isNull());
}

void TstRequests::networkErrorIsTranslated()
{
    QTranslator translator;
    // The translator is removed before the second compare, so the 502 text is checked
    // untranslated; both texts take the "[code] message" form.
    QVERIFY(translator.load(":/i18n/tr/zh-cn-cn.qm"));
    QCoreApplication::installTranslator(&translator);
    const QString text = qRequest::ResponseResult::parse(libwire::CodeNetwork, QByteArray()).errorText();
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(text, QString::fromUtf8("[9991] 网络连接异常，请检查网络状态后重试"));
    QCOMPARE(qRequest::ResponseResult::parse(502, "{}").errorText(), QString("[502] Failed By NetError"));
}

// Counts sigDoidFinished through a connection that is removed before returning, so a later run
// cannot bump this stack counter. Returns false if, within 20 s, the signal has not fired or
// either init path lacks exactly one request. Callers check the count is exactly 1 to catch
// repeated emissions.
bool TstRequests::runChain(int *doidFinished)
{
    *doidFinished = 0;
    const auto connection = connect(qCommon::AppConfig::instance(), &qCommon::AppConfig::sigDoidFinished, this,
                                    [doidFinished] { ++*doidFinished; });
    qCommon::AppConfig::instance()->initOther();
    const bool done = QTest::qWaitFor(
        [&] {
            return *doidFinished > 0 && _server.requestsTo("/v1/user/common/init").size() == 1 &&
                   _server.requestsTo("/v1/risk/biz/init").size() == 1;
        },
        20000);
    disconnect(connection);
    return done;
}

void TstRequests::chainAdoptsIdentifier_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("adopted"); // empty: the candidate
    QTest::addColumn<QByteArray>("raw");  // sent instead of an HTTP answer
    // Only the served string and the number 12345 are adopted; refusals, 502, garbled JSON, a
    // missing identifier, a line break or a 100000-character identifier all leave the candidate
    // stored.
    const QString served = "SERVED0IDENTIFIER0FROM0THE0RISK0";
    QTest::newRow("served") << 200 << answer({{"DOID", served}}) << served << QByteArray();
    QTest::newRow("refused") << 200 << QByteArray(R"({"code":1,"info":"no"})") << "" << QByteArray();
    QTest::newRow("502") << 502 << QByteArray("bad gateway") << "" << QByteArray();
    QTest::newRow("garbled") << 200 << QByteArray("{\"code\":0,") << "" << QByteArray();
    QTest::newRow("success without identifier") << 200 << answer({}) << "" << QByteArray();
    QTest::newRow("identifier with a line break")
        << 200 << answer({{"DOID", "ABC\r\nX-Injected: 1"}}) << "" << QByteArray();
    QTest::newRow("huge identifier") << 200 << answer({{"DOID", QString(100000, 'A')}}) << "" << QByteArray();
    QTest::newRow("identifier as a number") << 200 << answer({{"DOID", 12345}}) << "12345" << QByteArray();
    // Answers that are no HTTP answer: tried once more, then the candidate.
    QTest::newRow("not HTTP") << 200 << QByteArray() << "" << QByteArray(4096, '\x01');
    QTest::newRow("cut short") << 200 << QByteArray() << ""
                               << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n{\"code\":0,\"data\":");
    // API calls do not follow redirects: a redirect to itself is one answer.
    QTest::newRow("redirect loop") << 302 << QByteArray() << ""
                                   << QByteArray("HTTP/1.1 302 Found\r\nLocation: /v1/risk/hd/get\r\n"
                                                 "Content-Length: 0\r\n\r\n");
}

void TstRequests::chainAdoptsIdentifier()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, adopted);
    QFETCH(QByteArray, raw);
    HttpAnswer hdAnswer{status, body, "application/json; charset=utf-8", QByteArray(), 0, raw};
    // hdAnswer carries the row's raw bytes, which the data rows describe as sent in place of an
    // HTTP answer.
    _server.setAnswer("/v1/risk/hd/get", hdAnswer);
    _server.setAnswer("/v1/user/common/init", 200, answer({{"ccr", true}}));
    _server.setAnswer("/v1/risk/biz/init", 200, answer({{"ccr", true}}));

    int finished = 0;
    QVERIFY(runChain(&finished));
    QCOMPARE(finished, 1);
    const QList<RecordedRequest> asked = _server.requestsTo("/v1/risk/hd/get");
    // Only "not HTTP" and "cut short" take this branch; the redirect row has status 302, so it
    // expects a single request.
    if (!raw.isEmpty() && status == 200) {
        // Two attempts; Qt's HTTP layer itself sends a request again, a few
        // times at most, when the connection broke before an answer.
        QVERIFY2(asked.size() >= 2 && asked.size() <= 6, qPrintable(QString::number(asked.size())));
    } else {
        QCOMPARE(asked.size(), 1);
    }
    // The candidate is rebuilt from the device id: the upper-case MD5 hex is 32 characters, and
    // characters 6 to 29 must equal the candidate with its 8 extra positions removed.
    const QString candidate = bodyOf(asked.first()).value("third_device_id").toObject().value("sdk_DOID").toString();
    QCOMPARE(candidate.size(), 32);
    const QByteArray deviceDigest =
        QCryptographicHash::hash(libbeacon::ins()->deviceId().toUtf8(), QCryptographicHash::Md5).toHex().toUpper();
    QCOMPARE(baseOf(candidate), QString::fromLatin1(deviceDigest.mid(6, 24)));
    if (adopted.isEmpty())
        adopted = candidate;
    QCOMPARE(readStoredDoid(), adopted);

    // The initialisation requests and every later call carry the identifier.
    QCOMPARE(_server.requestsTo("/v1/user/common/init").first().headers.value("x-wire-doid"), adopted.toUtf8());
    QCOMPARE(_server.requestsTo("/v1/risk/biz/init").first().headers.value("x-wire-doid"), adopted.toUtf8());
}

void TstRequests::storedIdentifierSkipsRequest()
{
    // A 32-character value written before the chain starts, so no /v1/risk/hd/get request may
    // follow.
    const QString stored = "01234A516789FABCDEF301K234A5U617";
    QVERIFY(writeStoredDoid(stored));
    _server.setAnswer("/v1/user/common/init", 200, answer({{"ccr", true}}));
    _server.setAnswer("/v1/risk/biz/init", 200, answer({{"ccr", true}}));

    int finished = 0;
    QVERIFY(runChain(&finished));
    QCOMPARE(finished, 1);
    QVERIFY(logged("A DOID was found locally, so the API request was skipped."));
    QVERIFY(_server.requestsTo("/v1/risk/hd/get").isEmpty());
    QCOMPARE(readStoredDoid(), stored);
    QCOMPARE(_server.requestsTo("/v1/user/common/init").first().headers.value("x-wire-doid"), stored.toUtf8());
}

void TstRequests::initAnswersSwitchTransport_data()
{
    QTest::addColumn<int>("bffStatus");
    QTest::addColumn<QByteArray>("bffBody");
    QTest::addColumn<int>("riskStatus");
    QTest::addColumn<QByteArray>("riskBody");
    QTest::addColumn<bool>("bffBefore");
    QTest::addColumn<bool>("riskBefore");
    QTest::addColumn<QByteArray>("bffAfter"); // X-Wire-Encrypted of the next call
    QTest::addColumn<QByteArray>("riskAfter");
    // ccr true leads to "0" on the next call, and ccr false or absent leads to "1". In the failure
    // row, the 502 and code 7 answers keep the starting values, so bff stays "1" and risk stays
    // "0".
    QTest::newRow("ccr true turns encryption off") << 200 << answer({{"ccr", true}}) << 200 << answer({{"ccr", true}})
                                                   << true << true << QByteArray("0") << QByteArray("0");
    QTest::newRow("ccr false or absent turns it on")
        << 200 << answer({{"ccr", false}}) << 200 << answer({}) << false << false << QByteArray("1") << QByteArray("1");
    QTest::newRow("failures change nothing")
        << 502 << QByteArray() << 200 << QByteArray(R"({"code":7,"data":{"ccr":true}})") << true << false
        << QByteArray("1") << QByteArray("0");
}

void TstRequests::initAnswersSwitchTransport()
{
    QFETCH(int, bffStatus);
    QFETCH(QByteArray, bffBody);
    QFETCH(int, riskStatus);
    QFETCH(QByteArray, riskBody);
    QFETCH(bool, bffBefore);
    QFETCH(bool, riskBefore);
    // A stored identifier makes the chain skip /v1/risk/hd/get, so only the two init answers
    // affect the switches.
    QVERIFY(writeStoredDoid("01234A516789FABCDEF301K234A5U617"));
    _server.setAnswer("/v1/user/common/init", bffStatus, bffBody);
    _server.setAnswer("/v1/risk/biz/init", riskStatus, riskBody);
    // Set after init's reset and before the chain, so the first commonInit header shows bffBefore.
    libwire::resetBffAes(bffBefore);
    libwire::resetRiskAes(riskBefore);

    int finished = 0;
    QVERIFY(runChain(&finished));
    QCOMPARE(_server.requestsTo("/v1/user/common/init").first().headers.value("x-wire-encrypted"),
             QByteArray(bffBefore ? "1" : "0"));
    // Wait until both answers have been handled, then look at the next calls.
    QTRY_VERIFY(logged("commonInit") && logged("riskBizInit"));
    int answered = 0;
    // Probe paths with no answer set; the callbacks count any status, since only the recorded
    // x-wire-encrypted headers matter.
    libwire::Post2("/probe", {}, this, [&answered](int, const QByteArray &) { ++answered; });
    libwire::RiskPost2("/probe-risk", {}, this, [&answered](int, const QByteArray &) { ++answered; });
    QTRY_COMPARE(answered, 2);
    QTEST(_server.requestsTo("/probe").first().headers.value("x-wire-encrypted"), "bffAfter");
    QTEST(_server.requestsTo("/probe-risk").first().headers.value("x-wire-encrypted"), "riskAfter");
}

QTEST_GUILESS_MAIN(TstRequests)
#include "tst_requests.moc"
