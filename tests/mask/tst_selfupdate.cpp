// The self-update as a user meets it, across real processes: the launcher's
// browser shell in this process starts against the local service, which
// offers a forced update packed from an application directory; the page
// agrees, the overlay shows the forced-update dialog, Update Now downloads,
// checks and unpacks the package into "downloadCache", OK hands over to the
// real update helper of the installation, which swaps the package in and
// starts the installed launcher again. The package differs by a marker file
// and by its channel file, whose home page tells the new launcher apart.
#include "launcherappdir.h"
#include "localhttpserver.h"
#include "testfiles.h"

#include "app-config.h"
#include "browser.h"
#include "browserwindow.h"
#include "mask/mask-content-view.h"
#include "mask/mask-widget.h"
#include "mask/qmlcpputils.h"
#include "mask/update-object.h"

#include <libwire.h>
#include <platform/process.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

namespace {

const char kConsentPage[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>home</title>
<script src="/qwebchannel.js"></script></head><body><script>
window.onNativeMessage = function () {};
window.onNativeEvent = function () {};
new QWebChannel(qt.webChannelTransport, function (channel) {
  channel.objects.bridge.handle(JSON.stringify(
    {method: 'vuvazozare://sendAgreement', args: {agree: true}, handleId: 'consent'}));
});
</script></body></html>
)html";

// The launchers running from `dir`'s own binary.
QList<int> launchersIn(const QString &dir)
{
    QList<int> pids;
    for (const platform::ProcessInfo &process : platform::process::list())
        if (QString::fromStdString(process.exePath) == dir + QStringLiteral("/launcher"))
            pids << process.pid;
    return pids;
}

} // namespace

class TestSelfUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void updatesAndRestartsIntoTheNewPackage();

private:
    QJsonObject deployment(const QString &homePath) const;
    QQuickItem *find(const char *objectName) const;
    void click(const char *objectName);
    QJsonArray reports();

    LocalHttpServer _pages;
    QProcess _service;
    QByteArray _serviceLog;
    QString _serviceUrl;
    LauncherAppDir _app;
    QString _install;
    Browser *_browser = nullptr;
};

QJsonObject TestSelfUpdate::deployment(const QString &homePath) const
{
    QJsonObject root = LauncherAppDir::developmentDeployment();
    QJsonObject config = root.value("appConfig").toObject();
    for (const char *key : {"bffHost", "riskHost", "tlogHost"})
        config.insert(key, QJsonArray{_serviceUrl, _serviceUrl, _serviceUrl});
    const QString home = _pages.url(homePath);
    config.insert("homePages", QJsonArray{home, home, home});
    config.insert("appUniqueName", "ZkSelfUpdate");
    root.insert("appConfig", config);
    return root;
}

void TestSelfUpdate::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("the restarted launcher asks for elevation when it is not run as root");
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.info=false"));
    const QString bin = qEnvironmentVariable("VZ_BIN_DIR");
    const QString tmp = QDir::tempPath();

    // The pages: the consent page for this process, a page of its own for
    // the launcher the package brings.
    QVERIFY(_pages.start());
    QFile channelScript(":/qtwebchannel/qwebchannel.js");
    QVERIFY(channelScript.open(QIODevice::ReadOnly));
    _pages.setAnswer("/qwebchannel.js", 200, channelScript.readAll(), "application/javascript");
    _pages.setAnswer("/home", 200, kConsentPage, "text/html; charset=utf-8");
    _pages.setAnswer("/home-new", 200, "<html><title>new</title></html>", "text/html; charset=utf-8");
    _pages.setAnswer("/home-old", 200, "<html><title>old</title></html>", "text/html; charset=utf-8");

    // The package: this build's launcher, a marker and a channel file whose
    // home page is "/home-new". Written as the service needs it before it starts.
    const QString package = tmp + QStringLiteral("/package");
    QVERIFY(QDir().mkpath(package));
    QVERIFY(QFile::copy(bin + QStringLiteral("/launcher"), package + QStringLiteral("/launcher")));
    QVERIFY(writeFile(package + QStringLiteral("/marker.txt"), "new"));

    // The service's port is chosen first: the package's channel file names it,
    // and the service packs the directory when it starts.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    _serviceUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString newChannel = libwire::inputDataOptimization(
        "abc", QString::fromUtf8(QJsonDocument(deployment("/home-new")).toJson()), 3, true);
    QVERIFY(writeFile(package + QStringLiteral("/channel/abc_x.lock"), newChannel.toLatin1()));

    _service.setProgram(bin + QStringLiteral("/devservice"));
    _service.setArguments({"--port", QString::number(port), "--state", tmp + "/service-state", "--package-dir", package,
                           "--force-update"});
    connect(&_service, &QProcess::readyReadStandardError, this,
            [this] { _serviceLog += _service.readAllStandardError(); });
    _service.start();
    QVERIFY(_service.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(_service.canReadLine() || _service.state() != QProcess::Running, 20000);
    QVERIFY2(_service.readLine().contains(_serviceUrl.toLatin1()), _serviceLog.constData());

    // The installation: the launcher, its libraries, the update helper and a
    // channel file with the old home page.
    QVERIFY(_app.create(tmp + QStringLiteral("/install")));
    _install = _app.path();
    QVERIFY(QFile::copy(bin + QStringLiteral("/update"), _install + QStringLiteral("/update")));
    QVERIFY(_app.writeChannel(deployment("/home-old"), tmp + QStringLiteral("/plain-config.json")));

    // This process plays the first start of that installation.
    const qCommon::ParsedConfig parsed = qCommon::AppConfig::parse(QJsonDocument(deployment("/home")).toJson());
    QVERIFY2(parsed.ok, qPrintable(parsed.error));
    qCommon::AppConfig::instance()->setAppCoreData(parsed.data);
    qCommon::AppConfig::instance()->resetReport(false);
}

