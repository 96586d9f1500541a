#pragma once

#include <QString>

// The launcher of one installation as the installer sees it: whether it runs
// (its single-instance mutex) and ending it. Only a process whose executable
// is the launcher of this installation is ever ended: a process id that now
// belongs to another program, or a launcher installed elsewhere, is left
// alone.
class LauncherProcess
{
public:
    // The launcher's process-id file: the per-user data folder of
    // `appUniqueName`, "data.db".
    static QString processIdFilePath(const QString &appUniqueName);
    // The id written in that file; 0 when it is missing or holds no number.
    static int readProcessId(const QString &path);

    // True when a process holds the launcher's instance mutex.
    static bool isRunning(const QString &instanceMutexName);

    // The launcher executable of the installation in `installDir`
    // (`launcherExeName` as the setup script names it, "launcher.exe").
    static QString executablePath(const QString &installDir, const QString &launcherExeName);

    // True when `pid` runs the executable at `launcherPath` (links resolved on
    // both sides).
    static bool runsExecutable(int pid, const QString &launcherPath);

    // Ends the process whose id "data.db" holds, with its children, when it is
    // the launcher of `installDir`; waits until it is gone. Blocks: call it
    // off the window thread. True when a launcher was ended.
    static bool endRecorded(const QString &appUniqueName, const QString &installDir, const QString &launcherExeName);

    // Ends every running launcher of `installDir`, with its children (other
    // programs of the same name are left alone). Blocks. Returns how many
    // were ended.
    static int endAll(const QString &installDir, const QString &launcherExeName);
};
