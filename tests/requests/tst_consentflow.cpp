// The consent chain across real processes: the local service, and the
// launcher started from an application directory of its own whose channel
// file points every API at that service. The home page is served by the test;
// it agrees as soon as the bridge is up and posts every native message back.
#include "launcherappdir.h"
#include "localhttpserver.h"

#include "doid.h"

#include <platform/registry.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <unistd.h>

namespace {

const char kAppUniqueName[] = "ZkConsentFlow";
const char kVireoZkitKey[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VireoZkit";

const char kHomePage[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>consent</title>
<script src="/qwebchannel.js"></script></head><body><script>
function post(path, text) {
  var request = new XMLHttpRequest();
  request.open('POST', path);
  request.send(text);
}
window.onNativeMessage = function (text) { post('/reply', text); };
window.onNativeEvent = function () {};
new QWebChannel(qt.webChannelTransport, function (channel) {
  channel.objects.bridge.handle(JSON.stringify(
    {method: 'vuvazozare://sendAgreement', args: {agree: true}, handleId: 'consent'}));
});
</script></body></html>
)html";

// The base an identifier computed from `deviceId` has, and whether `doid`
// is that base with consistent marker letters and check characters.
bool derivedFrom(const QString &doid, const QString &deviceId)
{
    if (doid.size() != 32)
        return false;
    const QByteArray base =
        QCryptographicHash::hash(deviceId.toUtf8(), QCryptographicHash::Md5).toHex().toUpper().mid(6, 24);
    int positions[4];
    const int markerAt[4] = {5, 12, 22, 28};
    for (int i = 0; i < 4; ++i)
        positions[i] = doid.at(markerAt[i]).unicode() - 'A';
    return qCommon::doid_id24(base.constData(), positions) == doid;
}

} // namespace

class TstConsentFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void consentWithServiceUp();
    void secondStartReusesStoredIdentifier();
    void lateAgreementReplyCarriesTheServiceIdentifier();
    void consentWithServiceDown();
    void refusalEndsTheLauncher();

private:
    void startLauncher(const QString &registryRoot);
    void stopLauncher();
    QString waitForDoidReply();
    QString launcherLog();
    QStringList serviceLines(const QString &pattern) const;
    QJsonArray activationReports();
    QJsonArray debugEntries(const QString &what);
    void startService(const QStringList &extraArgs);
    void stopService();
    void writeChannel();
    QString storedDoid(const QString &registryRoot);
    QString deviceUuid(const QString &registryRoot);

    LocalHttpServer _pages;
    QProcess _service;
    QByteArray _serviceLog;
    quint16 _servicePort = 0;
    int _serviceRuns = 0;
    LauncherAppDir _app;
    QString _dataHome;
    QString _registryRoot;
    QProcess *_launcher = nullptr;
    int _run = 0;
};

void TstConsentFlow::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("the launcher restarts itself elevated when it is not run as root");
    QLoggingCategory::setFilterRules("default.debug=false");
    _registryRoot = qEnvironmentVariable("VIREOZKIT_REGISTRY_ROOT");
    QVERIFY(!_registryRoot.isEmpty());
    connect(&_service, &QProcess::readyReadStandardError, this,
            [this] { _serviceLog += _service.readAllStandardError(); });
    startService({});
    if (QTest::currentTestFailed())
        return;

    QVERIFY(_pages.start());
    // Qt's channel client is a resource of the WebChannel library.
    QLibrary webChannel("Qt6WebChannel", 6);
    QVERIFY2(webChannel.load(), qPrintable(webChannel.errorString()));
    QFile channelScript(":/qtwebchannel/qwebchannel.js");
    QVERIFY(channelScript.open(QIODevice::ReadOnly));
    _pages.setAnswer("/qwebchannel.js", 200, channelScript.readAll(), "application/javascript");
    _pages.setAnswer("/home", 200, kHomePage, "text/html; charset=utf-8");
    _pages.setAnswer("/reply", 200, "{}");

    QVERIFY(_app.create(QDir::tempPath() + "/app"));
    writeChannel();
}

