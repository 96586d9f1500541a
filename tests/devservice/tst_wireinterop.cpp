// The networking library the launcher uses, talking to the running devservice:
// signed and enciphered calls, the update check, the package download and the
// activation-record cipher must all agree end to end.
#include "doidissuer.h"
#include "reportform.h"
#include "serviceconfig.h"
#include "servicefixture.h"

#include <libwire.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

// Shares one running service and one library setup made in initTestCase; QtTest runs the slots in
// declaration order, so consentChain meets the library still enciphering every call, and
// updateCheckAndDownload turns BFF enciphering back on before activationRecord runs.
class WireInteropTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void consentChain();
    void updateCheckAndDownload();
    void activationRecord();

private:
    // Result of one library call; a status of -1 means the callback never ran, and a reply that is
    // not a JSON object leaves body empty.
    struct Answer
    {
        int status = -1;
        QJsonObject body;
    };
    // Runs one library call and waits for its callback.
    template <typename Call> Answer wait(Call call)
    {
        Answer answer;
        bool done = false;
        // The callback writes into this frame's locals, so wait returns only after it has run or
        // the timeout has failed the slot.
        call([&](int code, const QByteArray &body) {
            answer.status = code;
            answer.body = QJsonDocument::fromJson(body).object();
            done = true;
        });
        // QTRY_VERIFY_WITH_TIMEOUT ends with a bare return on failure, which cannot compile in a
        // function returning Answer; the lambda gives it a void scope, and after a timeout wait
        // still returns the answer with status -1.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 20000); }();
        return answer;
    }

    ServiceConfig _config;
    // The devservice process that every call in this class goes to; its base URL feeds both host
    // maps.
    ServiceFixture _service;
    // Folder given to the service by --package-dir, holding the launcher file written in
    // initTestCase.
    QTemporaryDir _package;
};

void WireInteropTest::initTestCase()
{
    QString error;
    // Every key and id used below comes from the loaded configuration, so a load failure stops the
    // class here with its error text.
    QVERIFY2(_config.load(&error), qPrintable(error));
    QFile file(_package.filePath("launcher"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(300000, 'x')) == 300000);
    file.close();
    // updateCheckAndDownload expects the check to answer force_update true; the service output is
    // printed when it fails to start.
    QVERIFY2(_service.start({"--force-update", "--package-dir", _package.path()}), qPrintable(_service.output()));

    libwire::AppConfig config;
    config.appId = _config.appId;
    // Index 2 of each key list matches the key 2 under which both host maps below name the
    // service.
    config.appKey = _config.appKeys[2];
    config.aesKey = _config.aesKeys[2];
    config.clientId = _config.clientId;
    config.sdkChannel = "9001";
    config.language = "zh-cn";
    config.version = "1.0.3";
    config.computerName = QStringLiteral("测试 PC");
    config.systemSoftware = "Debian 12";
    config.bffHosts = {{2, _service.baseUrl()}};
    config.riskHosts = {{2, _service.baseUrl() + "/"}};
    libwire::init(libwire::Production, config, QString());
    // Same text as the device_id sent in consentChain's risk body.
    libwire::setXDeviceId("device 1");
}

void WireInteropTest::consentChain()
{
    // A fresh library enciphers every call; the service answers in kind.
    const QString candidate = DoidIssuer::issue("interop");
    const QJsonObject hdBody{{"third_device_id", QJsonObject{{"sdk_DOID", candidate}}},
                             {"information", QJsonObject{{"os", "pc"}, {"device_id", "device 1"}}}};
    // The service must echo the candidate back as DOID before resetDoid adopts it for the calls
    // that follow.
    const Answer doid = wait([&](auto cb) { libwire::RiskPost("/v1/risk/hd/get", hdBody, this, cb, true, 5); });
    QCOMPARE(doid.status, 200);
    QCOMPARE(doid.body.value("code").toInt(-1), 0);
    QCOMPARE(doid.body.value("data")["DOID"].toString(), candidate);
    libwire::resetDoid(candidate);

    const Answer bff = wait([&](auto cb) { libwire::Post2("/v1/user/common/init", {}, this, cb, false, 15); });
    QCOMPARE(bff.status, 200);
    QCOMPARE(bff.body.value("code").toInt(-1), 0);
    QVERIFY(bff.body.value("data").toObject().contains("ccr"));
    const Answer risk = wait([&](auto cb) { libwire::RiskPost2("/v1/risk/biz/init", {}, this, cb, false, 15); });
    QCOMPARE(risk.status, 200);
    QCOMPARE(risk.body.value("code").toInt(-1), 0);
}

