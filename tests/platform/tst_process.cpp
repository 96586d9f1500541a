/*
 * Exercises platform::process against real helper processes: listing, executable paths, pid
 * validity, ending whole trees, killing by image name and detached starts. Processes are found by
 * the executable path the listing reports. Tests that must pick out their own processes therefore
 * first copy the helper binary to a unique path inside the run's temporary directory. Trees are
 * walked by parent pid over one snapshot of the listing. Each test that spawns processes ends them
 * itself, through killTree, killImage or QProcess.
 */
#include "helperprocess.h"

#include <platform/namedmutex.h>
#include <platform/process.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace proc = platform::process;

namespace {

// Running processes whose executable is `exe`.
QList<int> pidsOf(const QString &exe)
{
    // Compares the full listed path, so callers must pass the absolute path the process was
    // started from; entries still listed but no longer running are left out.
    QList<int> pids;
    for (const platform::ProcessInfo &p : proc::list()) {
        if (QString::fromStdString(p.exePath) == exe && proc::isRunning(p.pid))
            pids.append(p.pid);
    }
    return pids;
}

// Breadth-first walk over one snapshot: found grows while it is scanned, so each appended pid has
// its children looked up in a later pass, and processes forked after the snapshot are never seen.
// The root is dropped at the end, so a childless root yields an empty list.
QList<int> descendantsOf(int root)
{
    const std::vector<platform::ProcessInfo> all = proc::list();
    QList<int> found = {root};
    for (int i = 0; i < found.size(); ++i) {
        for (const platform::ProcessInfo &p : all) {
            if (p.parentPid == found[i] && proc::isRunning(p.pid))
                found.append(p.pid);
        }
    }
    found.removeFirst();
    return found;
}

} // namespace

class TestProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listAndPaths();
    void invalidPids();
    void killTreeOfRealTree();
    void killTreeWhileItForks();
    void killImageByName();
    void startDetached();

private:
    // A copy of the helper under another name, as a stand-in for "launcher".
    QString copyHelper(const QString &dir, const QString &name);
    // Holds every copied helper of the run; initTestCase fails the whole run if it could not be
    // made.
    QTemporaryDir _dir;
};

void TestProcess::initTestCase()
{
    QVERIFY(_dir.isValid());
}

