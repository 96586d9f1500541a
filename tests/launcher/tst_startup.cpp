// Start-up of whole launcher processes in an application directory of their
// own, configured through a channel file that points at a server in the test.
#include "launcherappdir.h"
#include "localhttpserver.h"

#include <platform/namedmutex.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char kAppUniqueName[] = "ZkStartTest";

} // namespace

class TstStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void homePageFromChannelFile();
    void secondStartShowsTheFirst();
    void staleServerNameIsReplaced();
    void heldDirectoryMutexRefusesStart();
    void unusableLogDirectoryDoesNotStopStart();
    void unusableConfigurationRunsOnDefaults();

private:
    QProcess *startLauncher(const LauncherAppDir *app = nullptr);
    bool waitForHomePage();
    QString readLog(const QString &logDir = QString());
    QString dataDir() const { return _dataHome + "/" + kAppUniqueName; }

    // Answers the launcher's page loads and records them.
    LocalHttpServer _server;
    LauncherAppDir _app;
    QString _dataHome;
    QList<QProcess *> _launchers;
    int _run = 0;
};

void TstStartup::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("the launcher restarts itself elevated when it is not run as root");
    QVERIFY(_server.start());
    _server.setFallback({200, "<html><body>launcher home</body></html>", "text/html", {}, 0});
    QVERIFY(_app.create(QDir(QDir::tempPath()).absoluteFilePath("app")));

    // A channel configuration: key "abc" from the file name, channel flag set.
    QJsonObject root = LauncherAppDir::developmentDeployment();
    QVERIFY(!root.isEmpty());
    QJsonObject config = root.value("appConfig").toObject();
    const QString home = QString("http://127.0.0.1:%1/home").arg(_server.serverPort());
    config.insert("homePages", QJsonArray{home, home, home});
    config.insert("appUniqueName", kAppUniqueName);
    config.insert("appId", "555");
    config.insert("clientId", "777");
    root.insert("appConfig", config);
    QVERIFY(_app.writeChannel(root, QDir::tempPath() + "/channel-plain.json"));
}

void TstStartup::init()
{
    _dataHome = QDir::tempPath() + QString("/data%1").arg(++_run);
    QVERIFY(QDir().mkpath(_dataHome));
    _server.requests.clear();
}

void TstStartup::cleanup()
{
    for (QProcess *launcher : qAsConst(_launchers)) {
        LauncherAppDir::stop(launcher);
        delete launcher;
    }
    _launchers.clear();
}

QProcess *TstStartup::startLauncher(const LauncherAppDir *app)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", _dataHome);
    QProcess *launcher = (app ? app : &_app)->start(env);
    _launchers << launcher;
    return launcher;
}

bool TstStartup::waitForHomePage()
{
    return QTest::qWaitFor(
        [this] {
            for (const RecordedRequest &request : qAsConst(_server.requests))
                if (request.head.startsWith("GET /home "))
                    return true;
            return false;
        },
        60000);
}

QString TstStartup::readLog(const QString &logDir)
{
    return _app.readLog(logDir.isEmpty() ? dataDir() + "/logs" : logDir, LauncherAppDir::LogPick::Oldest);
}

void TstStartup::homePageFromChannelFile()
{
    QProcess *launcher = startLauncher();
    QVERIFY(launcher->waitForStarted());
    QVERIFY(waitForHomePage());
    QByteArray userAgent;
    for (const RecordedRequest &request : qAsConst(_server.requests))
        for (const QByteArray &line : request.head.split('\n'))
            if (line.toLower().startsWith("user-agent:"))
                userAgent = line.trimmed();
    QVERIFY2(userAgent.endsWith(" VORUDevezUDI/777/1.0.3.338"), userAgent.constData());

    QFile pidFile(dataDir() + "/data.db");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    QCOMPARE(pidFile.readAll(), QByteArray::number(launcher->processId()));

    const QString log = readLog();
    QVERIFY2(log.contains(QString("homepage: \"http://127.0.0.1:%1/home\"").arg(_server.serverPort())),
             qPrintable(log.left(2000)));
    QVERIFY(log.contains("Running exe path: " + _app.path()));
}

void TstStartup::secondStartShowsTheFirst()
{
    QProcess *first = startLauncher();
    QVERIFY(waitForHomePage());
    QProcess *second = startLauncher();
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    QTRY_VERIFY_WITH_TIMEOUT(readLog().contains("activation request: \"show\""), 10000);
    QFile pidFile(dataDir() + "/data.db");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    QCOMPARE(pidFile.readAll(), QByteArray::number(first->processId()));
}

void TstStartup::staleServerNameIsReplaced()
{
    // A socket file left behind by an instance that died: nobody listens.
    const QByteArray path = QFile::encodeName(QDir::tempPath() + "/" + kAppUniqueName);
    QFile::remove(QString::fromLocal8Bit(path));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(path)));

    startLauncher();
    QVERIFY(waitForHomePage());
    QProcess *second = startLauncher();
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(readLog().contains("activation request: \"show\""), 10000);
}

void TstStartup::heldDirectoryMutexRefusesStart()
{
    bool existed = true;
    auto updateLock = platform::NamedMutex::create(_app.path().toStdString(), &existed);
    QVERIFY(updateLock);
    QVERIFY(!existed);
    QProcess *launcher = startLauncher();
    QVERIFY(launcher->waitForFinished(20000));
    QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher->exitCode(), 255); // -1
    QVERIFY(!QFileInfo::exists(dataDir() + "/data.db"));
    QVERIFY(_server.requests.isEmpty());
}

void TstStartup::unusableLogDirectoryDoesNotStopStart()
{
    // A file where the log directory belongs: the log cannot be opened.
    QVERIFY(QDir().mkpath(dataDir()));
    QFile blocker(dataDir() + "/logs");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QProcess *launcher = startLauncher();
    QVERIFY(waitForHomePage());
    QCOMPARE(launcher->state(), QProcess::Running);
    QFile pidFile(dataDir() + "/data.db");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    QCOMPARE(pidFile.readAll(), QByteArray::number(launcher->processId()));
}

void TstStartup::unusableConfigurationRunsOnDefaults()
{
    // A channel file that does not decipher: the launcher keeps running on the
    // defaults, and its log, which the support reader opens, names the cause.
    LauncherAppDir broken;
    QVERIFY(broken.create(QDir(QDir::tempPath()).absoluteFilePath("broken-app")));
    QVERIFY(broken.writeRawChannel("not a configuration"));

    QProcess *launcher = startLauncher(&broken);
    // Without appUniqueName the data directory is the parent of the
    // per-application location, i.e. the data home itself.
    QTRY_VERIFY_WITH_TIMEOUT(readLog(_dataHome + "/logs").contains("configuration not loaded, running with defaults:"),
                             30000);
    QVERIFY(readLog(_dataHome + "/logs").contains("abc_x.lock cannot be used"));
    QCOMPARE(launcher->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"
