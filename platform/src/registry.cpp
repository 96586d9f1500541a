#include "platform/registry.h"

#include "pathutil.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Layout below the root:
//   each key path segment is a directory, lower-cased (registry keys are
//   case-insensitive, so "Software" and "SOFTWARE" name the same key) and
//   escaped into a safe file name; "\" and "/" both separate segments and
//   empty segments are skipped;
//   each value is a file "@" + escaped lower-cased value name ("@" alone is
//   the default value), holding the value as UTF-8 text. Integers are stored
//   as decimal text, so the registry type of a value is not kept.
// Key directories never begin with "@" or "." (both are escaped), so values,
// subkeys and the ".tmp" files of writes in progress cannot collide.
// Only ASCII letters are folded; other characters compare exactly.
//
// Where the root is: $VIREOZKIT_REGISTRY_ROOT when set. Otherwise the registry
// belongs to the user the program works for, so that a per-user installation
// runs without elevation: root on its own keeps the machine-wide
// /var/lib/vireozkit/registry; a user, and root elevated on a user's behalf
// (pkexec, sudo), use "vireozkit/registry" in that user's data home. Keys and
// values that root makes there are handed to that user, who must be able to
// replace them when running unelevated later.

namespace platform::registry {

namespace {

// Values are small; anything larger is not one of ours and reads as empty.
constexpr std::size_t maxValueBytes = 16 * 1024 * 1024;

const char machineRoot[] = "/var/lib/vireozkit/registry";

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string homeOf(unsigned uid)
{
    const passwd *entry = ::getpwuid(static_cast<uid_t>(uid));
    return entry && entry->pw_dir ? std::string(entry->pw_dir) : std::string();
}

// The XDG data home of the invoking user; empty when there is none. Only an
// absolute XDG_DATA_HOME counts. An elevated copy gets the user's variables
// forwarded; sudo may have replaced HOME with root's, so root asks the
// password database for the user's home instead.
std::string invokingUserDataHome()
{
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return withoutTrailingSlashes(xdg);
    std::string home;
    if (::geteuid() == 0) {
        home = homeOf(invokingUserId());
    } else {
        const char *env = std::getenv("HOME");
        home = env && env[0] == '/' ? std::string(env) : homeOf(static_cast<unsigned>(::getuid()));
    }
    home = withoutTrailingSlashes(home);
    return home.empty() || home == "/" ? std::string() : home + "/.local/share";
}

// True when writes go to the invoking user's own default root, whose new
// entries root hands to that user.
bool rootBelongsToInvokingUser()
{
    const char *env = std::getenv("VIREOZKIT_REGISTRY_ROOT");
    return !(env && *env) && invokingUserId() != 0;
}

void handOver(const std::string &path)
{
    if (rootBelongsToInvokingUser())
        (void)handToInvokingUser(path);
}

std::vector<std::string> keySegments(const std::string &keyPath)
{
    std::vector<std::string> segments;
    std::string current;
    for (char c : keyPath) {
        if (c == '\\' || c == '/') {
            if (!current.empty())
                segments.push_back(detail::safeFileName(current, true));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        segments.push_back(detail::safeFileName(current, true));
    return segments;
}

// Directory of a key; empty when the key path names no key at all.
std::string keyDirectory(const std::string &keyPath)
{
    const std::vector<std::string> segments = keySegments(keyPath);
    if (segments.empty())
        return std::string();
    std::string dir = rootPath();
    for (const std::string &segment : segments)
        dir += "/" + segment;
    return dir;
}

std::string valueFileName(const std::string &valueName)
{
    return valueName.empty() ? std::string("@") : "@" + detail::safeFileName(valueName, true);
}

std::string valuePath(const std::string &keyPath, const std::string &valueName)
{
    const std::string dir = keyDirectory(keyPath);
    return dir.empty() ? dir : dir + "/" + valueFileName(valueName);
}

bool makeDirectories(const std::string &dir)
{
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        const std::string prefix = dir.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0755) == 0)
            handOver(prefix);
        else if (errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string rootPath()
{
    const char *env = std::getenv("VIREOZKIT_REGISTRY_ROOT");
    const std::string root = withoutTrailingSlashes(env ? env : "");
    if (!root.empty())
        return root;
    if (invokingUserId() == 0)
        return machineRoot;
    const std::string dataHome = invokingUserDataHome();
    return dataHome.empty() ? std::string(machineRoot) : dataHome + "/vireozkit/registry";
}

std::string readString(const std::string &keyPath, const std::string &valueName)
{
    const std::string path = valuePath(keyPath, valueName);
    std::string value;
    if (!path.empty())
        detail::readFile(path, &value, maxValueBytes);
    return value;
}

std::int64_t readInt(const std::string &keyPath, const std::string &valueName, std::int64_t fallback)
{
    const std::string text = readString(keyPath, valueName);
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return fallback;
    const std::string number = text.substr(begin, end - begin + 1);
    errno = 0;
    char *stop = nullptr;
    const long long parsed = std::strtoll(number.c_str(), &stop, 10);
    if (errno != 0 || stop != number.c_str() + number.size())
        return fallback;
    return static_cast<std::int64_t>(parsed);
}

bool writeString(const std::string &keyPath, const std::string &valueName, const std::string &value)
{
    const std::string dir = keyDirectory(keyPath);
    if (dir.empty() || !makeDirectories(dir))
        return false;
    // The new text goes to a temporary file first and is renamed over the
    // value, so readers and other writers only ever see a whole value.
    std::string temp = dir + "/.tmp.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = detail::writeAll(fd, value) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    if (ok)
        handOver(temp);
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), (dir + "/" + valueFileName(valueName)).c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool writeInt(const std::string &keyPath, const std::string &valueName, std::int64_t value)
{
    return writeString(keyPath, valueName, std::to_string(value));
}

bool contains(const std::string &keyPath, const std::string &valueName)
{
    const std::string path = valuePath(keyPath, valueName);
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when the value is gone afterwards, also when there was none.
bool remove(const std::string &keyPath, const std::string &valueName)
{
    const std::string path = valuePath(keyPath, valueName);
    if (path.empty())
        return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace platform::registry
