// Start-up of whole launcher processes in an application directory of their
// own, configured through a channel file that points at a server in the test.
#include "launcherappdir.h"
#include "localhttpserver.h"
#include "otheruser.h"

#include <libwire.h>
#include <platform/namedmutex.h>
#include <platform/process.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// This name picks the per-application data directory, the log directory inside it and the
// activation socket file in the temporary directory.
const char kAppUniqueName[] = "ZkStartTest";

} // namespace

// Each test starts real launcher processes; init gives every test a fresh data home and cleared
// request list, and cleanup stops and deletes every process the test started.
class TstStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void homePageFromChannelFile();
    void widgetSetUpFollowsTheFirstPage_data();
    void widgetSetUpFollowsTheFirstPage();
    void secondStartShowsTheFirst();
    void userReachesTheElevatedFirst();
    void userStartKeepsTheSandbox();
    void staleServerNameIsReplaced();
    void heldDirectoryMutexRefusesStart();
    void unusableLogDirectoryDoesNotStopStart();
    void unusableConfigurationRunsOnDefaults_data();
    void unusableConfigurationRunsOnDefaults();

private:
    // Starts `app`, or `_app` when none is given, with the test's data home, and keeps the process
    // for cleanup.
    QProcess *startLauncher(const LauncherAppDir *app = nullptr);
    // Directories of their own for the other user: "tmp", "data", "home",
    // "runtime", "registry" and "bin" in `dir`, all the user's.
    bool makeUserHome(const QString &dir);
    // Points the temporary, data, config, runtime, home and registry locations into a directory
    // prepared by makeUserHome.
    QProcessEnvironment userEnvironment(const QString &dir) const;
    // Starts `program` (a launcher, or setpriv running one) in `env`.
    QProcess *startProcess(const QProcessEnvironment &env, const QString &program, const QStringList &args = {});
    // What the activation handler logged about the window; false when it
    // did not log.
    bool activationResult(const QString &log, bool *visible, bool *minimized, QRect *frame, QRect *screen);
    // True once any recorded request is a GET of /home; gives up after 60 s.
    bool waitForHomePage();
    // With no directory given, reads the oldest log in the test's data directory.
    QString readLog(const QString &logDir = QString());
    QString dataDir() const { return _dataHome + "/" + kAppUniqueName; }

    // Answers the launcher's page loads and records them.
    LocalHttpServer _server;
    // The shared application directory with the plain channel file from initTestCase.
    LauncherAppDir _app;
    // A new directory for each test, named after _run: data1, data2 and so on.
    QString _dataHome;
    // Kept so other application directories can get the same channel and the data rows can seal
    // it.
    QJsonObject _channel;
    LauncherAppDir _broken; // made once, for the unusable channel files
    // Owned here: cleanup stops and deletes each one.
    QList<QProcess *> _launchers;
    int _run = 0;
};

void TstStartup::initTestCase()
{
    QVERIFY(_server.start());
    // Any path without an answer of its own gets a small HTML page with status 200.
    _server.setFallback({200, "<html><body>launcher home</body></html>", "text/html", {}, 0});
    QVERIFY(_app.create(QDir(QDir::tempPath()).absoluteFilePath("app")));

    // A channel configuration: key "abc" from the file name, channel flag set.
    QJsonObject root = LauncherAppDir::developmentDeployment();
    // The development deployment must exist, since every channel here builds on it.
    QVERIFY(!root.isEmpty());
    QJsonObject config = root.value("appConfig").toObject();
    const QString home = QString("http://127.0.0.1:%1/home").arg(_server.serverPort());
    // All three home page entries are the same local /home, so the page loads from this server
    // whichever entry is used.
    config.insert("homePages", QJsonArray{home, home, home});
    config.insert("appUniqueName", kAppUniqueName);
    config.insert("appId", "555");
    config.insert("clientId", "777");
    root.insert("appConfig", config);
    _channel = root;
    QVERIFY(_app.writeChannel(root, QDir::tempPath() + "/channel-plain.json"));
}

void TstStartup::init()
{
    // A fresh data home keeps the pid file and logs of earlier tests out of this one.
    _dataHome = QDir::tempPath() + QString("/data%1").arg(++_run);
    QVERIFY(QDir().mkpath(_dataHome));
    // Without this, waitForHomePage could succeed on an earlier test's page load.
    _server.requests.clear();
}

