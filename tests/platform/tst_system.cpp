/*
 * Tests the platform system functions. They cover program name mapping, disk space, memory
 * figures, elevated relaunch through pkexec, whether installing needs elevation, which registry
 * root a process picks, ownership of entries written while elevated, and the hidden attribute.
 * Tests that need a second account go through otheruser and skip with its reason when it is
 * unavailable. runHelper copies the platform helper once into a directory that account can reach.
 * It then runs the helper, as root or as that user, with an environment built only from the given
 * entries plus PATH, and the tests parse its standard output.
 */
#include "otheruser.h"

#include <platform/registry.h>
#include <platform/system.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class TestSystem : public QObject
{
    Q_OBJECT

private slots:
    void programNames_data();
    void programNames();
    void diskSpaceOfTempDir();
    void memoryFigures();
    void relaunchElevated();
    void installationRights_data();
    void installationRights();
    void registryRootFollowsTheInvokingUser_data();
    void registryRootFollowsTheInvokingUser();
    void rootHandsRegistryEntriesToTheUser();
    void hiddenAttribute();

private:
    // Runs the platform helper, as root or as the other user, in `env`
    // (nothing inherited); false when it did not run to a clean end.
    bool runHelper(bool asUser, const QStringList &args, const QStringList &env, QByteArray *output = nullptr);
    // A directory below the test home that the other user can reach.
    QString reachableDir(const QString &name);
    QString _helper;
};

// Known names come back in their usual case, even from QTWEBENGINEPROCESS.EXE. An unknown name
// keeps its own case, less a suffix in any case. Directories stay, and a bare .exe or an empty
// name is left as it is.
void TestSystem::programNames_data()
{
    QTest::addColumn<QString>("windows");
    QTest::addColumn<QString>("local");
    QTest::newRow("launcher") << "launcher.exe"
                              << "launcher";
    QTest::newRow("update") << "update.exe"
                            << "update";
    QTest::newRow("7za") << "7za.exe"
                         << "7za";
    QTest::newRow("web engine") << "QtWebEngineProcess.exe"
                                << "QtWebEngineProcess";
    QTest::newRow("case") << "QTWEBENGINEPROCESS.EXE"
                          << "QtWebEngineProcess";
    QTest::newRow("with directory") << "/opt/vireozkit/update.exe"
                                    << "/opt/vireozkit/update";
    QTest::newRow("unknown") << "setup.Exe"
                             << "setup";
    QTest::newRow("no suffix") << "launcher"
                               << "launcher";
    QTest::newRow("suffix only") << ".exe"
                                 << ".exe";
    QTest::newRow("empty") << ""
                           << "";
}

void TestSystem::programNames()
{
    QFETCH(QString, windows);
    QFETCH(QString, local);
    QCOMPARE(QString::fromStdString(platform::programName(windows.toStdString())), local);
}

void TestSystem::diskSpaceOfTempDir()
{
    const QString tmp = QDir::tempPath();
    const platform::DiskSpace space = platform::diskSpace(tmp.toStdString());
    QVERIFY(space.ok);
    // The total must agree with Qt's own figure for the same volume.
    QCOMPARE(qint64(space.totalBytes), QStorageInfo(tmp).bytesTotal());
    QVERIFY(space.availableBytes > 0 && space.availableBytes <= space.totalBytes);

    // A directory still to be created is measured on its nearest existing parent.
    const platform::DiskSpace planned = platform::diskSpace((tmp + "/not/yet/there/").toStdString());
    QVERIFY(planned.ok);
    QCOMPARE(planned.totalBytes, space.totalBytes);

    // An empty path has nothing to measure.
    QVERIFY(!platform::diskSpace("").ok);
}

void TestSystem::memoryFigures()
{
    const std::uint64_t total = platform::totalPhysicalMemory();
    const std::uint64_t own = platform::processWorkingSet();
    QVERIFY(total > 0);
    // The working set must be positive and below physical memory.
    QVERIFY(own > 0 && own < total);
}