QString TestProcess::copyHelper(const QString &dir, const QString &name)
{
    QDir().mkpath(dir);
    const QString path = QFileInfo(dir + "/" + name).absoluteFilePath();
    // QFile::copy refuses to overwrite, so any earlier copy at this path is removed first.
    QFile::remove(path);
    // An empty result signals a failed copy; callers check it before starting anything.
    if (!QFile::copy(QStringLiteral(VZ_PLATFORM_HELPER), path))
        return QString();
    // Owner read, write and execute, so the copy can be started.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void TestProcess::listAndPaths()
{
    bool ok = false;
    const std::vector<platform::ProcessInfo> all = proc::list(&ok);
    QVERIFY(ok);
    // Canonical, so the paths the library reports must come back with symlinks resolved.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    QCOMPARE(QString::fromStdString(proc::currentExePath()), self);
    QCOMPARE(QString::fromStdString(proc::exePath(proc::currentPid())), self);
    QCOMPARE(proc::currentPid(), int(getpid()));
    // The listing must contain this very process with its real parent, path and file name.
    auto it = std::find_if(all.begin(), all.end(), [](const auto &p) { return p.pid == proc::currentPid(); });
    QVERIFY(it != all.end());
    QCOMPARE(it->parentPid, int(getppid()));
    QCOMPARE(QString::fromStdString(it->exePath), self);
    QCOMPARE(QString::fromStdString(it->imageName), QFileInfo(self).fileName());
}

void TestProcess::invalidPids()
{
    // Zero, -1, the negated own pid and a pid taken to be unused: none may count as running or
    // yield a path.
    for (int pid : {0, -1, -proc::currentPid(), 0x7ffffff0}) {
        QVERIFY(!proc::isRunning(pid));
        QCOMPARE(proc::exePath(pid), std::string());
    }
    // Never a process group, every process, or the caller itself.
    QVERIFY(!proc::killTree(0));
    QVERIFY(!proc::killTree(-1));
    QVERIFY(!proc::killTree(proc::currentPid()));
    QVERIFY(proc::killTree(0x7ffffff0)); // nothing there: nothing is left
    // The refused calls above must have left this process running.
    QVERIFY(proc::isRunning(proc::currentPid()));
}

void TestProcess::killTreeOfRealTree()
{
    QProcess root;
    QByteArray line;
    QVERIFY(startHelper(root, {"tree", "3"}, &line));
    // ready 15 counts the root plus the 14 descendants that descendantsOf must then find.
    QCOMPARE(line, QByteArray("ready 15"));
    const int rootPid = int(root.processId());
    // Taken before the kill, so every pid can still be checked afterwards.
    const QList<int> tree = descendantsOf(rootPid);
    QCOMPARE(tree.size(), 14);

    // A bystander of the same program outside the tree survives.
    QProcess bystander;
    // Runs the same helper binary, so only parentage separates it from the tree.
    QVERIFY(startHelper(bystander, {"sleep", "30"}));

    QVERIFY(proc::killTree(rootPid));
    QVERIFY(!proc::isRunning(rootPid));
    for (int pid : tree)
        QVERIFY2(!proc::isRunning(pid), qPrintable(QString::number(pid)));
    QVERIFY(proc::isRunning(int(bystander.processId())));
    QVERIFY(root.waitForFinished(5000));
    bystander.kill();
    bystander.waitForFinished(5000);
}

// The tree keeps forking while it is being ended; nothing may slip away.
void TestProcess::killTreeWhileItForks()
{
    // A path of its own, so pidsOf finds every descendant by executable, even one forked after any
    // snapshot.
    const QString exe = copyHelper(_dir.path() + "/forker", "forker");
    QVERIFY(!exe.isEmpty());
    QProcess root;
    root.setProgram(exe);
    root.setArguments({"forker", "400"});
    root.start();
    // The first output shows the root is up; the short wait lets it begin forking before the kill.
    QVERIFY(root.waitForReadyRead(5000));
    QTest::qWait(100);
    QVERIFY(proc::killTree(int(root.processId())));
    // Any process still running from this copy would be one that escaped.
    QCOMPARE(pidsOf(exe), QList<int>());
    QVERIFY(root.waitForFinished(5000));
}

void TestProcess::killImageByName()
{
    // A name of this run's own: image kills are machine-wide, and other test
    // programs (real launchers among them) may be running beside this one.
    const QString name = QString("vzimage%1").arg(QCoreApplication::applicationPid());
    // ours and unrelated share a directory; elsewhere differs from ours by directory and case
    // only, unrelated by one trailing character.
    const QString ours = copyHelper(_dir.path() + "/install", name);
    const QString elsewhere = copyHelper(_dir.path() + "/other", name.toUpper());
    const QString unrelated = copyHelper(_dir.path() + "/install", name + "x");
    QVERIFY(!ours.isEmpty() && !elsewhere.isEmpty() && !unrelated.isEmpty());
    QVERIFY(proc::startDetached(ours.toStdString(), {"tree", "1"}));
    QVERIFY(proc::startDetached(elsewhere.toStdString(), {"sleep", "30"}));
    QVERIFY(proc::startDetached(unrelated.toStdString(), {"sleep", "30"}));
    // Polled, because detached starts return before the processes appear in the listing.
    QTRY_COMPARE(pidsOf(ours).size(), 3); // root and two children
    QTRY_COMPARE(pidsOf(elsewhere).size(), 1);
    QTRY_COMPARE(pidsOf(unrelated).size(), 1);

    // The Windows name matches regardless of case and suffix.
    const QString windowsName = name.left(1).toUpper() + name.mid(1) + ".exe";
    QCOMPARE(proc::killImage(windowsName.toStdString()), 4); // the tree's children bear the name too
    QCOMPARE(pidsOf(ours), QList<int>());
    QCOMPARE(pidsOf(elsewhere), QList<int>());
    QCOMPARE(pidsOf(unrelated).size(), 1);
    // Everything bearing the name is gone, so a second kill finds nothing.
    QCOMPARE(proc::killImage((name + ".exe").toStdString()), 0);
    QCOMPARE(proc::killImage(""), 0);
    // The trailing x must match exactly, ending only unrelated.
    QCOMPARE(proc::killImage((name + "x").toStdString()), 1);
    QCOMPARE(pidsOf(unrelated), QList<int>());
}

void TestProcess::startDetached()
{
    // A unique path, so pidsOf finds just this one detached process.
    const QString exe = copyHelper(_dir.path() + "/detached", "update");
    QVERIFY(!exe.isEmpty());
    const QString work = _dir.path() + "/work";
    QVERIFY(QDir().mkpath(work));

    // A detached program must not keep the caller's named mutexes alive.
    auto mutex = platform::NamedMutex::create("held by the caller");
    QVERIFY(mutex);
    QVERIFY(proc::startDetached(exe.toStdString(), {"sleep", "30"}, work.toStdString()));
    QTRY_COMPARE(pidsOf(exe).size(), 1);
    const int pid = pidsOf(exe).constFirst();
    mutex->close();
    QVERIFY(!platform::NamedMutex::exists("held by the caller"));

    // Detached: not our child, and in the working directory it was given.
    const auto all = proc::list();
    auto it = std::find_if(all.begin(), all.end(), [pid](const auto &p) { return p.pid == pid; });
    QVERIFY(it != all.end());
    QVERIFY(it->parentPid != proc::currentPid());
    // /proc/<pid>/cwd links to the process's working directory; canonical paths let symlinked
    // temporary directories compare equal.
    QCOMPARE(QFileInfo(QString("/proc/%1/cwd").arg(pid)).canonicalFilePath(), QFileInfo(work).canonicalFilePath());
    QVERIFY(proc::killTree(pid));

    // Failing starts: a missing absolute path, a bare name that is not found, and a working
    // directory that does not exist.
    QVERIFY(!proc::startDetached("/nonexistent/update", {}));
    QVERIFY(!proc::startDetached("vireozkit-no-such-program", {}));
    QVERIFY(!proc::startDetached(exe.toStdString(), {"sleep", "1"}, (work + "/missing").toStdString()));
}

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
