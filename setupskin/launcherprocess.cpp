/*
 * Finds and ends the launcher of one installation. A recorded or listed process id counts as the
 * launcher only when the canonical path of that process's executable equals the canonical path of
 * the launcher in the install folder; only then is its process tree killed. Canonical paths
 * resolve links, and Qt gives an empty one for a file that does not exist, so a missing launcher
 * matches no process.
 */
#include "launcherprocess.h"

#include "setupconfig.h"

#include <platform/namedmutex.h>
#include <platform/process.h>
#include <platform/system.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The process-id file holds a short decimal number; anything longer is not ours.
const qint64 kMaxIdFileBytes = 64;

QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

QString LauncherProcess::processIdFilePath(const QString &appUniqueName)
{
    // path() drops the file name, so the id file sits in the same folder as the package-name file.
    return QFileInfo(SetupConfig::packageNameFilePath(appUniqueName)).path() + QStringLiteral("/data.db");
}

int LauncherProcess::readProcessId(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    // Only the first 64 bytes are read and surrounding whitespace is trimmed: "1234\r\n" gives
    // 1234, while "abc", "0" or "-5" all give 0.
    const int pid = file.read(kMaxIdFileBytes).trimmed().toInt(&ok);
    return ok && pid > 0 ? pid : 0;
}

bool LauncherProcess::isRunning(const QString &instanceMutexName)
{
    // An empty mutex name counts as not running without asking the platform.
    return !instanceMutexName.isEmpty() && platform::NamedMutex::exists(instanceMutexName.toStdString());
}

QString LauncherProcess::executablePath(const QString &installDir, const QString &launcherExeName)
{
    const QString name = QString::fromStdString(platform::programName(launcherExeName.toStdString()));
    return QDir(installDir).filePath(name);
}

bool LauncherProcess::runsExecutable(int pid, const QString &launcherPath)
{
    if (pid <= 0)
        return false;
    const QString expected = canonical(launcherPath);
    const QString image = QString::fromStdString(platform::process::exePath(pid));
    // If either path is empty (launcher missing, or the process image unreadable), the answer is
    // false, so two empty strings never count as a match.
    if (expected.isEmpty() || image.isEmpty())
        return false;
    return canonical(image) == expected;
}

bool LauncherProcess::endRecorded(const QString &appUniqueName, const QString &installDir,
                                  const QString &launcherExeName)
{
    const QString idFile = processIdFilePath(appUniqueName);
    const int pid = readProcessId(idFile);
    const QString launcher = executablePath(installDir, launcherExeName);
    // A stale id that now belongs to another program fails this check, and that process keeps
    // running.
    if (!runsExecutable(pid, launcher)) {
        qInfo() << "killRunningLauncher: process" << pid << "from" << idFile << "is not" << launcher << "- left alone";
        return false;
    }
    qInfo() << "killRunningLauncher: ending" << pid << launcher;
    return platform::process::killTree(pid);
}

int LauncherProcess::endAll(const QString &installDir, const QString &launcherExeName)
{
    const QString launcher = executablePath(installDir, launcherExeName);
    // With no launcher file there is nothing any process could match, so the process list is not
    // even read.
    if (canonical(launcher).isEmpty())
        return 0;
    int ended = 0;
    for (const platform::ProcessInfo &process : platform::process::list()) {
        // The installer's own process is skipped; the count rises for every kill attempt, whatever
        // killTree returns.
        if (process.pid != platform::process::currentPid() && runsExecutable(process.pid, launcher)) {
            platform::process::killTree(process.pid);
            ++ended;
        }
    }
    return ended;
}