// pkexec cannot ask anybody here; a stand-in on PATH records how it was called.
void TestSystem::relaunchElevated()
{
    // Elevated here means an effective uid of 0.
    QCOMPARE(platform::isProcessElevated(), geteuid() == 0);

    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString record = bin.path() + "/args";
    QFile script(bin.path() + "/pkexec");
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes its arguments one per line to args.part and then renames it, so the
    // polling below never reads a half-written file.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.toUtf8() + ".part\"\nmv \"" + record.toUtf8() +
                 ".part\" \"" + record.toUtf8() + "\"\n");
    script.close();
    // Owner read and execute only; nothing writes the script after this.
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);

    const QByteArray savedPath = qgetenv("PATH");
    // Prepended, so this script is found before any other pkexec.
    qputenv("PATH", bin.path().toUtf8() + ":" + savedPath);
    const bool started = platform::relaunchElevated("/opt/vireozkit/launcher", {"--flag", "two words"});
    // A PATH holding one missing directory leaves no pkexec to find.
    qputenv("PATH", bin.path().toUtf8() + "/none");
    const bool withoutPkexec = platform::relaunchElevated("/opt/vireozkit/launcher", {});
    // Restored before any check, so a failing check cannot leave PATH changed for later tests.
    qputenv("PATH", savedPath);

    QVERIFY(started);
    QVERIFY(!withoutPkexec);
    // Polled, since the relaunch may return before the script has run.
    QTRY_VERIFY(QFile::exists(record));
    QFile args(record);
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 4);
    // pkexec is asked to run env, which receives variable assignments before the program. The last
    // three lines are the program and its two arguments, the second kept whole despite its space.
    QVERIFY(lines.first().endsWith("/env"));
    QCOMPARE(lines.mid(lines.size() - 3), QStringList({"/opt/vireozkit/launcher", "--flag", "two words"}));
    // The elevated copy must find the same mutexes and registry.
    QVERIFY(lines.contains("TMPDIR=" + qEnvironmentVariable("TMPDIR")));
    QVERIFY(lines.contains("VIREOZKIT_REGISTRY_ROOT=" + qEnvironmentVariable("VIREOZKIT_REGISTRY_ROOT")));
}

QString TestSystem::reachableDir(const QString &name)
{
    // Below the temp path under users; empty when the directory cannot be made or
    // otheruser::openPathTo fails for a path inside it.
    const QString dir = QDir::tempPath() + "/users/" + name;
    if (!QDir().mkpath(dir) || !otheruser::openPathTo(dir + "/x"))
        return QString();
    return dir;
}

bool TestSystem::runHelper(bool asUser, const QStringList &args, const QStringList &env, QByteArray *output)
{
    // Copied on the first call only; later calls reuse _helper.
    if (_helper.isEmpty()) {
        // A copy the other user may run, wherever the build lives.
        const QString bin = reachableDir("bin");
        _helper = bin + "/platformhelper";
        if (bin.isEmpty() || !QFile::copy(VZ_PLATFORM_HELPER, _helper))
            return false;
    }
    QProcess helper;
    // Starts empty, so the helper sees only the given entries; each is split at its first '=', so
    // A=b=c sets A to b=c.
    QProcessEnvironment environment;
    for (const QString &entry : env)
        environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
    // PATH is the only value passed through from this process.
    environment.insert("PATH", qEnvironmentVariable("PATH"));
    helper.setProcessEnvironment(environment);
    if (asUser)
        helper.start(otheruser::program(), otheruser::arguments(otheruser::kUid, _helper, args));
    else
        helper.start(_helper, args);
    // It must finish within ten seconds, exit normally and return code 0. Otherwise its standard
    // error is logged, false is returned and output is left untouched.
    if (!helper.waitForFinished(10000) || helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0) {
        qWarning() << "helper" << args << "failed:" << helper.readAllStandardError();
        return false;
    }
    if (output)
        *output = helper.readAllStandardOutput();
    return true;
}

