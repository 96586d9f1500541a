// The update helper killed (SIGKILL) in the middle of a real swap of 1,500
// files, then the installation recovered by the next helper run or by the
// recovery the launcher runs at its start. Whatever the point of the kill, the
// installation must end wholly old or wholly new, with no file lost, no
// backup left and no journal or cache behind.
//
// strace stops the helper at its N-th call of a system call: renameat2 is a
// move of the swap or of its rollback, rename a write of the journal, unlink
// the deletion of a stale backup, of a backup or of the journal, rmdir the
// deletion of the cache.
#include "packageswap.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// Ten folders of 150 files; the first eight are installed, all ten come with
// the package: 1,200 files are replaced (two moves each), 300 are new.
constexpr int kFolders = 10;
constexpr int kInstalledFolders = 8;
constexpr int kFilesPerFolder = 150;
constexpr int kEntries = kFolders * kFilesPerFolder;
constexpr int kBackups = kInstalledFolders * kFilesPerFolder;
constexpr int kSwapMoves = 2 * kBackups + (kEntries - kBackups);
// With the blocker, the swap fails after the first six folders (1,800 moves)
// at its 1,801st move, and the rollback takes 1,800 moves more.
constexpr int kMovesBeforeBlock = 6 * kFilesPerFolder * 2;

// A tree as a map: "dir/" for a directory, a file's path to its contents.
using Tree = QMap<QString, QByteArray>;

QString folderName(int folder)
{
    return QString("s%1").arg(folder, 2, 10, QLatin1Char('0'));
}

QString fileName(int folder, int file)
{
    return folderName(folder) + QString("/f%1.dll").arg(file, 3, 10, QLatin1Char('0'));
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TstSwapCrash : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void killedHelperIsRecovered_data();
    void killedHelperIsRecovered();
    void failedRollbackIsRetried();
    void unwritableJournalMovesNothing();
    void damagedJournalTouchesNothing_data();
    void damagedJournalTouchesNothing();
    void journalKeepsAnyFileName();

private:
    // The installation before the update, and the package in its cache; with
    // `blocked`, a file stands where a folder of the package belongs, so the
    // swap fails half-way and rolls back.
    bool makeFixture(bool blocked);
    Tree snapshot() const;
    // Runs the helper, under strace with an injection such as
    // "rename:signal=SIGKILL:when=2" when one is given. Returns the exit
    // code, 128 + the signal when it was killed.
    int runHelper(const QString &inject = QString());
    QByteArray outcomeLines() const;
    // The differences between the installation and `expected`, one per line.
    QString differencesFrom(const Tree &expected) const;

    QString _strace;
    std::unique_ptr<QTemporaryDir> _root;
    QString _install;
    Tree _old;
    Tree _new;
};

void TstSwapCrash::initTestCase()
{
    _strace = QStandardPaths::findExecutable("strace");
    if (_strace.isEmpty())
        QSKIP("strace is not installed (tools/setup.sh installs it)");
}

void TstSwapCrash::init()
{
    _root = std::make_unique<QTemporaryDir>();
    QVERIFY(_root->isValid());
    _install = QFileInfo(_root->path()).canonicalFilePath() + "/install";
}

void TstSwapCrash::cleanup()
{
    _root.reset();
}