void WireInteropTest::updateCheckAndDownload()
{
    // Plain transport this time, with the launcher's common parameters merged in.
    libwire::resetBffAes(false);
    const QJsonObject body{{"launcher_app_id", _config.launcherAppId},
                           {"launcher_client_id", _config.launcherClientId},
                           {"version", "1.0.3"}};
    const Answer check = wait([&](auto cb) {
        libwire::PostEx("/v1/accessories/gameconfig/checklauncherpkgupdate", body, {{"country", "JP"}}, this, cb, 15);
    });
    // Switched back right after the call returns and before any QCOMPARE can leave the slot early,
    // so later library calls are enciphered again.
    libwire::resetBffAes(true);
    QCOMPARE(check.status, 200);
    QCOMPARE(check.body.value("code").toInt(-1), 0);
    const QJsonObject data = check.body.value("data").toObject();
    QVERIFY(data.value("force_update").toBool());
    const QString url = data.value("extra")["url"].toString();
    const QString md5 = data.value("extra")["file_md5"].toString();

    QTemporaryDir cache;
    // The downloadCache subfolder does not yet exist in the fresh cache folder.
    const QString target = cache.filePath("downloadCache/package.7z");
    int code = -1;
    QString result;
    qint64 lastTotal = 0;
    libwire::Download(
        url, target, this,
        [&](int c, const QString &, const QString &r) {
            code = c;
            result = r;
        },
        [&](const QString &, qint64, qint64 total) { lastTotal = total; });
    // code keeps -1 until the finish callback runs; the result path it reports, not target, is
    // what is then opened and hashed.
    QTRY_VERIFY_WITH_TIMEOUT(code != -1, 30000);
    QCOMPARE(code, 200);
    QFile file(result);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The last total given to the progress callback must equal the size of the finished file.
    QCOMPARE(lastTotal, bytes.size());
    QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()), md5);
}

void WireInteropTest::activationRecord()
{
    // What the launcher's hook makes of the activation record, posted as the telemetry library posts it.
    const QString key = _config.activeReportKey;
    const QString record = R"({"part_event":"SDKRouterEventActive","seq":1})";
    // The record is prefixed with the first 16 characters of the key before inputDataOptimization
    // turns it into the tlog text, which the form then carries like any other report.
    const QByteArray tlog = libwire::inputDataOptimization(key, key.left(16) + record, 3, false).toUtf8();
    const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray form = reportFormBody(reportFields(_config, tlog, timestamp));
    const auto reply = _service.post(
        "/v1/log/sendtlog", form,
        {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Encrypt-Alg", "aes-cbc"}, {"X-Encrypt-Kid", "2"}});
    QCOMPARE(reply.status, 200);
    // The newest entry in the service's report log is this post; it must decode back to seq 1 and
    // name text-cipher as the cipher used.
    const QJsonObject entry = _service.get("/debug/reports").json().array().last().toObject();
    QCOMPARE(entry.value("record").toObject().value("seq").toInt(), 1);
    QCOMPARE(entry.value("cipher").toString(), QStringLiteral("text-cipher"));
}

QTEST_GUILESS_MAIN(WireInteropTest)
#include "tst_wireinterop.moc"