// The service on a port of its own, with a fresh state directory; it names
// the port on its first line. A running one is stopped first.
void TstConsentFlow::startService(const QStringList &extraArgs)
{
    stopService();
    _serviceLog.clear();
    _service.setProgram(qEnvironmentVariable("VZ_BIN_DIR") + "/devservice");
    _service.setArguments(
        QStringList{"--port", "0", "--state", QDir::tempPath() + QString("/service-state%1").arg(++_serviceRuns)} +
        extraArgs);
    _service.start();
    QVERIFY(_service.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(_service.canReadLine() || _service.state() != QProcess::Running, 20000);
    const QRegularExpressionMatch port =
        QRegularExpression("listening on http://127\\.0\\.0\\.1:(\\d+)/").match(_service.readLine());
    QVERIFY2(port.hasMatch(), _serviceLog.constData());
    _servicePort = quint16(port.captured(1).toUInt());
    if (!_app.path().isEmpty())
        writeChannel();
}

void TstConsentFlow::stopService()
{
    if (_service.state() == QProcess::NotRunning)
        return;
    _service.terminate();
    if (!_service.waitForFinished(10000))
        _service.kill();
}

// The development deployment with every API on the service and the home page
// on the test's server, as a channel file with the key "abc".
void TstConsentFlow::writeChannel()
{
    QJsonObject root = LauncherAppDir::developmentDeployment();
    QVERIFY(!root.isEmpty());
    QJsonObject config = root.value("appConfig").toObject();
    const QString service = QString("http://127.0.0.1:%1").arg(_servicePort);
    for (const char *key : {"bffHost", "riskHost", "tlogHost"})
        config.insert(key, QJsonArray{service, service, service});
    const QString home = _pages.url("/home");
    config.insert("homePages", QJsonArray{home, home, home});
    config.insert("appUniqueName", kAppUniqueName);
    root.insert("appConfig", config);
    QVERIFY(_app.writeChannel(root, QDir::tempPath() + "/channel-plain.json"));
}

void TstConsentFlow::cleanupTestCase()
{
    stopLauncher();
    stopService();
}

void TstConsentFlow::startLauncher(const QString &registryRoot)
{
    _dataHome = QDir::tempPath() + QString("/data%1").arg(++_run);
    QVERIFY(QDir().mkpath(_dataHome));
    _pages.requests.clear();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", _dataHome);
    env.insert("VIREOZKIT_REGISTRY_ROOT", registryRoot);
    _launcher = _app.start(env, this);
    QVERIFY(_launcher->waitForStarted());
}

void TstConsentFlow::stopLauncher()
{
    if (!_launcher)
        return;
    LauncherAppDir::stop(_launcher);
    delete _launcher;
    _launcher = nullptr;
}

// The late reply to the agreement: {"doid": ...} percent-encoded in "data".
QString TstConsentFlow::waitForDoidReply()
{
    if (!QTest::qWaitFor([this] { return !_pages.requestsTo("/reply").isEmpty(); }, 90000))
        return QStringLiteral("<no reply>");
    const QJsonObject reply = QJsonDocument::fromJson(_pages.requestsTo("/reply").first().body).object();
    if (reply.value("handleId") != "consent" || reply.value("ret").toInt(-1) != 0)
        return QStringLiteral("<unexpected reply>");
    const QByteArray data = QByteArray::fromPercentEncoding(reply.value("data").toString().toLatin1());
    return QJsonDocument::fromJson(data).object().value("doid").toString();
}

QString TstConsentFlow::launcherLog()
{
    return _app.readLog(_dataHome + "/" + kAppUniqueName + "/logs", LauncherAppDir::LogPick::Newest);
}

// The service's request lines that match `pattern`.
QStringList TstConsentFlow::serviceLines(const QString &pattern) const
{
    const QRegularExpression expression(pattern);
    QStringList found;
    for (const QString &line : QString::fromUtf8(_serviceLog).split('\n'))
        if (expression.match(line).hasMatch())
            found << line;
    return found;
}

// What the service recorded: "reports" or "crashes".
QJsonArray TstConsentFlow::debugEntries(const QString &what)
{
    QNetworkAccessManager network;
    QNetworkReply *reply =
        network.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1/debug/%2").arg(_servicePort).arg(what))));
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000))
        qWarning() << "no answer from /debug/" << what;
    const QJsonArray all = QJsonDocument::fromJson(reply->readAll()).array();
    delete reply;
    return all;
}

