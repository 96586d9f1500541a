// The telemetry library posting to the running devservice: its report form must
// pass the service's checks, and the activation record enciphered the way the
// launcher's hook does it must come out whole.
#include "serviceconfig.h"
#include "servicefixture.h"

#include <libbeacon.h>
#include <libwire.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

// The hook is a plain function and cannot capture, so initTestCase stores the key here before the
// hook is installed.
QString g_activeKey;

// What the launcher installs as the activation-record hook.
void activeReportEncode(const QString &input, QString &output)
{
    // Prefixes the first 16 characters of the key to the record before enciphering. The service
    // refuses enciphered activation text without that prefix.
    output = libwire::inputDataOptimization(g_activeKey, g_activeKey.left(16) + input, 3, false);
}

} // namespace

class BeaconInteropTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void recordsArriveAccepted();

private:
    ServiceConfig _config;
    ServiceFixture _service;
};

void BeaconInteropTest::initTestCase()
{
    QString error;
    QVERIFY2(_config.load(&error), qPrintable(error));
    QVERIFY2(_service.start(), qPrintable(_service.output()));
    g_activeKey = _config.activeReportKey;
    // Points the library at the fixture's loopback URL, so its reports land on this service.
    libbeacon::ins()->resetInfo({_service.baseUrl(), _config.clientId, _config.clientKey, "zh-cn"});
}

void BeaconInteropTest::cleanupTestCase()
{
    libbeacon::ins()->stop();
}

void BeaconInteropTest::recordsArriveAccepted()
{
    // The hook is installed before reportActive, so only the activation record is enciphered; the
    // report2 record goes out plain.
    libbeacon::_activeEnFunc = activeReportEncode;
    libbeacon::ins()->reportActive();
    libbeacon::ins()->report2("cloudCheckForceUpdate", "success",
                              {{"needupdate", 1}, {"note", QStringLiteral("a&b=c+d e 游戏")}}, "");

    QJsonArray entries;
    // Both records are sent asynchronously, so the debug list is polled for up to 20 s until it
    // holds at least two entries.
    QTRY_VERIFY_WITH_TIMEOUT((entries = _service.get("/debug/reports").json().array()).size() >= 2, 20000);
    QJsonObject active;
    QJsonObject other;
    for (const QJsonValue &v : entries) {
        const QJsonObject entry = v.toObject();
        QVERIFY2(entry.value("accepted").toBool(), qPrintable(entry.value("error").toString()));
        const QString event = entry.value("record")["part_event"].toString();
        (event == "SDKRouterEventActive" ? active : other) = entry;
    }
    QCOMPARE(active.value("cipher").toString(), QStringLiteral("text-cipher"));
    QVERIFY(active.value("encrypted").toBool());
    // The note comes back with its form specials and non-ASCII text intact, which shows the
    // library's form encoding matches the service's decoding.
    QCOMPARE(other.value("record")["note"].toString(), QStringLiteral("a&b=c+d e 游戏"));
    QVERIFY(!other.value("encrypted").toBool());
}

QTEST_GUILESS_MAIN(BeaconInteropTest)
#include "tst_beaconinterop.moc"
