// The update helper. The launcher starts it from the installation directory
// as its last act, once a package has been unpacked into "downloadCache".
// The helper takes the update lock, ends what still runs from this
// installation, moves the cached files over the installed ones (keeping a
// ".bak" copy of each until every move has worked, and putting the copies
// back otherwise), deletes the cache and, when asked, starts the launcher
// again. A journal makes the swap safe against being cut short: the next run
// (or the launcher's next start) finishes or undoes it. Each run leaves a
// line with its outcome in "update.log". It never runs an event loop.
#include "packageswap.h"
#include "updateoutcomelog.h"

#include <platform/namedmutex.h>
#include <platform/process.h>
#include <platform/system.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

namespace {

// The category names the function that writes the line; Qt's default output
// puts it in front of every message.
Q_LOGGING_CATEGORY(lcMain, "main")
Q_LOGGING_CATEGORY(lcKill, "killAppProcess")

// Programs of the installation that must not run while their files are
// replaced, relative to the installation directory.
const char *const kProcessTargets[] = {"launcher.exe", "QtWebEngineProcess.exe"};

// Exit codes after an update run.
constexpr int kExitInstalled = 0;
constexpr int kExitRolledBack = 1;
constexpr int kExitUnfinished = 2;

// How long the quitting launcher is given to end on its own, and how often
// the helper looks meanwhile.
constexpr qint64 kQuitWaitMs = 500;
constexpr qint64 kQuitPollMs = 20;

QString localProgram(const char *windowsName)
{
    return QString::fromStdString(platform::programName(windowsName));
}

// The launcher and web-engine processes started from this installation's own
// files, by process id. Programs of the same name elsewhere on the disk are
// left out. With `warn`, a process whose path cannot be read is logged;
// without it, such a process counts as one of ours.
std::map<int, QString> appProcesses(const QString &installDir, bool warn, bool *ok)
{
    const std::vector<platform::ProcessInfo> processes = platform::process::list(ok);
    std::map<int, QString> found; // ordered by process id
    if (!*ok)
        return found;
    for (const platform::ProcessInfo &process : processes) {
        const QString imageName = QString::fromStdString(process.imageName);
        for (const char *target : kProcessTargets) {
            const QString program = localProgram(target);
            if (imageName.compare(program, Qt::CaseInsensitive) != 0)
                continue;
            if (!platform::process::isRunning(process.pid)) {
                if (warn)
                    qCWarning(lcKill) << "Failed to open process =>" << program;
            } else if (process.exePath.empty()) {
                if (warn)
                    qCWarning(lcKill) << "Failed to get module filename =>" << program;
                else
                    found.emplace(process.pid, program);
            } else {
                const QString modulePath = QDir::toNativeSeparators(QString::fromStdString(process.exePath));
                if (modulePath == QDir::toNativeSeparators(installDir + QLatin1Char('/') + program))
                    found.emplace(process.pid, program);
            }
            break;
        }
    }
    return found;
}

// Gives the quitting launcher up to half a second to end on its own. Once
// none of the installation's programs runs there is nothing left to wait
// for; a process list that cannot be read waits the whole time.
void waitForAppToQuit(const QString &installDir)
{
    QDeadlineTimer deadline(kQuitWaitMs);
    for (;;) {
        bool ok = false;
        if (appProcesses(installDir, false, &ok).empty() && ok)
            return;
        if (deadline.hasExpired())
            return;
        QThread::msleep(std::min<qint64>(kQuitPollMs, std::max<qint64>(1, deadline.remainingTime())));
    }
}

// Ends the launcher and web-engine processes started from this installation's
// own files, each with its whole process tree.
void killAppProcess(const QString &installDir)
{
    bool ok = false;
    // Every match is ended: a launcher left running would hold its files.
    const std::map<int, QString> found = appProcesses(installDir, true, &ok);
    const int error = errno;
    if (!ok) {
        qCWarning(lcKill) << "killAllGameProcess CreateToolhelp32Snapshot failed, error =" << error;
        return;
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

// Starts the installation's launcher the way "runas" does: a helper that has
// the rights the launcher needs (its installation and the registry) starts it
// directly, any other goes through the elevation prompt. The launcher asks
// for those rights itself when it has none.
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

    waitForAppToQuit(installDir);
    killAppProcess(installDir);
    // A swap an earlier run left unfinished is settled first; the cache of
    // that swap is used up by it.
    PackageSwap swap(installDir);
    const bool recovering = SwapJournal::exists(installDir);
    const PackageSwap::Outcome outcome = recovering ? swap.recover() : swap.install();
    lock->close();

    QString detail = swap.detail();
    if (recovering)
        detail = detail.isEmpty() ? QStringLiteral("an unfinished update was completed")
                                  : QStringLiteral("an unfinished update was recovered: ") + detail;
    const QString logFolder = UpdateOutcomeLog::folderFor(installDir);
    if (!UpdateOutcomeLog::append(logFolder, QStringLiteral("update"), PackageSwap::outcomeName(outcome), detail))
        qCWarning(lcMain) << "the outcome cannot be written to" << UpdateOutcomeLog::filePath(logFolder);
    if (outcome != PackageSwap::Outcome::Installed)
        qCWarning(lcMain) << "update" << PackageSwap::outcomeName(outcome) << detail;

    // The launcher also restarts after a rollback: it runs its old files.
    if (arguments.contains(QLatin1String("--restart")))
        restartLauncher(installDir);
    switch (outcome) {
    case PackageSwap::Outcome::Installed:
    case PackageSwap::Outcome::NothingPending:
        return kExitInstalled;
    case PackageSwap::Outcome::RolledBack:
        return kExitRolledBack;
    case PackageSwap::Outcome::Unfinished:
        break;
    }
    return kExitUnfinished;
}