// What decides whether the program must ask for elevation: writing its
// installation directory and its registry root, as the user it runs as.
void TestSystem::installationRights_data()
{
    QTest::addColumn<bool>("asUser");
    QTest::addColumn<QString>("installOwner"); // "user", "root" or "missing" (below a user's directory)
    QTest::addColumn<QString>("registryOwner");
    QTest::addColumn<bool>("rights");
    QTest::newRow("user owns both") << true << "user"
                                    << "user" << true;
    QTest::newRow("installation still to be made") << true << "missing"
                                                   << "user" << true;
    QTest::newRow("root's installation") << true << "root"
                                         << "user" << false;
    QTest::newRow("root's registry") << true << "user"
                                     << "root" << false;
    // Root may write whatever it finds, so both root-owned places still give rights 1.
    QTest::newRow("root, whoever owns them") << false << "root"
                                             << "root" << true;
}

void TestSystem::installationRights()
{
    QFETCH(bool, asUser);
    QFETCH(QString, installOwner);
    QFETCH(QString, registryOwner);
    QFETCH(bool, rights);
    const QString reason = otheruser::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));

    const QString base = reachableDir(QTest::currentDataTag());
    QVERIFY(!base.isEmpty());
    const auto prepare = [&](const QString &owner, const QString &dir) {
        // For missing, only base/mine is made and given to the user; the installation path below
        // it stays absent.
        if (owner == "missing")
            return otheruser::makeOwnedDirectory(base + "/mine", otheruser::kUid);
        if (owner == "user")
            return otheruser::makeOwnedDirectory(dir, otheruser::kUid);
        // Otherwise the directory is root's, with read and execute for everyone and no write bit
        // at all.
        return QDir().mkpath(dir) &&
               QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther |
                                              QFile::ReadGroup | QFile::ExeGroup);
    };
    // For missing, the installation lies two levels below the user's nearest existing directory.
    const QString install = installOwner == "missing" ? base + "/mine/app/bin" : base + "/app";
    QVERIFY(prepare(installOwner, install));
    QVERIFY(prepare(registryOwner, base + "/registry"));

    QByteArray output;
    // The registry root sits one level below the prepared directory, so the answer hinges on
    // creating it there.
    QVERIFY(runHelper(asUser, {"rights", install}, {"VIREOZKIT_REGISTRY_ROOT=" + base + "/registry/root"}, &output));
    // The helper's first output line is rights 1 or rights 0.
    QVERIFY2(output.startsWith(rights ? "rights 1\n" : "rights 0\n"), output.constData());
}

void TestSystem::registryRootFollowsTheInvokingUser_data()
{
    QTest::addColumn<bool>("asUser");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("invoking");
    // root is the registry root the helper must report, and invoking the uid it must report as the
    // invoking user.
    const QString user = QString::number(otheruser::kUid);
    const QString machine = "/var/lib/vireozkit/registry";
    QTest::newRow("root") << false << QStringList{"HOME=/root", "XDG_DATA_HOME=/root/data"} << machine << "0";
    // Trailing slashes of the override are dropped: /srv/reg// becomes /srv/reg.
    QTest::newRow("override") << false << QStringList{"VIREOZKIT_REGISTRY_ROOT=/srv/reg//"} << "/srv/reg"
                              << "0";
    QTest::newRow("user's data home") << true << QStringList{"HOME=/h", "XDG_DATA_HOME=/d/"} << "/d/vireozkit/registry"
                                      << user;
    // A relative XDG_DATA_HOME is ignored in favour of HOME/.local/share.
    QTest::newRow("user's home") << true << QStringList{"HOME=/h", "XDG_DATA_HOME=relative"}
                                 << "/h/.local/share/vireozkit/registry" << user;
    // An unprivileged user's PKEXEC_UID and SUDO_UID do not move it to root's registry or
    // identity.
    QTest::newRow("user cannot claim another")
        << true << QStringList{"HOME=/h", "PKEXEC_UID=0", "SUDO_UID=0"} << "/h/.local/share/vireozkit/registry" << user;
    QTest::newRow("elevated through pkexec")
        << false << QStringList{"HOME=/h", "XDG_DATA_HOME=/d", "PKEXEC_UID=" + user} << "/d/vireozkit/registry" << user;
    // 12x does not parse, so the process stays root with the machine registry.
    QTest::newRow("malformed PKEXEC_UID")
        << false << QStringList{"XDG_DATA_HOME=/d", "PKEXEC_UID=12x"} << machine << "0";
    // sudo may leave root's HOME: the user's home comes from the passwd entry.
    if (const passwd *nobody = getpwuid(65534))
        QTest::newRow("elevated through sudo")
            << false << QStringList{"HOME=/root", "SUDO_UID=65534"}
            << QString::fromLocal8Bit(nobody->pw_dir) + "/.local/share/vireozkit/registry"
            << "65534";
}