void TstStartup::cleanup()
{
    // Processes are stopped before they are deleted, including those that already exited.
    for (QProcess *launcher : qAsConst(_launchers)) {
        LauncherAppDir::stop(launcher);
        delete launcher;
    }
    _launchers.clear();
    // Drops the answers a test set, such as a /home that never answers, so they do not reach the
    // next test.
    _server.clearAnswers();
}

QProcess *TstStartup::startLauncher(const LauncherAppDir *app)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", _dataHome);
    // The launcher decides about the web sandbox itself.
    env.remove("QTWEBENGINE_DISABLE_SANDBOX");
    QProcess *launcher = (app ? app : &_app)->start(env);
    _launchers << launcher;
    return launcher;
}

bool TstStartup::waitForHomePage()
{
    // qWaitFor keeps the event loop running, so the server goes on recording requests while the
    // lambda polls.
    return QTest::qWaitFor(
        [this] {
            // The space after /home keeps "/homepage" or "/home?x" from counting as the home page.
            for (const RecordedRequest &request : qAsConst(_server.requests))
                if (request.head.startsWith("GET /home "))
                    return true;
            return false;
        },
        60000);
}

bool TstStartup::makeUserHome(const QString &dir)
{
    // Stops at the first subdirectory that cannot be made and owned by otheruser::kUid.
    for (const char *sub : {"tmp", "data", "home", "runtime", "registry", "bin"})
        if (!otheruser::makeOwnedDirectory(dir + "/" + sub, otheruser::kUid))
            return false;
    // The runtime directory gets owner-only permissions; the result also needs
    // otheruser::openPathTo to succeed for tmp.
    return QFile::setPermissions(dir + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
           otheruser::openPathTo(dir + "/tmp");
}

QProcessEnvironment TstStartup::userEnvironment(const QString &dir) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QTWEBENGINE_DISABLE_SANDBOX");
    env.insert("TMPDIR", dir + "/tmp");
    env.insert("XDG_DATA_HOME", dir + "/data");
    env.insert("XDG_CONFIG_HOME", dir + "/home/.config");
    env.insert("XDG_RUNTIME_DIR", dir + "/runtime");
    env.insert("HOME", dir + "/home");
    // Registry writes of the processes go into this directory instead of the default place.
    env.insert("VIREOZKIT_REGISTRY_ROOT", dir + "/registry");
    return env;
}

QProcess *TstStartup::startProcess(const QProcessEnvironment &env, const QString &program, const QStringList &args)
{
    // Listed before it starts, so cleanup stops it even if a later check fails.
    auto *process = new QProcess;
    _launchers << process;
    process->setProcessEnvironment(env);
    // Standard error reaches the test output, while standard output is thrown away.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(program, args);
    return process;
}

bool TstStartup::activationResult(const QString &log, bool *visible, bool *minimized, QRect *frame, QRect *screen)
{
    // Captures 1 and 2 are visible and minimized, 3 to 6 the frame's x, y, width and height, and 7
    // to 10 the screen's; "frame QRect(10,20 800x600)" becomes QRect(10, 20, 800, 600).
    static const QRegularExpression line(
        "activation result: visible (\\w+), minimized (\\w+), active \\w+, frame QRect\\((-?\\d+),(-?\\d+) "
        "(\\d+)x(\\d+)\\), screen QRect\\((-?\\d+),(-?\\d+) (\\d+)x(\\d+)\\)");
    // Only the first activation line in the log is read.
    const QRegularExpressionMatch match = line.match(log);
    if (!match.hasMatch())
        return false;
    const auto number = [&](int i) { return match.captured(i).toInt(); };
    *visible = match.captured(1) == "true";
    *minimized = match.captured(2) == "true";
    *frame = QRect(number(3), number(4), number(5), number(6));
    *screen = QRect(number(7), number(8), number(9), number(10));
    return true;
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
    // Every header line of every request is scanned, so the last User-Agent line seen is the one
    // checked.
    for (const RecordedRequest &request : qAsConst(_server.requests))
        for (const QByteArray &line : request.head.split('\n'))
            if (line.toLower().startsWith("user-agent:"))
                userAgent = line.trimmed();
    // The suffix includes 777, the clientId written into the channel in initTestCase.
    QVERIFY2(userAgent.endsWith(" VORUDevezUDI/777/1.0.3.338"), userAgent.constData());

    // data.db holds the decimal process id of the instance that runs.
    QFile pidFile(dataDir() + "/data.db");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    QCOMPARE(pidFile.readAll(), QByteArray::number(launcher->processId()));

    const QString log = readLog();
    QVERIFY2(log.contains(QString("homepage: \"http://127.0.0.1:%1/home\"").arg(_server.serverPort())),
             qPrintable(log.left(2000)));
    QVERIFY(log.contains("Running exe path: " + _app.path()));
    // Chromium runs no sandbox as root; the launcher turns it off itself.
    QCOMPARE(log.contains("running as root: the web sandbox is off"), geteuid() == 0);
}