QJsonArray TstConsentFlow::activationReports()
{
    QJsonArray active;
    for (const QJsonValue &entry : debugEntries("reports"))
        if (entry.toObject().value("record").toObject().value("part_event") == "SDKRouterEventActive")
            active << entry;
    return active;
}

QString TstConsentFlow::storedDoid(const QString &registryRoot)
{
    qputenv("VIREOZKIT_REGISTRY_ROOT", registryRoot.toLocal8Bit());
    const QString doid = readStoredDoid();
    qputenv("VIREOZKIT_REGISTRY_ROOT", _registryRoot.toLocal8Bit());
    return doid;
}

QString TstConsentFlow::deviceUuid(const QString &registryRoot)
{
    qputenv("VIREOZKIT_REGISTRY_ROOT", registryRoot.toLocal8Bit());
    const QString uuid = QString::fromStdString(platform::registry::readString(kVireoZkitKey, "UUID"));
    qputenv("VIREOZKIT_REGISTRY_ROOT", _registryRoot.toLocal8Bit());
    return uuid;
}

void TstConsentFlow::consentWithServiceUp()
{
    startLauncher(_registryRoot);
    const QString doid = waitForDoidReply();
    QVERIFY2(doid.size() == 32, qPrintable(doid + "\n" + launcherLog().right(3000)));

    // The candidate went out signed and enciphered and the service adopted
    // it; the launcher stored the service's answer and handed it to the page.
    QTRY_COMPARE(serviceLines("POST /v1/risk/hd/get -> ").size(), 1);
    QVERIFY2(!serviceLines("POST /v1/risk/hd/get -> 200 .*\\(enciphered, code 0\\)").isEmpty(),
             _serviceLog.constData());
    QCOMPARE(storedDoid(_registryRoot), doid);
    QVERIFY2(derivedFrom(doid, deviceUuid(_registryRoot)), qPrintable(doid));

    // Both initialisation requests, answered with success.
    QTRY_VERIFY_WITH_TIMEOUT(serviceLines("POST /v1/user/common/init -> 200 .*code 0").size() == 1 &&
                                 serviceLines("POST /v1/risk/biz/init -> 200 .*code 0").size() == 1,
                             20000);

    // Exactly one activation record, marked enciphered, deciphered and
    // accepted by the service.
    QTRY_COMPARE_WITH_TIMEOUT(activationReports().size(), 1, 30000);
    const QJsonObject report = activationReports().first().toObject();
    QVERIFY2(report.value("accepted").toBool(), qPrintable(report.value("error").toString()));
    QVERIFY(report.value("encrypted").toBool());
    QCOMPARE(report.value("cipher").toString(), QString("text-cipher"));
    QStringList headerNames;
    for (const QJsonValue &header : report.value("headers").toArray())
        headerNames << header.toArray().first().toString().toLower();
    QVERIFY(headerNames.contains("x-encrypt-alg") && headerNames.contains("x-encrypt-kid"));

    // The finished identifier switches update polling on while no game runs.
    QTRY_VERIFY_WITH_TIMEOUT(launcherLog().contains("MaskWidget::setVersionPollingCheck open: true"), 20000);
    QCOMPARE(activationReports().size(), 1);
    stopLauncher();
}

