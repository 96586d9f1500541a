// Start-up of whole launcher processes in an application directory of their
// own, configured through a channel file that points at a server in the test.
#include <libwire.h>
#include <platform/namedmutex.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char kAppUniqueName[] = "ZkStartTest";

// Records the request lines and user agents of the pages the launcher loads.
class PageServer : public QTcpServer
{
public:
    PageServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    _buffers[socket] += socket->readAll();
                    const QByteArray &head = _buffers[socket];
                    if (!head.contains("\r\n\r\n"))
                        return;
                    requests << head.left(head.indexOf("\r\n\r\n"));
                    _buffers.remove(socket);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                                  "Content-Length: 39\r\n\r\n<html><body>launcher home</body></html>");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QList<QByteArray> requests;

private:
    QHash<QTcpSocket *, QByteArray> _buffers;
};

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
    QProcess *startLauncher(const QString &appDir = QString());
    bool waitForHomePage();
    QString readLog(const QString &logDir = QString());
    QString dataDir() const { return _dataHome + "/" + kAppUniqueName; }

    PageServer _server;
    QString _appDir;
    QString _configPath;
    QString _dataHome;
    QList<QProcess *> _launchers;
    int _run = 0;
};

void TstStartup::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("the launcher restarts itself elevated when it is not run as root");
    QVERIFY(_server.listen(QHostAddress::LocalHost));
    const QString bin = qEnvironmentVariable("VZ_BIN_DIR");
    _appDir = QDir(QDir::tempPath()).absoluteFilePath("app");
    QVERIFY(QDir().mkpath(_appDir + "/channel"));
    _appDir = QDir(_appDir).canonicalPath();
    QVERIFY(QFile::copy(bin + "/launcher", _appDir + "/launcher"));
    const QStringList libs = QDir(bin).entryList({"*.so*"}, QDir::Files);
    for (const QString &lib : libs)
        QVERIFY(QFile::link(bin + "/" + lib, _appDir + "/" + lib));

    // A channel configuration: key "abc" from the file name, channel flag set.
    QFile source(qEnvironmentVariable("VZ_SOURCE_DIR") + "/deploy/development.json");
    QVERIFY(source.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(source.readAll()).object();
    QJsonObject config = root.value("appConfig").toObject();
    const QString home = QString("http://127.0.0.1:%1/home").arg(_server.serverPort());
    config.insert("homePages", QJsonArray{home, home, home});
    config.insert("appUniqueName", kAppUniqueName);
    config.insert("appId", "555");
    config.insert("clientId", "777");
    root.insert("appConfig", config);
    const QByteArray plain = QJsonDocument(root).toJson();
    _configPath = QDir::tempPath() + "/channel-plain.json";
    QFile plainFile(_configPath);
    QVERIFY(plainFile.open(QIODevice::WriteOnly));
    plainFile.write(plain);
    plainFile.close();
    QFile lock(_appDir + "/channel/abc_x.lock");
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(libwire::inputDataOptimization("abc", QString::fromUtf8(plain), 3, true).toLatin1());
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
        if (launcher->state() != QProcess::NotRunning) {
            launcher->terminate();
            if (!launcher->waitForFinished(10000))
                launcher->kill();
            launcher->waitForFinished(5000);
        }
        delete launcher;
    }
    _launchers.clear();
}

QProcess *TstStartup::startLauncher(const QString &appDir)
{
    auto *launcher = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", _dataHome);
    launcher->setProcessEnvironment(env);
    launcher->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher->setStandardOutputFile(QProcess::nullDevice());
    launcher->start((appDir.isEmpty() ? _appDir : appDir) + "/launcher", {});
    _launchers << launcher;
    return launcher;
}

bool TstStartup::waitForHomePage()
{
    return QTest::qWaitFor(
        [this] {
            for (const QByteArray &request : qAsConst(_server.requests))
                if (request.startsWith("GET /home "))
                    return true;
            return false;
        },
        60000);
}

QString TstStartup::readLog(const QString &logDir)
{
    const QString dir = logDir.isEmpty() ? dataDir() + "/logs" : logDir;
    const QStringList logs = QDir(dir).entryList({"*.log"}, QDir::Files, QDir::Time);
    if (logs.isEmpty())
        return QString();
    QProcess reader;
    reader.start(qEnvironmentVariable("VZ_BIN_DIR") + "/wirecrypt",
                 {"read-log", "--config", _configPath, dir + "/" + logs.last()});
    reader.waitForFinished(30000);
    return QString::fromUtf8(reader.readAllStandardOutput());
}

void TstStartup::homePageFromChannelFile()
{
    QProcess *launcher = startLauncher();
    QVERIFY(launcher->waitForStarted());
    QVERIFY(waitForHomePage());
    QByteArray userAgent;
    for (const QByteArray &request : qAsConst(_server.requests))
        for (const QByteArray &line : request.split('\n'))
            if (line.toLower().startsWith("user-agent:"))
                userAgent = line.trimmed();
    QVERIFY2(userAgent.endsWith(" VORUDevezUDI/777/1.0.3.338"), userAgent.constData());

    QFile pidFile(dataDir() + "/data.db");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    QCOMPARE(pidFile.readAll(), QByteArray::number(launcher->processId()));

    const QString log = readLog();
    QVERIFY2(log.contains(QString("homepage: \"http://127.0.0.1:%1/home\"").arg(_server.serverPort())),
             qPrintable(log.left(2000)));
    QVERIFY(log.contains("Running exe path: " + _appDir));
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
    auto updateLock = platform::NamedMutex::create(_appDir.toStdString(), &existed);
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
    const QString bin = qEnvironmentVariable("VZ_BIN_DIR");
    const QString appDir = QDir(QDir::tempPath()).absoluteFilePath("broken-app");
    QVERIFY(QDir().mkpath(appDir + "/channel"));
    QVERIFY(QFile::copy(bin + "/launcher", appDir + "/launcher"));
    for (const QString &lib : QDir(bin).entryList({"*.so*"}, QDir::Files))
        QVERIFY(QFile::link(bin + "/" + lib, appDir + "/" + lib));
    QFile lock(appDir + "/channel/abc_x.lock");
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write("not a configuration");
    lock.close();

    QProcess *launcher = startLauncher(appDir);
    // Without appUniqueName the data directory is the parent of the
    // per-application location, i.e. the data home itself.
    QTRY_VERIFY_WITH_TIMEOUT(readLog(_dataHome + "/logs").contains("configuration not loaded, running with defaults:"),
                             30000);
    QVERIFY(readLog(_dataHome + "/logs").contains("abc_x.lock cannot be used"));
    QCOMPARE(launcher->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"
