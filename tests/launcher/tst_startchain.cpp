// The consent-dependent start chain against a local service: device
// identifier request only while none is stored, the two initialisation
// requests every time, the installer package name and its ad tag.
#include "app-config.h"
#include "browser.h"
#include "common.h"
#include "doid.h"
#include "localhttpserver.h"

#include <libbeacon.h>
#include <platform/registry.h>

#include <QtTest>

namespace {

// Each service path below gets a JSON answer set in the tests, and the tests count how often each
// one was requested.
const char kDoidPath[] = "/v1/risk/hd/get";
const char kBffInit[] = "/v1/user/common/init";
const char kRiskInit[] = "/v1/risk/biz/init";

} // namespace

// QtTest runs these slots in their declared order, so the first test sees a registry with no
// stored DOID and later tests see what earlier ones left.
class TstStartChain : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void doidRequestedOnlyWhileNoneIsStored();
    void localIdentifierWhenTheServiceGivesNone_data();
    void localIdentifierWhenTheServiceGivesNone();
    void packageNameReconciledAndTagged();
    void consentReportsActiveOnce();

private:
    bool runChain();
    // Answers the service paths set by the tests in JSON, 404 otherwise.
    LocalHttpServer _service;
};

// Every host list gets the local service three times, so whichever entry the configuration picks,
// requests reach this server.
void TstStartChain::initTestCase()
{
    QVERIFY(_service.start());
    const QString host = QString("http://127.0.0.1:%1").arg(_service.serverPort());
    qCommon::AppCoreData data;
    data.appId = "10086";
    data.appKey = "TekbXosKnh4i5Q5a";
    data.aesKey = "TeeiVymSkd5l6M0y";
    data.clientId = "600031";
    data.clientKey = "DevClient4uV5";
    data.bffHosts = data.riskHosts = data.tlogHosts = QStringList{host, host, host};
    data.appUniqueName = "gameA";
    data.hostEnv = 2;
    qCommon::AppConfig::instance()->setAppCoreData(data);
    // Both initialisation answers are set once here and serve every later run of the chain.
    _service.setAnswer(kBffInit, 200, R"({"code":0,"data":{"ccr":true}})", "application/json");
    _service.setAnswer(kRiskInit, 200, R"({"code":0,"data":{"ccr":false}})", "application/json");
}

// Runs the start chain once and reports whether the DOID step signalled its end within 30 s.
bool TstStartChain::runChain()
{
    // The spy is attached before initOther, and isEmpty is checked first, so a signal emitted
    // synchronously inside initOther is not missed by the wait.
    QSignalSpy finished(qCommon::AppConfig::instance(), &qCommon::AppConfig::sigDoidFinished);
    qCommon::AppConfig::instance()->initOther();
    return !finished.isEmpty() || finished.wait(30000);
}

void TstStartChain::doidRequestedOnlyWhileNoneIsStored()
{
    // Counts start from zero for this test only.
    _service.requests.clear();
    _service.setAnswer(kDoidPath, 200, R"({"code":0,"data":{"DOID":"SERVERDOID0123456789ABCDEF012345"}})",
                       "application/json");
    QVERIFY(readStoredDoid().isEmpty());
    QVERIFY(runChain());
    QCOMPARE(readStoredDoid(), QString("SERVERDOID0123456789ABCDEF012345"));
    QCOMPARE(_service.count(kDoidPath), 1);
    // QTRY because the two initialisation requests may still be on their way after
    // sigDoidFinished.
    QTRY_COMPARE(_service.count(kBffInit), 1);
    QTRY_COMPARE(_service.count(kRiskInit), 1);

    // Second run with a DOID now stored: the initialisation requests go out again (counts 2), but
    // the DOID request stays at 1.
    QVERIFY(runChain());
    QCOMPARE(readStoredDoid(), QString("SERVERDOID0123456789ABCDEF012345"));
    QTRY_COMPARE(_service.count(kBffInit), 2);
    QTRY_COMPARE(_service.count(kRiskInit), 2);
    QCOMPARE(_service.count(kDoidPath), 1);
}

