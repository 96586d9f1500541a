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

// What "administrator rights" mean for this program: the right to write its
// installation directory and the registry root. A process running as root
// has them; so has a user who owns both (a per-user installation).
//
// True when the process can write `installDir` and the registry root, or
// runs as root already: elevation cannot give root more (a read-only
// directory stays read-only), so a root process never asks again.
bool hasInstallationRights(const std::string &installDir);

// True when the process may create and replace files in `directory`; for a
// directory still to be created, when it may create it (the nearest existing
// ancestor decides). The effective ids count, as for the writes themselves.
bool canWriteDirectory(const std::string &directory);

// The user on whose behalf this process runs. For root started through pkexec
// or sudo that is the user who asked (PKEXEC_UID, SUDO_UID); otherwise the
// real user id.
unsigned invokingUserId();

// Root working on behalf of another user (see invokingUserId) hands `path`
// to that user, so that sockets and files made for the user stay usable by
// that user. Does nothing otherwise. False, with errno set, when the change
// failed.
bool handToInvokingUser(const std::string &path);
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
