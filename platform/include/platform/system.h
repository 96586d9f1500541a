#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Program names as they are called on Windows ("launcher.exe", "update.exe",
// "7za.exe", "QtWebEngineProcess.exe") mapped to their names on this system.
// Unknown names are returned without a trailing ".exe".
std::string programName(const std::string &windowsName);

struct DiskSpace
{
    bool ok = false;
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0; // available to the calling user
};
// Figures for the volume holding `path` (the nearest existing ancestor is used
// when `path` does not exist yet).
DiskSpace diskSpace(const std::string &path);

std::uint64_t totalPhysicalMemory();
std::uint64_t processWorkingSet();

// Elevated means running with effective uid 0.
bool isProcessElevated();
// Starts `program` again elevated (through pkexec), detached. Returns true when
// the elevated copy was started; false when it could not be (no pkexec).
bool relaunchElevated(const std::string &program, const std::vector<std::string> &args);

// The hidden attribute of Windows files. Linux has no such attribute for an
// existing name, so this only checks that the file exists and returns that;
// callers use it to keep bookkeeping files out of sight and do not depend on it.
bool setFileHidden(const std::string &path, bool hidden);

// Window shadows drawn by the desktop compositor (DWM on Windows: non-client
// rendering on and the frame extended into the client area by the given
// margins). This system has no such service: composition reads as off and
// enabling the shadow fails, so windows that ask for the native shadow have
// none. Shadows a window draws itself are not affected.
bool desktopCompositionEnabled();
bool enableNativeShadow(std::uintptr_t window, int left, int right, int top, int bottom);

// Debugger output (OutputDebugString): written to standard error, one line.
void debugOutput(const std::string &text);

} // namespace platform