// Three ways the service gives no usable DOID: an HTTP error, a nonzero code, and a success whose
// data has no DOID.
void TstStartChain::localIdentifierWhenTheServiceGivesNone_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("server error") << 502 << QByteArray("bad gateway");
    QTest::newRow("refused") << 200 << QByteArray(R"({"code":7,"info":"no"})");
    QTest::newRow("success without DOID") << 200 << QByteArray(R"({"code":0,"data":{}})");
}

void TstStartChain::localIdentifierWhenTheServiceGivesNone()
{
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    // Removing the stored DOID makes each row start as if none were stored, so the chain asks the
    // service again.
    platform::registry::remove(qCommon::kVireoUninstallKey, "DOID");
    _service.setAnswer(kDoidPath, status, answer, "application/json");
    QVERIFY(runChain());
    const QString stored = readStoredDoid();
    // The locally made identifier is 32 characters long, differs from the server value, and equals
    // candidateDoid().
    QCOMPARE(stored.size(), 32);
    QVERIFY(stored != "SERVERDOID0123456789ABCDEF012345");
    QCOMPARE(candidateDoid(), stored);
}

void TstStartChain::packageNameReconciledAndTagged()
{
    // The uninstall key name is appUniqueName "gameA" followed by "PackageName".
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                            "gameAPackageName";
    // With the registry value gone, the PackageName.db file is the only source for the first run.
    platform::registry::remove(key, "PackageName");
    QFile file(dataDirPath() + "/PackageName.db");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("gameA_1.0_tagX_setup.exe");
    file.close();
    QVERIFY(runChain());
    QCOMPARE(QString::fromStdString(platform::registry::readString(key, "PackageName")),
             QString("gameA_1.0_tagX_setup.exe"));
    // "gameA_1.0_tagX_setup.exe" must yield ad tag "tagX", while the later "gameA_2.0_setup.exe"
    // must yield an empty tag.
    QCOMPARE(libbeacon::ins()->curChannelInfo().adtagname, QString("tagX"));
    QCOMPARE(libbeacon::ins()->curChannelInfo().installexename, QString("gameA_1.0_tagX_setup.exe"));

    // The registry wins over the file from now on.
    platform::registry::writeString(key, "PackageName", "gameA_2.0_setup.exe");
    // After the registry value changes, the run rewrites the file with the registry value, so file
    // and registry agree again.
    QVERIFY(runChain());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("gameA_2.0_setup.exe"));
    QCOMPARE(libbeacon::ins()->curChannelInfo().adtagname, QString());
}

void TstStartChain::consentReportsActiveOnce()
{
    // Counts the POST requests to /v1/log/sendtlog that carry an X-Encrypt-Alg header, over every
    // request the service recorded.
    auto activeReports = [this] {
        int n = 0;
        for (const RecordedRequest &request : qAsConst(_service.requests))
            n += request.head.startsWith("POST /v1/log/sendtlog") && request.head.contains("X-Encrypt-Alg") ? 1 : 0;
        return n;
    };
    auto *browser = new Browser;
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    QSignalSpy finished(config, &qCommon::AppConfig::sigDoidFinished);
    // Consent is given twice, and each time the DOID chain must finish, which brings the spy to 1
    // and then to 2.
    emit config->sigAgree();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    emit config->sigAgree();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
    // Exactly one report is expected for the two consents; the 1 s wait afterwards gives a late
    // second report time to arrive before the count is checked again.
    QTRY_COMPARE_WITH_TIMEOUT(activeReports(), 1, 20000);
    QTest::qWait(1000);
    QCOMPARE(activeReports(), 1);
    delete browser;
}

QTEST_MAIN(TstStartChain)
#include "tst_startchain.moc"
