// The update helper. The launcher starts it from the installation directory
// as its last act, once a package has been unpacked into "downloadCache".
// The helper takes the update lock, ends what still runs from this
// installation, moves the cached files over the installed ones (keeping a
// ".bak" copy of each until every move has worked, and putting the copies
// back otherwise), deletes the cache and, when asked, starts the launcher
// again. It never runs an event loop.
#include <platform/namedmutex.h>
#include <platform/process.h>
#include <platform/system.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLoggingCategory>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <memory>

namespace {

// The category names the function that writes the line; Qt's default output
// puts it in front of every message.
Q_LOGGING_CATEGORY(lcMain, "main")
Q_LOGGING_CATEGORY(lcKill, "killAppProcess")
Q_LOGGING_CATEGORY(lcReplace, "replaceLauncherFiles")

// Programs of the installation that must not run while their files are
// replaced, relative to the installation directory.
const char *const kProcessTargets[] = {"launcher.exe", "QtWebEngineProcess.exe"};

const QLatin1String kNeverInstalled("exresource.rcc");

QString localProgram(const char *windowsName)
{
    return QString::fromStdString(platform::programName(windowsName));
}

// Ends the launcher and web-engine processes started from this installation's
// own files, each with its whole process tree. Programs of the same name
// elsewhere on the disk are left alone.
void killAppProcess(const QString &installDir)
{
    bool ok = false;
    const std::vector<platform::ProcessInfo> processes = platform::process::list(&ok);
    const int error = errno;
    if (!ok) {
        qCWarning(lcKill) << "killAllGameProcess CreateToolhelp32Snapshot failed, error =" << error;
        return;
    }

    const std::size_t targetCount = std::size(kProcessTargets);
    std::map<int, QString> found; // ordered by process id
    for (const platform::ProcessInfo &process : processes) {
        if (found.size() >= targetCount)
            break;
        const QString imageName = QString::fromStdString(process.imageName);
        for (const char *target : kProcessTargets) {
            const QString program = localProgram(target);
            if (imageName.compare(program, Qt::CaseInsensitive) != 0)
                continue;
            if (!platform::process::isRunning(process.pid)) {
                qCWarning(lcKill) << "Failed to open process =>" << program;
            } else if (process.exePath.empty()) {
                qCWarning(lcKill) << "Failed to get module filename =>" << program;
            } else {
                const QString modulePath = QDir::toNativeSeparators(QString::fromStdString(process.exePath));
                if (modulePath == QDir::toNativeSeparators(installDir + QLatin1Char('/') + program))
                    found.emplace(process.pid, program);
            }
            break;
        }
    }

    if (found.empty()) {
        qCInfo(lcKill) << "No running game found to close.";
        return;
    }
    for (const auto &[pid, program] : found) {
        qCInfo(lcKill) << "start kill, pid:" << pid << "exe:" << program;
        platform::process::killTree(pid);
    }
}

// One installation path touched by the replacement.
struct HandledPath
{
    QString destination;
    bool backedUp = false; // the installed file was renamed to its backup
    bool movedIn = false;  // the cached file now stands at the destination
};

QString backupPath(const QString &destination)
{
    return destination + QLatin1String(".bak");
}

// Puts the installation back as it was before the replacement began. Only
// what this run did is undone: a file moved in is deleted, a backup made by
// this run is renamed back, and a path that was never replaced is left as it
// is, so no installed file can be lost to the rollback.
void rollBack(const QList<HandledPath> &handled)
{
    for (const HandledPath &path : handled) {
        if (path.movedIn)
            QFile::remove(path.destination);
        if (path.backedUp && !QFile::rename(backupPath(path.destination), path.destination))
            qCWarning(lcReplace) << "could not restore" << path.destination << "from its backup";
    }
}

// Every file of the cache tree, hidden ones left out, in a fixed order
// (names ignoring case first), so a run is the same on every file system.
QStringList cachedFiles(const QString &sourceRoot)
{
    QStringList files;
    QDirIterator it(sourceRoot, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return files;
}

// Moves the cache tree over the installation, with a backup of each replaced
// file until all moves have worked; on the first failure everything handled
// so far is rolled back. The cache is deleted in either case.
void replaceLauncherFiles(const QString &cacheDir)
{
    const QString sourceRoot = QDir(cacheDir).absolutePath();
    const QString destinationRoot = QDir::cleanPath(QDir(cacheDir + QLatin1String("/../")).absolutePath());
    const QDir source(sourceRoot);

    QList<HandledPath> handled;
    bool succeeded = true;
    for (const QString &sourceFile : cachedFiles(sourceRoot)) {
        if (QFileInfo(sourceFile).fileName() == kNeverInstalled)
            continue;
        const QString destination = destinationRoot + QLatin1Char('/') + source.relativeFilePath(sourceFile);
        const QString backup = backupPath(destination);
        QFile::remove(backup);
        handled.append(HandledPath{destination});
        HandledPath &path = handled.last();
        const QFileInfo destinationInfo(destination);
        QDir().mkpath(destinationInfo.absolutePath());

        bool backedUp = true; // nothing installed there: nothing to back up
        if (destinationInfo.exists() || destinationInfo.isSymLink()) {
            backedUp = QFile::rename(destination, backup);
            path.backedUp = backedUp;
        }
        // An installed file that could not be backed up is never replaced:
        // the rollback could not bring it back.
        const bool moved = backedUp && QFile::rename(sourceFile, destination);
        path.movedIn = moved;

        if (!backedUp || !moved) {
            qCDebug(lcReplace) << "Moved failed:" << sourceFile << "->" << destination << backedUp << moved;
            qCWarning(lcReplace) << "replaceLauncherFiles failed.";
            rollBack(handled);
            succeeded = false;
            break;
        }
    }

    if (succeeded) {
        qCInfo(lcReplace) << "replaceLauncherFiles successful.";
        for (const HandledPath &path : handled)
            QFile::remove(backupPath(path.destination));
    }
    QDir(sourceRoot).removeRecursively();
}

// Starts the installation's launcher the way "runas" does: a helper that
// already runs elevated starts it directly, any other goes through the
// elevation prompt. The launcher asks for elevation itself when it has none.
void restartLauncher(const QString &installDir)
{
    const QString program = QDir::toNativeSeparators(installDir + QLatin1Char('/') + localProgram("launcher.exe"));
    const std::string path = program.toStdString();
    const bool started = platform::hasInstallationRights(QFile::encodeName(installDir).toStdString())
                             ? platform::process::startDetached(path, {})
                             : platform::relaunchElevated(path, {});
    if (!started)
        qCWarning(lcMain) << "the launcher could not be started:" << program;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.contains(QLatin1String("--update")))
        return 0;

    // The launcher probes a mutex of this name at its start and refuses to
    // run while we hold it; a second helper for this installation stops here.
    const QString installDir = QCoreApplication::applicationDirPath();
    bool existed = false;
    std::unique_ptr<platform::NamedMutex> lock = platform::NamedMutex::create(installDir.toStdString(), &existed);
    if (!lock || existed) {
        qCWarning(lcMain) << (lock ? "another update is running for" : "the update lock cannot be created for")
                          << installDir;
        return -1;
    }

    // Gives the quitting launcher time to end on its own.
    QThread::msleep(500);
    killAppProcess(installDir);
    replaceLauncherFiles(installDir + QLatin1String("/downloadCache"));
    lock->close();

    if (arguments.contains(QLatin1String("--restart")))
        restartLauncher(installDir);
    return 0;
}
