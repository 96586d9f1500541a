// The update helper run as the real program from a temporary installation:
// a copy of it, a stand-in launcher and a "downloadCache" tree.
#include "testfiles.h"
#include <platform/namedmutex.h>
#include <platform/system.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TstUpdate : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void withoutUpdateNothingHappens_data();
    void withoutUpdateNothingHappens();
    void heldLockTouchesNothing();
    void uncreatableLockTouchesNothing();
    void endsOnlyProcessesOfTheInstallation();
    void quittingLauncherIsGivenTime();
    void replacesTheInstallation();
    void failureRollsBackEverything_data();
    void failureRollsBackEverything();
    void emptyOrMissingCache_data();
    void emptyOrMissingCache();

private:
    QString installed(const QString &relative) const { return _install + "/" + relative; }
    QString cached(const QString &relative) const { return _install + "/downloadCache/" + relative; }
    QString marker() const { return installed("restarted"); }
    void verifyRestarted();
    // Runs the helper with the launcher's log folder handed down (unless
    // `env` says otherwise).
    int runUpdate(const QStringList &args, QString *log = nullptr, QProcessEnvironment env = {});
    QString logFolder() const { return _root->path() + "/logs"; }
    QString outcomeLines(const QString &folder) const;
    QProcess *startSleeper(const QString &dir, const QString &name);
    QStringList backups() const;

    std::unique_ptr<QTemporaryDir> _root;
    QString _install;
    QList<QProcess *> _sleepers;
};

namespace {

QByteArray readOrMissing(const QString &path)
{
    return readFile(path, "<missing>");
}

bool copyProgram(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(from) | QFileDevice::ExeOwner);
}

} // namespace

void TstUpdate::init()
{
    _root = std::make_unique<QTemporaryDir>();
    QVERIFY(_root->isValid());
    QVERIFY(QDir(_root->path()).mkdir("install"));
    // The helper knows its directory in resolved form; the lock name follows it.
    _install = QFileInfo(_root->path() + "/install").canonicalFilePath();
    QVERIFY(copyProgram(VZ_UPDATE_PROGRAM, installed("update")));
    QVERIFY(copyProgram(VZ_LAUNCHER_STANDIN, installed("launcher")));
}

void TstUpdate::cleanup()
{
    for (QProcess *sleeper : std::as_const(_sleepers)) {
        sleeper->kill();
        sleeper->waitForFinished(5000);
        delete sleeper;
    }
    _sleepers.clear();
    _root.reset();
}

int TstUpdate::runUpdate(const QStringList &args, QString *log, QProcessEnvironment env)
{
    if (env.isEmpty()) {
        env = QProcessEnvironment::systemEnvironment();
        env.insert("VIREOZKIT_LOG_DIR", logFolder());
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(installed("update"), args);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1000;
    }
    if (log)
        *log = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2000;
}

QString TstUpdate::outcomeLines(const QString &folder) const
{
    QFile file(folder + "/update.log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QProcess *TstUpdate::startSleeper(const QString &dir, const QString &name)
{
    const QString program = dir + "/" + name;
    if (!QFileInfo::exists(program) && !copyProgram(VZ_LAUNCHER_STANDIN, program))
        return nullptr;
    auto *process = new QProcess;
    _sleepers << process;
    process->start(program, {"--sleep"});
    return process->waitForStarted(5000) ? process : nullptr;
}

QStringList TstUpdate::backups() const
{
    QStringList found;
    QDirIterator it(_install, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(".bak"))
            found << path;
    }
    return found;
}

// The installation's launcher was started without arguments, after the helper
// had let go of the update lock (a launcher that sees the lock refuses to run).
void TstUpdate::verifyRestarted()
{
    if (!platform::hasInstallationRights(_install.toStdString()))
        QSKIP("a helper without rights to the installation starts the launcher through the elevation prompt");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker()), 5000);
    QCOMPARE(readOrMissing(marker()), QByteArray("lock free args 0"));
}

void TstUpdate::withoutUpdateNothingHappens_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("restart only") << QStringList{"--restart"};
    QTest::newRow("other case") << QStringList{"--UPDATE", "--restart"};
    QTest::newRow("not the whole argument") << QStringList{"--update=1", "-update", "--restart"};
}

void TstUpdate::withoutUpdateNothingHappens()
{
    QFETCH(QStringList, args);
    QVERIFY(writeFile(installed("a.dll"), "old"));
    QVERIFY(writeFile(cached("a.dll"), "new"));

    QCOMPARE(runUpdate(args), 0);
    QCOMPARE(readOrMissing(installed("a.dll")), QByteArray("old"));
    QCOMPARE(readOrMissing(cached("a.dll")), QByteArray("new"));
    // A launcher started detached would have written its marker by now.
    QTest::qWait(300);
    QVERIFY(!QFileInfo::exists(marker()));
}