void TestSelfUpdate::cleanupTestCase()
{
    delete _browser;
    for (int pid : launchersIn(_install))
        platform::process::killTree(pid);
    _service.terminate();
    _service.waitForFinished(10000);
}

QQuickItem *TestSelfUpdate::find(const char *objectName) const
{
    BrowserWindow *window = Browser::window();
    if (!window || !window->maskWidget())
        return nullptr;
    QQuickItem *root = window->maskWidget()->contentView()->rootObject();
    return root ? root->findChild<QQuickItem *>(QString::fromLatin1(objectName)) : nullptr;
}

// A real click on the button's centre, through the overlay's view.
void TestSelfUpdate::click(const char *objectName)
{
    QQuickItem *button = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((button = find(objectName)) && button->isVisible(), 20000);
    QTest::qWait(200); // the dialog's entrance
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(Browser::window()->maskWidget()->contentView(), Qt::LeftButton, {}, centre.toPoint());
}

QJsonArray TestSelfUpdate::reports()
{
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(_serviceUrl + QStringLiteral("/debug/reports"))));
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    return QJsonDocument::fromJson(reply->readAll()).array();
}

void TestSelfUpdate::updatesAndRestartsIntoTheNewPackage()
{
    _browser = new Browser;
    _browser->showNormal();
    QVERIFY(Browser::window());
    UpdateObject *update = Browser::window()->maskWidget()->contentView()->updateObject();
    update->setInstallDir(_install);

    // Consent, the device identifier, polling, the forced answer.
    QTRY_COMPARE_WITH_TIMEOUT(QMLCppUtils::instance()->modalDialogSource(),
                              QStringLiteral("qrc:/ui/qml/view/UpdateDialog.qml"), 60000);
    QTRY_VERIFY(Browser::window()->maskWidget()->isVisible());
    QVERIFY(update->updateContent().contains(QStringLiteral("1.0.4")));

    click("updateNowButton");
    QTRY_COMPARE_WITH_TIMEOUT(update->updateStep(), UpdateStep::Type::Finish, 60000);
    const QString cache = _install + QStringLiteral("/downloadCache");
    QCOMPARE(readFile(cache + QStringLiteral("/marker.txt")), QByteArray("new"));
    QVERIFY(QFile::exists(cache + QStringLiteral("/launcher")));
    QCOMPARE(QDir(cache).entryList({"*.7z"}, QDir::Files), QStringList());

    click("okButton");
    QTRY_VERIFY_WITH_TIMEOUT(!Browser::window(), 10000); // the window closed on sigQuit

    // The helper swaps the package in and starts the installed launcher,
    // which runs on the package's configuration.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(_install + QStringLiteral("/marker.txt")), QByteArray("new"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(cache), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!launchersIn(_install).isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(_pages.count("/home-new") > 0, 60000);
    QCOMPARE(_pages.count("/home-old"), 0);
    QCOMPARE(QDir(_install).entryList({"*.bak"}, QDir::Files), QStringList());

    // The update's telemetry reached the service in the order of the steps.
    QStringList steps;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            steps.clear();
            for (const QJsonValue &entry : reports()) {
                const QJsonObject record = entry.toObject().value("record").toObject();
                const QString event = record.value("part_event").toString();
                if (event.contains(QLatin1String("CloudForceUpdate")) ||
                    event.contains(QLatin1String("CloudPatchUpdate")) ||
                    event == QLatin1String("cloudCheckForceUpdate"))
                    steps << event + QLatin1Char(':') + record.value("actionresult").toString() +
                                 (entry.toObject().value("accepted").toBool() ? "" : " (refused)");
            }
            return steps.size() >= 3;
        }(),
        20000);
    QCOMPARE(steps.mid(0, 3),
             QStringList({"cloudCheckForceUpdate:success", "startCloudForceUpdate:", "endCloudPatchUpdate:success"}));
}

QTEST_MAIN(TestSelfUpdate)
#include "tst_selfupdate.moc"