void TstStartup::widgetSetUpFollowsTheFirstPage_data()
{
    // One row lets /home load; in the other row /home never answers.
    QTest::addColumn<bool>("pageAnswers");
    QTest::newRow("page loads") << true;
    QTest::newRow("page never answers") << false;
}

// The fonts and the overlay wait for the first page, but not for a page that
// never comes.
void TstStartup::widgetSetUpFollowsTheFirstPage()
{
    QFETCH(bool, pageAnswers);
    // A status of -1 is how this row sets up a /home that never answers.
    if (!pageAnswers)
        _server.setAnswer("/home", HttpAnswer{-1, QByteArray(), QByteArray(), QByteArray(), 0});
    QProcess *launcher = startLauncher();
    QVERIFY(launcher->waitForStarted());
    QVERIFY(waitForHomePage());
    QString log;
    // The log is read again every 500 ms for up to 30 s, since the launcher keeps writing it while
    // the test waits.
    for (int waited = 0; waited < 30000 && !log.contains("start-up finished after the first page:"); waited += 500) {
        QTest::qWait(500);
        log = readLog();
    }
    QVERIFY2(log.contains("start-up finished after the first page:"), qPrintable(log.right(2000)));
    // The launcher must still be running after it finishes start-up, in both rows.
    QCOMPARE(launcher->state(), QProcess::Running);
}

void TstStartup::secondStartShowsTheFirst()
{
    QProcess *first = startLauncher();
    QVERIFY(waitForHomePage());
    // The second instance must hand over to the first and exit with code 0 within 20 s, while the
    // first keeps running.
    QProcess *second = startLauncher();
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    QTRY_VERIFY_WITH_TIMEOUT(readLog().contains("activation result:"), 10000);
    // The first window came up, centred on its screen.
    bool visible = false, minimized = true;
    QRect frame, screen;
    QVERIFY2(activationResult(readLog(), &visible, &minimized, &frame, &screen), qPrintable(readLog().right(2000)));
    QVERIFY(visible);
    QVERIFY(!minimized);
    QVERIFY(screen.isValid());
    // QRect::center halves with integers, so a tolerance of one pixel is allowed: a screen of
    // width 1920 has centre x (0+1919)/2 = 959.
    QVERIFY2(qAbs(frame.center().x() - screen.center().x()) <= 1 && qAbs(frame.center().y() - screen.center().y()) <= 1,
             qPrintable(QString("frame %1,%2 %3x%4 on screen %5x%6")
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())
                            .arg(screen.width())
                            .arg(screen.height())));
    QFile pidFile(dataDir() + "/data.db");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    // The pid file still names the first instance, so the second never took it over.
    QCOMPARE(pidFile.readAll(), QByteArray::number(first->processId()));
}