void TstUpdate::heldLockTouchesNothing()
{
    QVERIFY(writeFile(installed("a.dll"), "old"));
    QVERIFY(writeFile(cached("a.dll"), "new"));
    QProcess *launcher = startSleeper(_install, "launcher");
    QVERIFY(launcher);

    bool existed = true;
    auto otherHelper = platform::NamedMutex::create(_install.toStdString(), &existed);
    QVERIFY(otherHelper);
    QVERIFY(!existed);
    QCOMPARE(runUpdate({"--update", "--restart"}), 255);
    QCOMPARE(readOrMissing(installed("a.dll")), QByteArray("old"));
    QCOMPARE(readOrMissing(cached("a.dll")), QByteArray("new"));
    QCOMPARE(launcher->state(), QProcess::Running);
    QTest::qWait(300);
    QVERIFY(!QFileInfo::exists(marker()));

    // Once the other holder is gone the same run goes through, and the
    // helper's own lock is released when it ends.
    otherHelper.reset();
    QCOMPARE(runUpdate({"--update"}), 0);
    QCOMPARE(readOrMissing(installed("a.dll")), QByteArray("new"));
    QVERIFY(launcher->waitForFinished(5000));
    QVERIFY(!platform::NamedMutex::exists(_install.toStdString()));
}

void TstUpdate::uncreatableLockTouchesNothing()
{
    QVERIFY(writeFile(installed("a.dll"), "old"));
    QVERIFY(writeFile(cached("a.dll"), "new"));
    // Lock files live under TMPDIR; one that does not exist stops even root.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", _root->path() + "/no such directory");

    QString log;
    QCOMPARE(runUpdate({"--update", "--restart"}, &log, env), 255);
    QVERIFY2(log.contains("the update lock cannot be created"), qPrintable(log));
    QCOMPARE(readOrMissing(installed("a.dll")), QByteArray("old"));
    QCOMPARE(readOrMissing(cached("a.dll")), QByteArray("new"));
    QTest::qWait(300);
    QVERIFY(!QFileInfo::exists(marker()));
}

void TstUpdate::endsOnlyProcessesOfTheInstallation()
{
    const QString elsewhere = _root->path() + "/elsewhere";
    QProcess *foreignLauncher = startSleeper(elsewhere, "launcher");
    QProcess *webEngine = startSleeper(_install, "QtWebEngineProcess");
    QVERIFY(foreignLauncher && webEngine);
    QStringList expected{QString("start kill, pid: %1 exe: \"QtWebEngineProcess\"").arg(webEngine->processId())};
    // More processes of the installation than there are program names.
    QList<QProcess *> launchers;
    for (int i = 0; i < 3; ++i) {
        QProcess *launcher = startSleeper(_install, "launcher");
        QVERIFY(launcher);
        launchers << launcher;
        expected << QString("start kill, pid: %1 exe: \"launcher\"").arg(launcher->processId());
    }

    QString log;
    QCOMPARE(runUpdate({"--update"}, &log), 0);
    for (QProcess *process : std::as_const(launchers) + QList<QProcess *>{webEngine})
        QVERIFY(process->waitForFinished(5000));
    QCOMPARE(foreignLauncher->state(), QProcess::Running);
    for (const QString &line : std::as_const(expected))
        QVERIFY2(log.contains(line), qPrintable(log));
    QCOMPARE(log.count("start kill"), 4);
}

