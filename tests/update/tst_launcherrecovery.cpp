// The launcher's side of an update: the backup clean-up thread, and a real
// launcher started over an update whose helper was killed half-way.
#include "launcherappdir.h"
#include "localhttpserver.h"
#include "mask/removebakthread.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

QByteArray readOrMissing(const QString &path)
{
    return readFile(path, "<missing>");
}

// The launcher reads this name from the deployment's appConfig and builds the path of its
// update.log under XDG_DATA_HOME from it, so both uses below must agree.
const char kAppUniqueName[] = "ZkRecoveryTest";

} // namespace

class TstLauncherRecovery : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void backupsAreDeleted();
    void pendingUpdateKeepsBackups();
    void destroyedWhileRunning();
    void launcherStartFinishesKilledUpdate();

private:
    // Recreated by init before each test function; assigning a new directory destroys the previous
    // one with everything in it.
    std::unique_ptr<QTemporaryDir> _root;
};

void TstLauncherRecovery::init()
{
    _root = std::make_unique<QTemporaryDir>();
    QVERIFY(_root->isValid());
}

void TstLauncherRecovery::backupsAreDeleted()
{
    const QString dir = _root->path();
    // The names cover ".bak" files at any depth, ".bak" that is not at the end of a name, and a
    // directory ending in ".bak" whose contents must stay.
    for (const QString name : {"a.dll.bak", "sub/deep/b.bak", "x.bak.txt", "target", "folder.bak/c.dll"})
        QVERIFY(writeFile(dir + "/" + name, "x"));
    // A link is neither deleted nor followed.
    QVERIFY(QFile::link(dir + "/target", dir + "/link.bak"));

    RemoveBakThread thread(dir, nullptr);
    thread.start();
    // wait returns false after ten seconds without the thread finishing, so a stuck walk fails the
    // test instead of hanging it.
    QVERIFY(thread.wait(10000));
    QVERIFY(!QFileInfo::exists(dir + "/a.dll.bak"));
    QVERIFY(!QFileInfo::exists(dir + "/sub/deep/b.bak"));
    for (const QString kept : {"x.bak.txt", "target", "folder.bak/c.dll", "link.bak"})
        QVERIFY2(QFileInfo(dir + "/" + kept).exists(), qPrintable(kept));
}

// The backups of an unfinished swap may be the only copies of the old files.
void TstLauncherRecovery::pendingUpdateKeepsBackups()
{
    const QString dir = _root->path();
    // While a journal is present the swap may still need its backups, so the thread must leave
    // "a.dll.bak" untouched.
    QVERIFY(writeFile(dir + "/.update-journal", "VireoZkit update journal 1\n"));
    QVERIFY(writeFile(dir + "/a.dll.bak", "old"));
    RemoveBakThread thread(dir, nullptr);
    thread.start();
    QVERIFY(thread.wait(10000));
    QCOMPARE(readOrMissing(dir + "/a.dll.bak"), QByteArray("old"));
}

// Its owner may go while it still walks a large tree: the thread is stopped
// and waited for, not destroyed running (which would abort the process).
void TstLauncherRecovery::destroyedWhileRunning()
{
    const QString dir = _root->path();
    // Two thousand files spread over twenty folders by i % 20 (i = 45 writes d5/f45.bak), so the
    // walk is likely still running when its owner is deleted.
    for (int i = 0; i < 2000; ++i)
        QVERIFY(writeFile(dir + QString("/d%1/f%2.bak").arg(i % 20).arg(i), "x"));
    auto *owner = new QObject;
    auto *thread = new RemoveBakThread(dir, owner);
    thread->start();
    // Deleting the owner deletes the thread with it, as its child; the test passes if the process
    // survives that.
    delete owner;
}

void TstLauncherRecovery::launcherStartFinishesKilledUpdate()
{
    if (geteuid() != 0)
        QSKIP("the launcher restarts itself elevated when it is not run as root");
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty())
        QSKIP("strace is not installed (tools/setup.sh installs it)");

    LocalHttpServer server;
    QVERIFY(server.start());
    // Any request without a route of its own gets this page, so every home page the launcher opens
    // loads from the local server.
    server.setFallback({200, "<html><body>home</body></html>", "text/html", {}, 0});
    LauncherAppDir app;
    QVERIFY(app.create(_root->path() + "/app"));
    QJsonObject root = LauncherAppDir::developmentDeployment();
    QJsonObject config = root.value("appConfig").toObject();
    const QString home = server.url("/home");
    config.insert("homePages", QJsonArray{home, home, home});
    config.insert("appUniqueName", kAppUniqueName);
    root.insert("appConfig", config);
    QVERIFY(app.writeChannel(root, _root->path() + "/channel-plain.json"));

    // An update of three files, its helper killed at its fourth move: the
    // first file is in, the second backed up, the third untouched.
    const QString install = app.path();
    QVERIFY(QFile::copy(VZ_UPDATE_PROGRAM, install + "/update"));
    // The copy keeps the helper's permissions, so it can be run from the installation.
    QVERIFY(QFile::setPermissions(install + "/update", QFile::permissions(VZ_UPDATE_PROGRAM)));
    for (const QString name : {"a.dll", "b.dll", "sub/c.dll"}) {
        QVERIFY(writeFile(install + "/" + name, "old " + name.toUtf8()));
        QVERIFY(writeFile(install + "/downloadCache/" + name, "new " + name.toUtf8()));
    }
    QVERIFY(writeFile(install + "/sub/stale.dll.bak", "stale"));
    QProcess helper;
    // Only renameat2 is traced: calls one and two back up a.dll and move the new one in, call
    // three backs up b.dll, and call four, the move of the new b.dll, is replaced by SIGKILL.
    helper.start(strace, {"-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
                          "inject=renameat2:signal=SIGKILL:when=4", install + "/update", "--update"});
    QVERIFY(helper.waitForFinished(30000));
    // strace ends itself with the helper's signal, which QProcess reports as a crash.
    QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
    QVERIFY(QFileInfo::exists(install + "/.update-journal"));
    QCOMPARE(readOrMissing(install + "/b.dll.bak"), QByteArray("old b.dll"));

    const QString dataHome = _root->path() + "/data";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sends the launcher's data, and with it the outcome log, into the temporary root.
    env.insert("XDG_DATA_HOME", dataHome);
    std::unique_ptr<QProcess> launcher(app.start(env));
    QVERIFY(launcher->waitForStarted());
    const QString outcomeLog = dataHome + "/" + kAppUniqueName + "/logs/update.log";
    // The stale backup is removed only once the recovered swap has deleted its journal, so waiting
    // for both means the recovery and the clean-up have both run.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(outcomeLog) && !QFileInfo::exists(install + "/sub/stale.dll.bak"),
                             60000);
    LauncherAppDir::stop(launcher.get());

    const QByteArray outcome = readOrMissing(outcomeLog);
    QVERIFY2(outcome.contains("launcher[") && outcome.contains("] installed: an unfinished update was recovered"),
             outcome.constData());
    for (const QString name : {"a.dll", "b.dll", "sub/c.dll"}) {
        QCOMPARE(readOrMissing(install + "/" + name), "new " + name.toUtf8());
        // Each file must hold its new contents with no backup left beside it.
        QVERIFY(!QFileInfo::exists(install + "/" + name + ".bak"));
    }
    // A finished recovery removes the journal and the whole cache.
    QVERIFY(!QFileInfo::exists(install + "/.update-journal"));
    QVERIFY(!QFileInfo::exists(install + "/downloadCache"));
}

QTEST_GUILESS_MAIN(TstLauncherRecovery)
#include "tst_launcherrecovery.moc"
