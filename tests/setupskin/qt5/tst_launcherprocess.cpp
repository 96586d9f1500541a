// Ending the launcher of an installation: only a process that runs this
// installation's launcher executable is ended, whatever "data.db" says.

#include <launcherprocess.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const char kApp[] = "VireoZkit";

// A program that runs until it is ended, started from `path`.
std::unique_ptr<QProcess> startSleeper(const QString &path)
{
    // QFile::copy fails when the target already exists, so any earlier file at `path` is removed
    // first. For rows running from "install/launcher", this replaces the empty launcher file made
    // by the test.
    QFile::remove(path);
    // QFile::copy creates no folders, so the parent folder is made first.
    QDir().mkpath(QFileInfo(path).path());
    // The system sleep program is copied so that the running process's executable lives at `path`.
    // That location is the only thing that differs between the "install", "elsewhere" and "other"
    // rows.
    if (!QFile::copy(QStringLiteral("/bin/sleep"), path))
        return nullptr;
    auto process = std::make_unique<QProcess>();
    // An argument of 60 seconds keeps the program alive well past every wait in these tests. The
    // tests end it themselves.
    process->start(path, {QStringLiteral("60")});
    // Returns null when copying or starting fails, and every caller checks the result with
    // QVERIFY.
    if (!process->waitForStarted(5000))
        return nullptr;
    return process;
}

void writeIdFile(const QByteArray &content)
{
    // The path comes from the class under test for kApp, so the file lands exactly where that
    // class computes it.
    const QString path = LauncherProcess::processIdFilePath(QString::fromLatin1(kApp));
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Truncate makes a shorter id replace a longer earlier one completely, with no leftover
    // digits.
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
}

} // namespace

class TstLauncherProcess : public QObject
{
    Q_OBJECT

private slots:
    void onlyThisInstallationsLauncherIsEnded_data();
    void onlyThisInstallationsLauncherIsEnded();
    void everyLauncherOfTheInstallationIsEnded();
};

void TstLauncherProcess::onlyThisInstallationsLauncherIsEnded_data()
{
    QTest::addColumn<QString>("runningFrom"); // relative to the temporary folder
    QTest::addColumn<QString>("idFile");      // "$pid" stands for the running program's id
    QTest::addColumn<bool>("ended");
    QTest::newRow("the launcher of this installation") << "install/launcher"
                                                       << "$pid" << true;
    // Same file name, different folder: the test expects the match to go by the installation
    // folder, not by the name alone.
    QTest::newRow("a launcher installed elsewhere") << "elsewhere/launcher"
                                                    << "$pid" << false;
    // Right folder but another executable: the recorded id alone is not enough.
    QTest::newRow("another program under the recorded id") << "install/other"
                                                           << "$pid" << false;
    // With " $pid\n", surrounding blanks and a line end must still parse as the id.
    QTest::newRow("an id with spaces and a line end") << "install/launcher"
                                                      << " $pid\n"
                                                      << true;
    QTest::newRow("no number") << "install/launcher"
                               << "launcher" << false;
    QTest::newRow("an id that runs nothing") << "install/launcher"
                                             << "2147483646" << false;
    // Twenty nines exceed 18446744073709551615, the largest 64-bit value, so the number must be
    // refused rather than wrap to some other id.
    QTest::newRow("a huge number") << "install/launcher"
                                   << "99999999999999999999" << false;
    QTest::newRow("no file") << "install/launcher" << QString() << false;
}

void TstLauncherProcess::onlyThisInstallationsLauncherIsEnded()
{
    QFETCH(QString, runningFrom);
    QFETCH(QString, idFile);
    QFETCH(bool, ended);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The launcher file exists in the installation in every case.
    QVERIFY(QDir().mkpath(dir.filePath("install")));
    QFile launcher(dir.filePath("install/launcher"));
    QVERIFY(launcher.open(QIODevice::WriteOnly));
    // Only an empty file is created here. In rows that run from elsewhere it stays empty, so the
    // installation still holds a launcher while the process runs some other file.
    launcher.close();

    std::unique_ptr<QProcess> sleeper = startSleeper(dir.filePath(runningFrom));
    QVERIFY(sleeper);
    QFile::remove(LauncherProcess::processIdFilePath(QString::fromLatin1(kApp)));
    // "$pid" is replaced with the sleeper's real process id, and the result is written as Latin-1
    // bytes.
    if (!idFile.isNull())
        writeIdFile(QString(idFile).replace("$pid", QString::number(sleeper->processId())).toLatin1());

    // The executable name is given with ".exe" although the file here has no ending. The first row
    // expects true, so the match has to succeed anyway.
    QCOMPARE(LauncherProcess::endRecorded(QString::fromLatin1(kApp), dir.filePath("install"), "launcher.exe"), ended);
    if (ended) {
        QVERIFY(sleeper->waitForFinished(5000));
    } else {
        // For rows where nothing is ended, a 200 ms wait must time out. The sleeper is then killed
        // so it does not outlive the row.
        QVERIFY(!sleeper->waitForFinished(200));
        sleeper->kill();
        sleeper->waitForFinished();
    }
}

void TstLauncherProcess::everyLauncherOfTheInstallationIsEnded()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The first start goes through startSleeper, which copies the file into place.
    std::unique_ptr<QProcess> first = startSleeper(dir.filePath("install/launcher"));
    QVERIFY(first);
    // A second start of the same file, and a same-named program elsewhere.
    auto second = std::make_unique<QProcess>();
    // The second start runs the same file directly. Calling startSleeper again would remove and
    // recopy a file that is already running.
    second->start(dir.filePath("install/launcher"), {QStringLiteral("60")});
    QVERIFY(second->waitForStarted(5000));
    std::unique_ptr<QProcess> elsewhere = startSleeper(dir.filePath("elsewhere/launcher"));
    QVERIFY(elsewhere);

    // endAll returns how many processes it ended: 2 here, both starts of install/launcher, while
    // the same-named program elsewhere is left running.
    QCOMPARE(LauncherProcess::endAll(dir.filePath("install"), "launcher.exe"), 2);
    QVERIFY(first->waitForFinished(5000));
    QVERIFY(second->waitForFinished(5000));
    QVERIFY(!elsewhere->waitForFinished(200));
    elsewhere->kill();
    elsewhere->waitForFinished();
    // A folder that does not exist matches no process, so the count is 0.
    QCOMPARE(LauncherProcess::endAll(dir.filePath("missing"), "launcher.exe"), 0);
}

QTEST_GUILESS_MAIN(TstLauncherProcess)
#include "tst_launcherprocess.moc"
