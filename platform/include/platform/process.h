#pragma once

#include <string>
#include <vector>

namespace platform {

struct ProcessInfo
{
    int pid = 0;
    int parentPid = 0;
    std::string imageName; // file name of the executable, e.g. "launcher"
    std::string exePath;   // absolute path of the executable, empty when not readable
};

namespace process {

int currentPid();

// Snapshot of all running processes (what a toolhelp snapshot gives on Windows).
// `ok` is false when the snapshot cannot be taken.
std::vector<ProcessInfo> list(bool *ok = nullptr);

// Absolute path of the executable of `pid`; empty when unknown or gone.
std::string exePath(int pid);
// Absolute path of this program's executable.
std::string currentExePath();

bool isRunning(int pid);

// Ends `pid` and all of its descendants (taskkill /F /T /pid) and waits until
// they are gone or `timeoutMs` passed. Returns true when none is left.
bool killTree(int pid, int timeoutMs = 5000);

// Ends every process whose image name equals `imageName` (case-insensitive),
// with their descendants (taskkill /F /T /im), except the calling process.
// Returns the number of processes that were signalled.
int killImage(const std::string &imageName, int timeoutMs = 5000);

// Starts `program` detached from the caller (no wait, no inherited console).
// Returns true when the program was started.
bool startDetached(const std::string &program, const std::vector<std::string> &args,
                   const std::string &workingDir = std::string());

} // namespace process
} // namespace platform