// A launcher that is still quitting when the helper starts gets its half
// second to end on its own and is not ended by force.
void TstUpdate::quittingLauncherIsGivenTime()
{
    QProcess launcher;
    launcher.start(installed("launcher"), {"--quit-after", "150"});
    QVERIFY(launcher.waitForStarted(5000));
    QString log;
    QCOMPARE(runUpdate({"--update"}, &log), 0);
    QVERIFY2(!log.contains("start kill"), qPrintable(log));
    QVERIFY(launcher.waitForFinished(5000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
}

void TstUpdate::replacesTheInstallation()
{
    QVERIFY(writeFile(installed("a.dll"), "old a"));
    QVERIFY(writeFile(installed("a.dll.bak"), "stale backup"));
    QVERIFY(writeFile(installed("exresource.rcc"), "installed rcc"));
    QVERIFY(writeFile(cached("a.dll"), "new a"));
    QVERIFY(writeFile(cached("sub/dir/b.dll"), "new b"));
    QVERIFY(writeFile(cached("update"), "new helper"));
    QVERIFY(writeFile(cached("exresource.rcc"), "cached rcc"));
    QVERIFY(writeFile(cached("sub/exresource.rcc"), "cached rcc"));
    QVERIFY(writeFile(cached(".hidden"), "hidden"));
    QVERIFY(writeFile(cached(".hiddendir/c.dll"), "hidden"));

    QString log;
    QCOMPARE(runUpdate({"--update"}, &log), 0);
    QVERIFY2(log.contains("replaceLauncherFiles successful."), qPrintable(log));
    QVERIFY(!log.contains("failed"));
    QCOMPARE(readOrMissing(installed("a.dll")), QByteArray("new a"));
    QCOMPARE(readOrMissing(installed("sub/dir/b.dll")), QByteArray("new b"));
    // The running helper's own file is replaced as well.
    QCOMPARE(readOrMissing(installed("update")), QByteArray("new helper"));
    QCOMPARE(readOrMissing(installed("exresource.rcc")), QByteArray("installed rcc"));
    QVERIFY(!QFileInfo::exists(installed("sub/exresource.rcc")));
    QVERIFY(!QFileInfo::exists(installed(".hidden")));
    QVERIFY(!QFileInfo::exists(installed(".hiddendir")));
    QCOMPARE(backups(), QStringList());
    QVERIFY(!QFileInfo::exists(cached("")));
    QVERIFY(!QFileInfo::exists(installed(".update-journal")));
    const QString outcome = outcomeLines(logFolder());
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d update\\[\\d+\\] installed\n$")
                 .match(outcome)
                 .hasMatch(),
             qPrintable(outcome));
}

// Five cached files a..e; the third cannot be installed. Before the failure
// "a.dll" replaced an installed file and "b.dll" was new; "d.dll" and "e.dll"
// (installed and new) are never reached.
void TstUpdate::failureRollsBackEverything_data()
{
    QTest::addColumn<QString>("third");
    QTest::addColumn<QString>("blocker");

    // A backup left over that cannot be deleted: the installed file cannot be
    // backed up and must not be replaced.
    QTest::newRow("backup blocked") << "c.dll"
                                    << "c.dll.bak/keep";
    // A file stands where the new file's directory belongs.
    QTest::newRow("directory blocked") << "c/x.dll"
                                       << "c";
}

void TstUpdate::failureRollsBackEverything()
{
    QFETCH(QString, third);
    QFETCH(QString, blocker);
    QVERIFY(writeFile(installed("a.dll"), "old a"));
    QVERIFY(writeFile(installed("c.dll"), "old c"));
    QVERIFY(writeFile(installed("d.dll"), "old d"));
    QVERIFY(writeFile(installed(blocker), "blocker"));
    for (const QString &name : {QString("a.dll"), QString("b.dll"), third, QString("d.dll"), QString("e.dll")})
        QVERIFY(writeFile(cached(name), "new " + name.toUtf8()));

    // A rollback is no success: the exit code and the outcome line say so.
    QString log;
    QCOMPARE(runUpdate({"--update", "--restart"}, &log), 1);
    const QString outcome = outcomeLines(logFolder());
    QVERIFY2(outcome.contains(" rolled back: " + third + " could not be"), qPrintable(outcome));
    QVERIFY2(log.contains("Moved failed:") && log.contains(third) && log.contains("replaceLauncherFiles failed."),
             qPrintable(log));
    QVERIFY(!log.contains("successful"));

    QCOMPARE(readOrMissing(installed("a.dll")), QByteArray("old a"));
    QVERIFY(!QFileInfo::exists(installed("b.dll")));
    QCOMPARE(readOrMissing(installed("c.dll")), QByteArray("old c"));
    QCOMPARE(readOrMissing(installed(blocker)), QByteArray("blocker"));
    QCOMPARE(readOrMissing(installed("d.dll")), QByteArray("old d"));
    QVERIFY(!QFileInfo::exists(installed("e.dll")));
    QVERIFY(!QFileInfo::exists(installed("c/x.dll")));
    QVERIFY(!QFileInfo::exists(installed("a.dll.bak")));
    QVERIFY(!QFileInfo::exists(installed(".update-journal")));
    QVERIFY(!QFileInfo::exists(cached("")));

    // The launcher is restarted after a rollback too.
    verifyRestarted();
}

void TstUpdate::emptyOrMissingCache_data()
{
    QTest::addColumn<QStringList>("cache");
    QTest::newRow("missing") << QStringList();
    QTest::newRow("empty") << QStringList{"sub/"};
    QTest::newRow("nothing to install") << QStringList{".hidden", "exresource.rcc"};
}

void TstUpdate::emptyOrMissingCache()
{
    QFETCH(QStringList, cache);
    QVERIFY(writeFile(installed("a.dll"), "old"));
    for (const QString &entry : cache) {
        if (entry.endsWith('/'))
            QVERIFY(QDir().mkpath(cached(entry)));
        else
            QVERIFY(writeFile(cached(entry), "cached"));
    }

    // Started by hand, without the launcher's log folder: the outcome goes
    // to the installation directory.
    QString log;
    QCOMPARE(runUpdate({"--update", "--restart"}, &log, QProcessEnvironment::systemEnvironment()), 0);
    QVERIFY2(log.contains("No running game found to close.") && log.contains("replaceLauncherFiles successful."),
             qPrintable(log));
    QVERIFY(outcomeLines(_install).contains(" installed: nothing to install\n"));
    QCOMPARE(readOrMissing(installed("a.dll")), QByteArray("old"));
    QVERIFY(!QFileInfo::exists(installed("exresource.rcc")));
    QVERIFY(!QFileInfo::exists(cached("")));
    verifyRestarted();
}

QTEST_GUILESS_MAIN(TstUpdate)
#include "tst_update.moc"