void TstConsentFlow::secondStartReusesStoredIdentifier()
{
    const QString stored = storedDoid(_registryRoot);
    if (stored.isEmpty())
        QSKIP("needs the identifier of the first start");
    _serviceLog.clear();
    startLauncher(_registryRoot);
    QCOMPARE(waitForDoidReply(), stored);
    QTRY_VERIFY_WITH_TIMEOUT(serviceLines("POST /v1/user/common/init -> 200").size() == 1 &&
                                 serviceLines("POST /v1/risk/biz/init -> 200").size() == 1,
                             20000);
    QVERIFY(serviceLines("/v1/risk/hd/get").isEmpty());
    QVERIFY(launcherLog().contains("A DOID was found locally, so the API request was skipped."));
    QCOMPARE(storedDoid(_registryRoot), stored);
    stopLauncher();
}

void TstConsentFlow::lateAgreementReplyCarriesTheServiceIdentifier()
{
    // A service that knows the device under another identifier: the page's
    // late reply carries what "/v1/risk/hd/get" answered, not the candidate
    // the launcher computed before asking.
    startService({"--own-doid"});
    const QString registryRoot = QDir::tempPath() + "/registry-own-doid";
    QVERIFY(QDir().mkpath(registryRoot));
    startLauncher(registryRoot);
    const QString doid = waitForDoidReply();
    QVERIFY2(doid.size() == 32, qPrintable(doid + "\n" + launcherLog().right(3000)));
    QCOMPARE(serviceLines("POST /v1/risk/hd/get -> 200 ").size(), 1);
    QCOMPARE(storedDoid(registryRoot), doid);
    QVERIFY2(!derivedFrom(doid, deviceUuid(registryRoot)), qPrintable(doid));
    stopLauncher();
}

void TstConsentFlow::consentWithServiceDown()
{
    stopService();
    const QString registryRoot = QDir::tempPath() + "/registry-offline";
    QVERIFY(QDir().mkpath(registryRoot));

    startLauncher(registryRoot);
    const QString doid = waitForDoidReply();
    QVERIFY2(doid.size() == 32, qPrintable(doid + "\n" + launcherLog().right(3000)));
    QCOMPARE(storedDoid(registryRoot), doid);
    QVERIFY2(derivedFrom(doid, deviceUuid(registryRoot)), qPrintable(doid));
    QTRY_VERIFY_WITH_TIMEOUT(launcherLog().contains("MaskWidget::setVersionPollingCheck open: true"), 20000);
    const QString log = launcherLog();
    QVERIFY(log.contains("device identifier request failed"));
    QVERIFY(log.contains("commonInit failed:") && log.contains("riskBizInit failed:"));
    stopLauncher();
}

void TstConsentFlow::refusalEndsTheLauncher()
{
    // The page refuses while its window is still open: the launcher ends on
    // its own with exit code 0 and sends nothing that needs consent.
    QByteArray refusing = kHomePage;
    refusing.replace("agree: true", "agree: false");
    _pages.setAnswer("/home", 200, refusing, "text/html; charset=utf-8");
    const QString registryRoot = QDir::tempPath() + "/registry-refusal";
    QVERIFY(QDir().mkpath(registryRoot));
    startService({});
    startLauncher(registryRoot);
    // The page server lives in this thread: keep serving while waiting.
    QVERIFY2(QTest::qWaitFor([this] { return _launcher->state() == QProcess::NotRunning; }, 60000),
             qPrintable(launcherLog().right(3000)));
    QCOMPARE(_launcher->exitStatus(), QProcess::NormalExit);
    QCOMPARE(_launcher->exitCode(), 0);
    const QString log = launcherLog();
    QVERIFY2(log.contains("RetJsendAgreementHandle agree: false"), qPrintable(log.right(3000)));
    QVERIFY(log.contains("launcher shut down..."));
    QVERIFY(!log.contains("Start initialization and get configuration"));
    QCOMPARE(storedDoid(registryRoot), QString());
    // Ask the service too: no API call, no report, no crash report arrived.
    QVERIFY2(serviceLines("/v1/").isEmpty(), _serviceLog.constData());
    QCOMPARE(debugEntries("reports"), QJsonArray());
    QCOMPARE(debugEntries("crashes"), QJsonArray());
    _pages.setAnswer("/home", 200, kHomePage, "text/html; charset=utf-8");
}

QTEST_GUILESS_MAIN(TstConsentFlow)
#include "tst_consentflow.moc"