bool TstSwapCrash::makeFixture(bool blocked)
{
    const QString cache = _install + "/downloadCache";
    if (!QDir().mkpath(cache) || !QFile::copy(VZ_UPDATE_PROGRAM, _install + "/update") ||
        !QFile::setPermissions(_install + "/update", QFile::permissions(VZ_UPDATE_PROGRAM)))
        return false;
    _old = {{"keep.txt", "kept"}};
    for (int folder = 0; folder < kFolders; ++folder) {
        const QString dir = folderName(folder);
        if (!QDir(cache).mkdir(dir))
            return false;
        _new[dir + "/"] = QByteArray();
        if (folder < kInstalledFolders) {
            if (!QDir(_install).mkdir(dir))
                return false;
            _old[dir + "/"] = QByteArray();
        }
        for (int file = 0; file < kFilesPerFolder; ++file) {
            const QString path = fileName(folder, file);
            const QByteArray newContent = "new " + path.toUtf8();
            if (!writeFile(cache + "/" + path, newContent))
                return false;
            _new[path] = newContent;
            if (folder < kInstalledFolders) {
                const QByteArray oldContent = "old " + path.toUtf8();
                if (!writeFile(_install + "/" + path, oldContent))
                    return false;
                _old[path] = oldContent;
            }
        }
    }
    if (blocked) {
        _old["s05x"] = "blocker";
        if (!QDir(cache).mkdir("s05x") || !writeFile(cache + "/s05x/blocked.dll", "new") ||
            !writeFile(_install + "/s05x", "blocker"))
            return false;
    }
    // Not part of the package: stays as it is either way.
    _new["keep.txt"] = _old.value("keep.txt");
    return writeFile(_install + "/keep.txt", _old.value("keep.txt"));
}

// Everything in the installation but the helper itself, hidden entries and
// the cache included.
Tree TstSwapCrash::snapshot() const
{
    Tree tree;
    const QDir base(_install);
    QDirIterator it(_install, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString relative = base.relativeFilePath(info.filePath());
        if (relative == "update")
            continue;
        if (info.isDir() && !info.isSymLink()) {
            tree[relative + "/"] = QByteArray();
        } else {
            QFile file(info.filePath());
            tree[relative] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
    }
    return tree;
}

QByteArray TstSwapCrash::outcomeLines() const
{
    QFile file(_root->path() + "/logs/update.log");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TstSwapCrash::differencesFrom(const Tree &expected) const
{
    const Tree actual = snapshot();
    QStringList differences;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!actual.contains(it.key()))
            differences << "missing " + it.key();
        else if (actual.value(it.key()) != it.value())
            differences << "changed " + it.key();
    }
    for (auto it = actual.cbegin(); it != actual.cend(); ++it) {
        if (!expected.contains(it.key()))
            differences << "extra " + it.key();
    }
    return differences.mid(0, 10).join('\n');
}

int TstSwapCrash::runHelper(const QString &inject)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VIREOZKIT_LOG_DIR", _root->path() + "/logs");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    const QString helper = _install + "/update";
    if (inject.isEmpty()) {
        process.start(helper, {"--update"});
    } else {
        process.setStandardErrorFile(QProcess::nullDevice());
        const QString syscall = inject.section(':', 0, 0);
        process.start(_strace, {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall, "-e", "inject=" + inject,
                                helper, "--update"});
    }
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1000;
    }
    // strace ends itself with the signal that ended the helper; after a
    // crash the exit code is that signal.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + process.exitCode();
}

