// The consent-dependent start chain against a local service: device
// identifier request only while none is stored, the two initialisation
// requests every time, the installer package name and its ad tag.
#include "app-config.h"
#include "browser.h"
#include "common.h"
#include "doid.h"

#include <libbeacon.h>
#include <platform/registry.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Answers the service paths with the bodies of `answers` (status 200, or the
// status given before a '|'), 404 otherwise; counts requests per path.
class Service : public QTcpServer
{
public:
    Service()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QHash<QByteArray, QByteArray> answers;
    QHash<QByteArray, int> hits;
    QList<QByteArray> heads;

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = _buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : buffer.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        const QByteArray path = buffer.split(' ').value(1);
        heads << buffer.left(end);
        _buffers.remove(socket);
        ++hits[path];
        QByteArray status = "200 OK";
        QByteArray body = answers.value(path);
        if (body.isNull()) {
            status = "404 Not Found";
        } else if (body.contains('|')) {
            status = body.left(body.indexOf('|')) + " Status";
            body = body.mid(body.indexOf('|') + 1);
        }
        socket->write("HTTP/1.1 " + status +
                      "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
    QHash<QTcpSocket *, QByteArray> _buffers;
};

const char kDoidPath[] = "/v1/risk/hd/get";
const char kBffInit[] = "/v1/user/common/init";
const char kRiskInit[] = "/v1/risk/biz/init";

} // namespace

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
    Service _service;
};

void TstStartChain::initTestCase()
{
    QVERIFY(_service.listen(QHostAddress::LocalHost));
    const QString host = QString("http://127.0.0.1:%1").arg(_service.serverPort());
    qCommon::AppCoreData data;
    data.appId = "10086";
    data.appKey = "TestAppKey0a1B2c";
    data.aesKey = "TestAesKey0k1L2m";
    data.clientId = "600031";
    data.clientKey = "DevClient4uV5";
    data.bffHosts = data.riskHosts = data.tlogHosts = QStringList{host, host, host};
    data.appUniqueName = "gameA";
    data.hostEnv = 2;
    qCommon::AppConfig::instance()->setAppCoreData(data);
    _service.answers.insert(kBffInit, R"({"code":0,"data":{"ccr":true}})");
    _service.answers.insert(kRiskInit, R"({"code":0,"data":{"ccr":false}})");
}

bool TstStartChain::runChain()
{
    QSignalSpy finished(qCommon::AppConfig::instance(), &qCommon::AppConfig::sigDoidFinished);
    qCommon::AppConfig::instance()->initOther();
    return !finished.isEmpty() || finished.wait(30000);
}

void TstStartChain::doidRequestedOnlyWhileNoneIsStored()
{
    _service.hits.clear();
    _service.answers.insert(kDoidPath, R"({"code":0,"data":{"DOID":"SERVERDOID0123456789ABCDEF012345"}})");
    QVERIFY(readStoredDoid().isEmpty());
    QVERIFY(runChain());
    QCOMPARE(readStoredDoid(), QString("SERVERDOID0123456789ABCDEF012345"));
    QCOMPARE(_service.hits.value(kDoidPath), 1);
    QTRY_COMPARE(_service.hits.value(kBffInit), 1);
    QTRY_COMPARE(_service.hits.value(kRiskInit), 1);

    QVERIFY(runChain());
    QCOMPARE(readStoredDoid(), QString("SERVERDOID0123456789ABCDEF012345"));
    QTRY_COMPARE(_service.hits.value(kBffInit), 2);
    QTRY_COMPARE(_service.hits.value(kRiskInit), 2);
    QCOMPARE(_service.hits.value(kDoidPath), 1);
}

void TstStartChain::localIdentifierWhenTheServiceGivesNone_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("server error") << QByteArray("502|bad gateway");
    QTest::newRow("refused") << QByteArray(R"({"code":7,"info":"no"})");
    QTest::newRow("success without DOID") << QByteArray(R"({"code":0,"data":{}})");
}

void TstStartChain::localIdentifierWhenTheServiceGivesNone()
{
    QFETCH(QByteArray, answer);
    platform::registry::remove(qCommon::kVireoUninstallKey, "DOID");
    _service.answers.insert(kDoidPath, answer);
    QVERIFY(runChain());
    const QString stored = readStoredDoid();
    QCOMPARE(stored.size(), 32);
    QVERIFY(stored != "SERVERDOID0123456789ABCDEF012345");
    QCOMPARE(candidateDoid(), stored);
}

void TstStartChain::packageNameReconciledAndTagged()
{
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                            "gameAPackageName";
    platform::registry::remove(key, "PackageName");
    QFile file(dataDirPath() + "/PackageName.db");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("gameA_1.0_tagX_setup.exe");
    file.close();
    QVERIFY(runChain());
    QCOMPARE(QString::fromStdString(platform::registry::readString(key, "PackageName")),
             QString("gameA_1.0_tagX_setup.exe"));
    QCOMPARE(libbeacon::ins()->curChannelInfo().adtagname, QString("tagX"));
    QCOMPARE(libbeacon::ins()->curChannelInfo().installexename, QString("gameA_1.0_tagX_setup.exe"));

    // The registry wins over the file from now on.
    platform::registry::writeString(key, "PackageName", "gameA_2.0_setup.exe");
    QVERIFY(runChain());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("gameA_2.0_setup.exe"));
    QCOMPARE(libbeacon::ins()->curChannelInfo().adtagname, QString());
}

void TstStartChain::consentReportsActiveOnce()
{
    auto activeReports = [this] {
        int n = 0;
        for (const QByteArray &head : qAsConst(_service.heads))
            n += head.startsWith("POST /v1/log/sendtlog") && head.contains("X-Encrypt-Alg") ? 1 : 0;
        return n;
    };
    auto *browser = new Browser;
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    QSignalSpy finished(config, &qCommon::AppConfig::sigDoidFinished);
    emit config->sigAgree();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    emit config->sigAgree();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(activeReports(), 1, 20000);
    QTest::qWait(1000);
    QCOMPARE(activeReports(), 1);
    delete browser;
}

QTEST_MAIN(TstStartChain)
#include "tst_startchain.moc"
