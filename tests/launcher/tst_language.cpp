// The interface language of whole launcher processes: the configuration's
// "defaultLanguage" picks the catalogue the launcher installs, Japanese for
// "jp" and simplified Chinese otherwise.
#include "launcherappdir.h"
#include "localhttpserver.h"

#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

// Also names the data subfolder in which the launcher writes its logs.
const char kAppUniqueName[] = "ZkLanguage";

} // namespace

class TstLanguage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void catalogueFollowsConfiguredLanguage_data();
    void catalogueFollowsConfiguredLanguage();

private:
    LocalHttpServer _server;
    // Counts the rows, so each row gets its own run directory and client id.
    int _run = 0;
};

void TstLanguage::initTestCase()
{
    // Without root the launcher would restart itself elevated, and the process under watch would
    // not be the one that logs.
    if (geteuid() != 0)
        QSKIP("the launcher restarts itself elevated when it is not run as root");
    QVERIFY(_server.start());
    // The fallback answer serves every path, including the home pages, with the same page.
    _server.setFallback({200, "<html><body>launcher home</body></html>", "text/html", {}, 0});
}

void TstLanguage::catalogueFollowsConfiguredLanguage_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("languageName");
    QTest::newRow("jp") << "jp"
                        << "jp";
    QTest::newRow("CN") << "CN"
                        << "zh-cn";
    // Any value other than "jp" gives simplified Chinese, whatever its letter case.
    QTest::newRow("EN falls back") << "EN"
                                   << "zh-cn";
}

void TstLanguage::catalogueFollowsConfiguredLanguage()
{
    QFETCH(QString, configured);
    QFETCH(QString, languageName);
    // For example, the first row uses <temp>/run1, and the second uses <temp>/run2.
    const QString run = QDir::tempPath() + QString("/run%1").arg(++_run);
    LauncherAppDir app;
    QVERIFY(app.create(run + "/app"));
    QJsonObject root = LauncherAppDir::developmentDeployment();
    QVERIFY(!root.isEmpty());
    QJsonObject config = root.value("appConfig").toObject();
    const QString home = _server.url("/home");
    config.insert("homePages", QJsonArray{home, home, home});
    config.insert("appUniqueName", kAppUniqueName);
    config.insert("clientId", QString::number(_run));
    config.insert("defaultLanguage", configured);
    root.insert("appConfig", config);
    QVERIFY(app.writeChannel(root, run + "/channel-plain.json"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sends the launcher's data, and so its logs, under the run directory. The log path becomes
    // run/data/ZkLanguage/logs.
    env.insert("XDG_DATA_HOME", run + "/data");
    std::unique_ptr<QProcess> launcher(app.start(env));
    const auto stop = qScopeGuard([&launcher] { LauncherAppDir::stop(launcher.get()); });
    const QString logDir = run + "/data/" + kAppUniqueName + "/logs";
    // The catalogue is installed before the window opens, so once the home
    // page was asked for the log says which one it was.
    QVERIFY(QTest::qWaitFor(
        [this, &launcher] { return _server.count("/home") > 0 || launcher->state() == QProcess::NotRunning; }, 60000));
    QTRY_VERIFY_WITH_TIMEOUT(app.readLog(logDir, LauncherAppDir::LogPick::Newest).contains("homepage:"), 20000);
    const QString log = app.readLog(logDir, LauncherAppDir::LogPick::Newest);
    QVERIFY2(log.contains(QString("current language: \"%1\"").arg(languageName)), qPrintable(log.left(3000)));
    QVERIFY2(!log.contains("Failed to load i18n file:"), qPrintable(log.left(3000)));
    // Clears the recorded requests, so the next row's count of "/home" starts at zero.
    _server.requests.clear();
}

QTEST_GUILESS_MAIN(TstLanguage)
#include "tst_language.moc"