// The first instance runs as root on a user's behalf (an elevated copy); the
// user's own later start must reach it, and nobody else may.
void TstStartup::userReachesTheElevatedFirst()
{
    // Both tests that act as the other user are skipped with the reason otheruser gives when no
    // such user can be used.
    const QString reason = otheruser::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    const QString home = QDir::tempPath() + "/user-second-start";
    QVERIFY(makeUserHome(home));
    QVERIFY(otheruser::openPathTo(_app.path() + "/launcher"));

    QProcessEnvironment env = userEnvironment(home);
    // With PKEXEC_UID set, the first instance, started by this test's own user, acts for
    // otheruser::kUid.
    env.insert("PKEXEC_UID", QString::number(otheruser::kUid));
    QProcess *first = startProcess(env, _app.path() + "/launcher");
    QVERIFY(waitForHomePage());

    // The activation socket is the user's alone.
    struct stat st;
    // The activation socket is named after kAppUniqueName in the TMPDIR that userEnvironment set.
    const QByteArray socketPath = QFile::encodeName(home + "/tmp/" + kAppUniqueName);
    QVERIFY(::stat(socketPath.constData(), &st) == 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    QCOMPARE(st.st_uid, otheruser::kUid);
    // Masking with 077 keeps the group and other permission bits, and both must be zero.
    QCOMPARE(st.st_mode & 077, 0u);

    // The second start runs as the user itself, through otheruser::program, with no PKEXEC_UID.
    env.remove("PKEXEC_UID");
    QProcess *second =
        startProcess(env, otheruser::program(), otheruser::arguments(otheruser::kUid, _app.path() + "/launcher"));
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    const QString logDir = home + "/data/" + kAppUniqueName + "/logs";
    // The first instance logs into the user's data home, not the test's.
    QTRY_VERIFY_WITH_TIMEOUT(readLog(logDir).contains("activation result: visible true, minimized false"), 10000);
}

// A user's own installation runs as that user: no elevated copy, Chromium's
// sandbox on, the page loaded.
void TstStartup::userStartKeepsTheSandbox()
{
    const QString reason = otheruser::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    QProcess probe;
    // Runs "unshare -U true" as the user; if it fails or times out, the test is skipped.
    probe.start(otheruser::program(), otheruser::arguments(otheruser::kUid, "unshare", {"-U", "true"}));
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("the kernel gives a normal user no user namespace: Chromium's sandbox cannot run here");

    const QString home = QDir::tempPath() + "/user-own-install";
    QVERIFY(makeUserHome(home));
    LauncherAppDir app;
    QVERIFY(app.create(home + "/app"));
    QVERIFY(app.writeChannel(_channel, home + "/channel-plain.json"));
    // Every file of the installation is then given to the user: first the top directory, then each
    // entry the iterator finds in its subdirectories.
    QDirIterator files(app.path(), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QVERIFY(::chown(QFile::encodeName(app.path()).constData(), otheruser::kUid, otheruser::kUid) == 0);
    while (files.hasNext())
        QVERIFY(::chown(QFile::encodeName(files.next()).constData(), otheruser::kUid, otheruser::kUid) == 0);

    // An elevation prompt would leave its mark here.
    const QString prompted = home + "/bin/prompted";
    QFile pkexec(home + "/bin/pkexec");
    QVERIFY(pkexec.open(QIODevice::WriteOnly));
    // A pkexec script that only creates the marker file; putting home/bin first on PATH makes it
    // the one that would be found.
    pkexec.write("#!/bin/sh\ntouch '" + prompted.toUtf8() + "'\n");
    pkexec.close();
    QVERIFY(pkexec.setPermissions(pkexec.permissions() | QFile::ExeOwner | QFile::ExeOther));

    // The page's script fetches /rendered, so a request for it proves the page was rendered and
    // its script ran.
    _server.setAnswer("/home", 200, "<html><body><script>fetch('/rendered')</script></body></html>", "text/html");
    QProcessEnvironment env = userEnvironment(home);
    env.remove("VIREOZKIT_REGISTRY_ROOT"); // the user's default one, in the data home
    // No web engine flags from the test's environment reach the launcher.
    env.remove("QTWEBENGINE_CHROMIUM_FLAGS");
    env.insert("PATH", home + "/bin:" + env.value("PATH"));
    QProcess *launcher =
        startProcess(env, otheruser::program(), otheruser::arguments(otheruser::kUid, app.path() + "/launcher"));
    QVERIFY(waitForHomePage());
    QCOMPARE(launcher->state(), QProcess::Running);
    // No marker file means no elevation prompt was started.
    QVERIFY(!QFileInfo::exists(prompted));

    // The page ran: its script asked for more.
    QTRY_VERIFY_WITH_TIMEOUT(_server.count("/rendered") > 0, 60000);

    // Chromium's sandbox is on: no process of the launcher's tree was told
    // otherwise, and its sandboxed processes live in a user namespace of
    // their own.
    const int pid = int(launcher->processId());
    // The launcher's own user namespace is the one its sandboxed children must differ from.
    const QString ownNamespace = QFile::symLinkTarget(QString("/proc/%1/ns/user").arg(pid));
    QVERIFY(!ownNamespace.isEmpty());
    QSet<int> tree{pid};
    // Passes repeat until one adds no process, so a grandchild listed before its parent is picked
    // up on a later pass.
    for (bool grew = true; grew;) {
        grew = false;
        for (const platform::ProcessInfo &p : platform::process::list())
            if (tree.contains(p.parentPid) && !tree.contains(p.pid)) {
                tree.insert(p.pid);
                grew = true;
            }
    }
    int sandboxed = 0;
    for (int child : qAsConst(tree)) {
        QFile cmdline(QString("/proc/%1/cmdline").arg(child));
        // A process that already exited has no readable cmdline and is skipped.
        if (cmdline.open(QIODevice::ReadOnly))
            QVERIFY2(!cmdline.readAll().contains("--no-sandbox"), qPrintable(cmdline.fileName()));
        const QString ns = QFile::symLinkTarget(QString("/proc/%1/ns/user").arg(child));
        // An unreadable namespace link gives an empty string and does not count as sandboxed.
        if (!ns.isEmpty() && ns != ownNamespace)
            ++sandboxed;
    }
    QVERIFY2(sandboxed > 0, qPrintable(QString("%1 processes in the launcher's tree").arg(tree.size())));

    // This launcher logs into the user's data home, and its newest log is read.
    const QString log = app.readLog(home + "/data/" + kAppUniqueName + "/logs", LauncherAppDir::LogPick::Newest);
    QVERIFY(log.contains("current language:"));
    QVERIFY(!log.contains("web sandbox is off"));
}

void TstStartup::staleServerNameIsReplaced()
{
    // A socket file left behind by an instance that died: nobody listens.
    const QByteArray path = QFile::encodeName(QDir::tempPath() + "/" + kAppUniqueName);
    // Removes any leftover file, then binds a socket there without listening and closes it, so the
    // file stays but nothing accepts connections.
    QFile::remove(QString::fromLocal8Bit(path));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // qstrncpy cuts the path to fit sun_path and always ends it with a terminating zero.
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(path)));

    // The first launcher must replace the stale name, so that the second one reaches it and the
    // first logs a "show" request.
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
    // A named mutex keyed on the application directory path; `existed` false means this test
    // created it, so the launcher finds it held.
    auto updateLock = platform::NamedMutex::create(_app.path().toStdString(), &existed);
    QVERIFY(updateLock);
    QVERIFY(!existed);
    QProcess *launcher = startLauncher();
    QVERIFY(launcher->waitForFinished(20000));
    QCOMPARE(launcher->exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher->exitCode(), 255); // -1
    // No pid file and no request at all: the launcher refused before it wrote its pid or loaded a
    // page.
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

void TstStartup::unusableConfigurationRunsOnDefaults_data()
{
    // The rows are built from the plain channel sealed with key "abc", the key the file name
    // gives, so each row differs from a valid file in one way.
    const QByteArray plain = QJsonDocument(_channel).toJson();
    const QByteArray sealed = libwire::inputDataOptimization("abc", QString::fromUtf8(plain), 3, true).toLatin1();
    QByteArray tampered = sealed;
    // The middle character becomes 'B' if it was 'A' and 'A' otherwise, so it always changes.
    tampered[tampered.size() / 2] = tampered.at(tampered.size() / 2) == 'A' ? 'B' : 'A';
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not a configuration") << QByteArray("not a configuration");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut in half") << sealed.left(sealed.size() / 2);
    QTest::newRow("one character changed") << tampered;
    // "abd" differs from the key "abc" the file name gives.
    QTest::newRow("sealed with another key")
        << libwire::inputDataOptimization("abd", QString::fromUtf8(plain), 3, true).toLatin1();
}

void TstStartup::unusableConfigurationRunsOnDefaults()
{
    // A channel file that does not decipher: the launcher keeps running on the
    // defaults, and its log, which the support reader opens, names the cause.
    QFETCH(QByteArray, content);
    // The broken application directory is made only on the first row; later rows just rewrite its
    // channel file.
    if (_broken.path().isEmpty())
        QVERIFY(_broken.create(QDir(QDir::tempPath()).absoluteFilePath("broken-app")));
    // The bytes are written as they are, with no sealing.
    QVERIFY(_broken.writeRawChannel(content));

    QProcess *launcher = startLauncher(&_broken);
    // Without appUniqueName the data directory is the parent of the
    // per-application location, i.e. the data home itself.
    QTRY_VERIFY_WITH_TIMEOUT(readLog(_dataHome + "/logs").contains("configuration not loaded, running with defaults:"),
                             30000);
    // The log must also name the lock file abc_x.lock as unusable.
    QVERIFY(readLog(_dataHome + "/logs").contains("abc_x.lock cannot be used"));
    QCOMPARE(launcher->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"