void TstSwapCrash::killedHelperIsRecovered_data()
{
    QTest::addColumn<bool>("blocked");    // the first run fails and rolls back
    QTest::addColumn<QString>("syscall"); // the first run is killed at this call
    QTest::addColumn<int>("when");
    QTest::addColumn<QString>("recovery"); // "helper", "failing helper" or "launcher"
    QTest::addColumn<bool>("expectNew");

    // Killed while moving files in: the next run finishes the swap.
    QTest::newRow("journal not yet written") << false << "rename" << 1 << "helper" << true;
    QTest::newRow("stale backups cleared") << false << "unlink" << 10 << "helper" << true;
    QTest::newRow("first backup") << false << "renameat2" << 1 << "helper" << true;
    QTest::newRow("half-way") << false << "renameat2" << kSwapMoves / 2 << "helper" << true;
    QTest::newRow("new files") << false << "renameat2" << 2 * kBackups + 7 << "helper" << true;
    QTest::newRow("last move") << false << "renameat2" << kSwapMoves << "helper" << true;
    QTest::newRow("journal says installed") << false << "rename" << 2 << "helper" << true;
    QTest::newRow("cache deleted") << false << "rmdir" << 3 << "helper" << true;
    QTest::newRow("journal deleted") << false << "unlink" << kEntries + kBackups + 1 << "helper" << true;
    // The next run cannot finish either (a folder blocks the last file): it
    // rolls everything back.
    QTest::newRow("second run fails") << false << "renameat2" << kSwapMoves / 2 + 1 << "failing helper" << false;
    // Killed while rolling back: the next run completes the rollback.
    QTest::newRow("rollback begins") << true << "rename" << 2 << "helper" << false;
    QTest::newRow("first move back") << true << "renameat2" << kMovesBeforeBlock + 2 << "helper" << false;
    QTest::newRow("last move back") << true << "renameat2" << 2 * kMovesBeforeBlock + 1 << "helper" << false;
    QTest::newRow("journal says rolled back") << true << "rename" << 3 << "helper" << false;
    // The launcher's start recovers the same way.
    QTest::newRow("launcher finishes") << false << "renameat2" << kSwapMoves / 3 << "launcher" << true;
    QTest::newRow("launcher rolls back") << true << "renameat2" << kMovesBeforeBlock + 300 << "launcher" << false;
}

void TstSwapCrash::killedHelperIsRecovered()
{
    QFETCH(bool, blocked);
    QFETCH(QString, syscall);
    QFETCH(int, when);
    QFETCH(QString, recovery);
    QFETCH(bool, expectNew);
    QVERIFY(makeFixture(blocked));

    QCOMPARE(runHelper(QString("%1:signal=SIGKILL:when=%2").arg(syscall).arg(when)), 128 + SIGKILL);
    const bool journalLeft = QFileInfo::exists(_install + "/.update-journal");
    QCOMPARE(journalLeft, !(syscall == "rename" && when == 1) && !(syscall == "unlink" && when <= kEntries));

    Tree expected = expectNew ? _new : _old;
    if (recovery == "launcher") {
        PackageSwap swap(_install);
        QCOMPARE(swap.recover(), expectNew ? PackageSwap::Outcome::Installed : PackageSwap::Outcome::RolledBack);
    } else {
        if (recovery == "failing helper") {
            // Where the package's last file belongs, a folder now stands.
            const QString obstacle = fileName(kFolders - 1, kFilesPerFolder - 1);
            QVERIFY(QDir(_install).mkpath(obstacle));
            expected[folderName(kFolders - 1) + "/"] = QByteArray();
            expected[obstacle + "/"] = QByteArray();
        }
        QCOMPARE(runHelper(), expectNew ? 0 : 1);
        const QByteArray lines = outcomeLines();
        QVERIFY2(lines.contains(expectNew ? " installed" : " rolled back"), lines.constData());
    }
    const QString differences = differencesFrom(expected);
    QVERIFY2(differences.isEmpty(), qPrintable(differences));
}

// A rollback that cannot move a file back keeps the journal, the backups and
// the cache, and says so; the next run completes it.
void TstSwapCrash::failedRollbackIsRetried()
{
    QVERIFY(makeFixture(true));
    QCOMPARE(runHelper(QString("renameat2:error=EIO:when=%1").arg(kMovesBeforeBlock + 10)), 2);
    QVERIFY(QFileInfo::exists(_install + "/.update-journal"));
    QVERIFY(QFileInfo::exists(_install + "/downloadCache"));
    QVERIFY2(outcomeLines().contains(" unfinished: "), outcomeLines().constData());

    QCOMPARE(runHelper(), 1);
    QVERIFY2(outcomeLines().contains(" rolled back: "), outcomeLines().constData());
    const QString differences = differencesFrom(_old);
    QVERIFY2(differences.isEmpty(), qPrintable(differences));
}

