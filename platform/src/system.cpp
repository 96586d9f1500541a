#include "platform/system.h"

#include "pathutil.h"
#include "platform/process.h"
#include "platform/registry.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

bool equalsIgnoringAsciiCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// A decimal user id from the environment; false when absent or malformed.
bool userIdFromEnvironment(const char *name, unsigned *uid)
{
    const char *text = std::getenv(name);
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value >= static_cast<unsigned long>(static_cast<uid_t>(-1)))
        return false;
    *uid = static_cast<unsigned>(value);
    return true;
}

} // namespace

// The one place where Windows program names become names on this system.
// Windows file names ignore case, so "Launcher.EXE" maps like "launcher.exe".
// A leading directory ("C:/Vireo/launcher.exe", "/opt/vireo/launcher.exe")
// is kept and only the file name is mapped.
std::string programName(const std::string &windowsName)
{
    static const struct
    {
        const char *windows;
        const char *local;
    } known[] = {
        {"launcher.exe", "launcher"},
        {"update.exe", "update"},
        {"7za.exe", "7za"},
        {"QtWebEngineProcess.exe", "QtWebEngineProcess"},
    };
    const std::size_t slash = windowsName.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string directory = windowsName.substr(0, start);
    const std::string file = windowsName.substr(start);
    for (const auto &entry : known) {
        if (equalsIgnoringAsciiCase(file, entry.windows))
            return directory + entry.local;
    }
    static const std::string suffix = ".exe";
    if (file.size() > suffix.size() && equalsIgnoringAsciiCase(file.substr(file.size() - suffix.size()), suffix))
        return directory + file.substr(0, file.size() - suffix.size());
    return windowsName;
}

DiskSpace diskSpace(const std::string &path)
{
    DiskSpace result;
    if (path.empty())
        return result;
    // Walk up to the nearest existing ancestor: an installation directory is
    // checked before it is created.
    std::string probe = path;
    struct statvfs vfs;
    for (;;) {
        if (::statvfs(probe.c_str(), &vfs) == 0)
            break;
        if (errno != ENOENT && errno != ENOTDIR)
            return result;
        while (probe.size() > 1 && probe.back() == '/')
            probe.pop_back();
        const std::size_t slash = probe.rfind('/');
        if (slash == std::string::npos)
            probe = ".";
        else if (slash == 0)
            probe = probe == "/" ? std::string() : std::string("/");
        else
            probe.resize(slash);
        if (probe.empty())
            return result;
    }
    result.ok = true;
    result.totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    result.availableBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return result;
}

std::uint64_t totalPhysicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// The resident set size: the closest relative of the Windows working set.
std::uint64_t processWorkingSet()
{
    std::string statm;
    if (!detail::readFile("/proc/self/statm", &statm, 4096))
        return 0;
    const std::size_t blank = statm.find(' ');
    if (blank == std::string::npos)
        return 0;
    const unsigned long long resident = std::strtoull(statm.c_str() + blank + 1, nullptr, 10);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pageSize > 0 ? resident * static_cast<std::uint64_t>(pageSize) : 0;
}

bool isProcessElevated()
{
    return ::geteuid() == 0;
}

unsigned invokingUserId()
{
    if (::geteuid() == 0) {
        // Only root's environment is asked: a user cannot claim to act for
        // somebody else.
        unsigned uid = 0;
        if (userIdFromEnvironment("PKEXEC_UID", &uid) || userIdFromEnvironment("SUDO_UID", &uid))
            return uid;
    }
    return static_cast<unsigned>(::getuid());
}

bool canWriteDirectory(const std::string &directory)
{
    if (directory.empty())
        return false;
    std::string probe = directory;
    for (;;) {
        struct stat st;
        if (::stat(probe.c_str(), &st) == 0) {
            // The effective ids decide, as they do for the writes themselves.
            return S_ISDIR(st.st_mode) && ::faccessat(AT_FDCWD, probe.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
        }
        if (errno != ENOENT)
            return false;
        while (probe.size() > 1 && probe.back() == '/')
            probe.pop_back();
        const std::size_t slash = probe.rfind('/');
        if (probe == ".")
            return false; // the working directory itself is gone
        if (slash == std::string::npos)
            probe = ".";
        else
            probe.resize(slash == 0 ? 1 : slash);
    }
}

bool hasInstallationRights(const std::string &installDir)
{
    if (::geteuid() == 0)
        return true;
    return canWriteDirectory(installDir) && canWriteDirectory(registry::rootPath());
}

bool handToInvokingUser(const std::string &path)
{
    if (::geteuid() != 0)
        return true;
    const unsigned uid = invokingUserId();
    if (uid == 0)
        return true;
    gid_t gid = static_cast<gid_t>(-1); // a user without passwd entry keeps root's group
    if (const passwd *entry = ::getpwuid(static_cast<uid_t>(uid)))
        gid = entry->pw_gid;
    return ::lchown(path.c_str(), static_cast<uid_t>(uid), gid) == 0;
}

// pkexec runs the program with a clean environment. What the elevated copy
// needs to behave as the same user's program would after "runas" goes along
// through env: the display, the user's home and data directory, and where
// named mutexes and the registry live (the installer and the elevated
// launcher must see the same ones).
bool relaunchElevated(const std::string &program, const std::vector<std::string> &args)
{
    const std::string pkexec = detail::findExecutable("pkexec");
    const std::string env = detail::findExecutable("env");
    if (program.empty() || pkexec.empty() || env.empty())
        return false;
    static const char *const forwarded[] = {
        "DISPLAY", "WAYLAND_DISPLAY",         "XAUTHORITY",      "XDG_RUNTIME_DIR",
        "HOME",    "XDG_DATA_HOME",           "XDG_CONFIG_HOME", "LANG",
        "TMPDIR",  "VIREOZKIT_REGISTRY_ROOT", "QT_QPA_PLATFORM",
    };
    std::vector<std::string> pkexecArgs = {env};
    for (const char *name : forwarded) {
        if (const char *value = std::getenv(name))
            pkexecArgs.push_back(std::string(name) + "=" + value);
    }
    pkexecArgs.push_back(program);
    pkexecArgs.insert(pkexecArgs.end(), args.begin(), args.end());
    return process::startDetached(pkexec, pkexecArgs);
}

// Linux has no hidden attribute for an existing name (hiding means renaming to
// a dot name, which would break the readers of the file). The call only
// reports whether the file exists.
bool setFileHidden(const std::string &path, bool hidden)
{
    (void)hidden;
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool desktopCompositionEnabled()
{
    return false;
}

bool enableNativeShadow(std::uintptr_t window, int left, int right, int top, int bottom)
{
    (void)window;
    (void)left;
    (void)right;
    (void)top;
    (void)bottom;
    return false;
}

// One write per line, so lines of several threads or processes do not mix.
void debugOutput(const std::string &text)
{
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    line += '\n';
    detail::writeAll(STDERR_FILENO, line);
}

} // namespace platform