void TestSystem::registryRootFollowsTheInvokingUser()
{
    QFETCH(bool, asUser);
    QFETCH(QStringList, env);
    QFETCH(QString, root);
    QFETCH(QString, invoking);
    const QString reason = otheruser::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    QByteArray output;
    // The path argument plays no part here; only the second and third output lines, root and
    // invoking, are compared.
    QVERIFY(runHelper(asUser, {"rights", "/"}, env, &output));
    const QList<QByteArray> lines = output.split('\n');
    QVERIFY2(lines.size() >= 3, output.constData());
    QCOMPARE(QString::fromUtf8(lines.at(1)), "root " + root);
    QCOMPARE(QString::fromUtf8(lines.at(2)), "invoking " + invoking);
}

// An elevated copy writes into the user's registry: what it makes there stays
// the user's, so the user's unelevated start can still replace the values.
void TestSystem::rootHandsRegistryEntriesToTheUser()
{
    const QString reason = otheruser::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    // Reachable by the other user; only its data directory, which XDG_DATA_HOME points to, is
    // owned by that user.
    const QString home = reachableDir("registry-owner");
    QVERIFY(otheruser::makeOwnedDirectory(home + "/data", otheruser::kUid));
    const QStringList env{"XDG_DATA_HOME=" + home + "/data"};
    const QString key = "HKEY_LOCAL_MACHINE\\Software\\VireoZkit";
    // Runs as root with PKEXEC_UID naming the user, as an elevated copy would, writing DOID into
    // the user's registry.
    QVERIFY(runHelper(false, {"registry", key, "DOID", "r", "1"},
                      env + QStringList{"PKEXEC_UID=" + QString::number(otheruser::kUid)}));

    const QString root = home + "/data/vireozkit/registry";
    // Every level the elevated run created, from vireozkit down to the @doid value file, must
    // belong to the user; lstat checks each entry itself and never a link target.
    for (const QString &path : {home + "/data/vireozkit", root, root + "/hkey_local_machine/software/vireozkit",
                                root + "/hkey_local_machine/software/vireozkit/@doid"}) {
        struct stat st;
        QVERIFY2(::lstat(QFile::encodeName(path).constData(), &st) == 0, qPrintable(path));
        QVERIFY2(st.st_uid == otheruser::kUid, qPrintable(path));
    }
    // The user's unelevated run must then be able to replace what root wrote.
    QVERIFY(runHelper(true, {"registry", key, "DOID", "u", "1"}, env));
    QVERIFY(platform::registry::rootPath() != root.toStdString()); // the test's own registry is untouched
    QFile value(root + "/hkey_local_machine/software/vireozkit/@doid");
    QVERIFY(value.open(QIODevice::ReadOnly));
    // The file now ends with the user's letter u instead of root's r.
    QVERIFY(value.readAll().endsWith("uuu"));
}

void TestSystem::hiddenAttribute()
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/PackageName.db";
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // Hiding must succeed on an existing file.
    QVERIFY(platform::setFileHidden(file.toStdString(), true));
    QVERIFY(QFile::exists(file)); // the name stays, so readers still find it
    // A missing file cannot be hidden.
    QVERIFY(!platform::setFileHidden((dir.path() + "/missing").toStdString(), true));
}

QTEST_GUILESS_MAIN(TestSystem)
#include "tst_system.moc"