// Without its journal no file may move; the package stays for the next run.
void TstSwapCrash::unwritableJournalMovesNothing()
{
    QVERIFY(makeFixture(false));
    const Tree before = snapshot();
    QCOMPARE(runHelper("rename:error=ENOSPC:when=1"), 1);
    QVERIFY2(outcomeLines().contains(" rolled back: the swap journal cannot be written"), outcomeLines().constData());
    QCOMPARE(snapshot(), before);

    QCOMPARE(runHelper(), 0);
    const QString differences = differencesFrom(_new);
    QVERIFY2(differences.isEmpty(), qPrintable(differences));
}

void TstSwapCrash::damagedJournalTouchesNothing_data()
{
    QTest::addColumn<QByteArray>("journal");
    const QByteArray head = "VireoZkit update journal 1\nphase rolling-back\n";
    QTest::newRow("cut short") << head + "file 1 a.dll\n";
    QTest::newRow("other format") << QByteArray("VireoZkit update journal 2\nphase swapping\nfile 1 a.dll\nend\n");
    QTest::newRow("unknown phase") << QByteArray("VireoZkit update journal 1\nphase undoing\nfile 1 a.dll\nend\n");
    QTest::newRow("no phase") << QByteArray("VireoZkit update journal 1\nfile 1 a.dll\nend\n");
    QTest::newRow("parent folder") << head + "file 1 a.dll\nfile 1 ../outside.dll\nend\n";
    QTest::newRow("encoded parent") << head + "file 1 a.dll\nfile 1 sub%2F..%2F..%2Foutside.dll\nend\n";
    QTest::newRow("absolute") << head + "file 1 a.dll\nfile 1 /etc/outside.dll\nend\n";
    QTest::newRow("bad line") << head + "file 1 a.dll\nrm -rf\nend\n";
    QTest::newRow("empty") << QByteArray();
}

void TstSwapCrash::damagedJournalTouchesNothing()
{
    QFETCH(QByteArray, journal);
    QVERIFY(QDir().mkpath(_install + "/downloadCache"));
    QVERIFY(writeFile(_install + "/downloadCache/a.dll", "new"));
    QVERIFY(writeFile(_install + "/a.dll.bak", "old"));
    QVERIFY(writeFile(_root->path() + "/outside.dll.bak", "outside"));
    QVERIFY(writeFile(_install + "/.update-journal", journal));
    const Tree before = snapshot();

    PackageSwap swap(_install);
    QCOMPARE(swap.recover(), PackageSwap::Outcome::Unfinished);
    QVERIFY(!swap.detail().isEmpty());
    QCOMPARE(snapshot(), before);
    QVERIFY(QFileInfo::exists(_root->path() + "/outside.dll.bak"));
}

// Names are kept whatever they hold: blanks, "%", line breaks, non-ASCII.
void TstSwapCrash::journalKeepsAnyFileName()
{
    SwapJournal journal;
    journal.phase = SwapJournal::Phase::RollingBack;
    journal.createdDirs = {"new dir", "new dir/%41"};
    for (const QString &name : {QString("a b.dll"), QString("100%.dll"), QString("line\nbreak.dll"),
                                QString::fromUtf8("日本/ü.dll"), QString("end")})
        journal.entries.append({name, name.size() % 2 == 0});
    SwapJournal read;
    QString error;
    QVERIFY2(read.fromText(journal.toText(), &error), qPrintable(error));
    QCOMPARE(read.phase, journal.phase);
    QCOMPARE(read.createdDirs, journal.createdDirs);
    QCOMPARE(read.entries.size(), journal.entries.size());
    for (qsizetype i = 0; i < journal.entries.size(); ++i) {
        QCOMPARE(read.entries.at(i).path, journal.entries.at(i).path);
        QCOMPARE(read.entries.at(i).hasBackup, journal.entries.at(i).hasBackup);
    }
}

QTEST_GUILESS_MAIN(TstSwapCrash)
#include "tst_swapcrash.moc"
