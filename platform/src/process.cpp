#include "platform/process.h"

#include "pathutil.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

// Processes come from /proc. The image name is the file name of the
// executable (the short kernel name when the executable cannot be read, as
// for kernel threads or processes of other users without the right to look).
//
// Ending a tree: the tree is frozen first, so nothing in it can fork away
// while it is being collected. Every round takes a snapshot, sends SIGSTOP to
// descendants not seen before and ends once a snapshot shows no new ones and
// every collected process has stopped. Then the whole set gets SIGKILL and we
// wait until each is gone (a zombie counts as gone: it no longer runs, and its
// parent, not we, must reap it). Children whose parent died before the
// freeze are re-parented by the kernel and escape, as with taskkill /T.
// The calling process is never stopped or killed, nor are its descendants
// reached through it.

namespace platform::process {

namespace {

using Clock = std::chrono::steady_clock;

struct StatLine
{
    int pid = 0;
    int parentPid = 0;
    char state = '?';
    std::string comm;
};

bool readStat(int pid, StatLine *stat)
{
    std::string text;
    if (!detail::readFile("/proc/" + std::to_string(pid) + "/stat", &text, 4096))
        return false;
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so
    // it ends at the last ')'.
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > text.size())
        return false;
    stat->pid = pid;
    stat->comm = text.substr(open + 1, close - open - 1);
    stat->state = text[close + 2];
    stat->parentPid = std::atoi(text.c_str() + close + 4);
    return true;
}

bool isGone(int pid)
{
    StatLine stat;
    return !readStat(pid, &stat) || stat.state == 'Z' || stat.state == 'X' || stat.state == 'x';
}

std::vector<StatLine> snapshot(bool *ok)
{
    std::vector<StatLine> result;
    DIR *dir = ::opendir("/proc");
    if (ok)
        *ok = dir != nullptr;
    if (!dir)
        return result;
    while (dirent *entry = ::readdir(dir)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        StatLine stat;
        if (readStat(static_cast<int>(pid), &stat))
            result.push_back(stat);
    }
    ::closedir(dir);
    return result;
}

std::string readLink(const std::string &path)
{
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return std::string();
    buffer.resize(static_cast<std::size_t>(n));
    // An executable replaced or deleted since it started still answers with
    // the path it was started from, like a module path on Windows.
    static const std::string deleted = " (deleted)";
    if (buffer.size() > deleted.size() && buffer.compare(buffer.size() - deleted.size(), deleted.size(), deleted) == 0)
        buffer.resize(buffer.size() - deleted.size());
    return buffer;
}

std::string lowerAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Descendants of `roots` in `processes`, roots included, leaving out the
// calling process and everything below it.
std::set<int> collectTree(const std::vector<StatLine> &processes, const std::set<int> &roots, int self)
{
    std::multimap<int, int> children;
    std::set<int> alive;
    for (const StatLine &p : processes) {
        children.emplace(p.parentPid, p.pid);
        alive.insert(p.pid);
    }
    std::set<int> tree;
    std::vector<int> pending;
    for (int root : roots) {
        if (alive.count(root))
            pending.push_back(root);
    }
    while (!pending.empty()) {
        const int pid = pending.back();
        pending.pop_back();
        if (pid == self || !tree.insert(pid).second)
            continue;
        const auto range = children.equal_range(pid);
        for (auto it = range.first; it != range.second; ++it)
            pending.push_back(it->second);
    }
    return tree;
}

// Freezes, kills and waits for the trees below `roots`. Returns true when
// none of their processes is left. `signalled` receives the roots that
// accepted the kill.
bool killTrees(const std::set<int> &roots, int timeoutMs, std::set<int> *signalled)
{
    const int self = ::getpid();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // Freezing normally takes a round or two; a process that cannot stop (in
    // uninterruptible sleep) must not keep us from killing the rest.
    const Clock::time_point freezeDeadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(1000));

    std::set<int> frozen;
    std::set<int> refused; // no permission to signal
    for (;;) {
        const std::vector<StatLine> processes = snapshot(nullptr);
        const std::set<int> tree = collectTree(processes, roots, self);
        bool found = false;
        for (int pid : tree) {
            if (frozen.count(pid) || refused.count(pid))
                continue;
            found = true;
            if (::kill(pid, SIGSTOP) == 0 || errno == ESRCH)
                frozen.insert(pid);
            else
                refused.insert(pid);
        }
        bool allStopped = true;
        for (const StatLine &p : processes) {
            if (frozen.count(p.pid) && p.state != 'T' && p.state != 't' && p.state != 'Z' && p.state != 'X')
                allStopped = false;
        }
        if ((!found && allStopped) || Clock::now() >= freezeDeadline)
            break;
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::set<int> waiting;
    for (int pid : frozen) {
        if (::kill(pid, SIGKILL) == 0) {
            waiting.insert(pid);
            if (signalled && roots.count(pid))
                signalled->insert(pid);
        } else if (errno != ESRCH) {
            refused.insert(pid);
        }
    }
    for (int pid : refused) {
        // Not ours to stop; at least do not leave it frozen.
        ::kill(pid, SIGCONT);
    }

    while (!waiting.empty()) {
        for (auto it = waiting.begin(); it != waiting.end();)
            it = isGone(*it) ? waiting.erase(it) : std::next(it);
        if (waiting.empty() || Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!waiting.empty())
        return false;
    for (int pid : refused) {
        if (!isGone(pid))
            return false;
    }
    return true;
}

} // namespace

int currentPid()
{
    return static_cast<int>(::getpid());
}

std::vector<ProcessInfo> list(bool *ok)
{
    std::vector<ProcessInfo> result;
    for (const StatLine &stat : snapshot(ok)) {
        ProcessInfo info;
        info.pid = stat.pid;
        info.parentPid = stat.parentPid;
        info.exePath = exePath(stat.pid);
        const std::size_t slash = info.exePath.rfind('/');
        info.imageName = info.exePath.empty() ? stat.comm : info.exePath.substr(slash + 1);
        result.push_back(std::move(info));
    }
    return result;
}

std::string exePath(int pid)
{
    if (pid <= 0)
        return std::string();
    return readLink("/proc/" + std::to_string(pid) + "/exe");
}

std::string currentExePath()
{
    return readLink("/proc/self/exe");
}

bool isRunning(int pid)
{
    return pid > 0 && !isGone(pid);
}

bool killTree(int pid, int timeoutMs)
{
    // pid 0 and negative ids would address process groups or every process;
    // the caller itself is never a target.
    if (pid <= 0 || pid == currentPid())
        return false;
    if (isGone(pid))
        return true;
    return killTrees({pid}, timeoutMs, nullptr);
}

// The count is the number of processes of that image name that were killed;
// their descendants are not counted.
int killImage(const std::string &imageName, int timeoutMs)
{
    if (imageName.empty())
        return 0;
    const std::string wanted = lowerAscii(imageName);
    const std::string mapped = lowerAscii(programName(imageName));
    const int self = currentPid();
    std::set<int> roots;
    for (const ProcessInfo &p : list()) {
        const std::string name = lowerAscii(p.imageName);
        if (p.pid != self && (name == wanted || name == mapped) && !isGone(p.pid))
            roots.insert(p.pid);
    }
    if (roots.empty())
        return 0;
    std::set<int> signalled;
    killTrees(roots, timeoutMs, &signalled);
    return static_cast<int>(signalled.size());
}

// Double fork: the intermediate child starts a new session, forks the real
// child and exits at once, so the program is re-parented away from the caller,
// is never left as the caller's zombie, and is not hit by signals sent to the
// caller's process group or terminal. Its standard streams are /dev/null (no
// inherited console; also no inherited pipe that a reader of our output would
// wait on). A close-on-exec pipe reports a failed exec back to the caller.
bool startDetached(const std::string &program, const std::vector<std::string> &args, const std::string &workingDir)
{
    // Everything the children need is prepared here: between fork and exec
    // only async-signal-safe calls are made.
    const std::string path = detail::findExecutable(program);
    if (path.empty())
        return false;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;

    const pid_t first = ::fork();
    if (first < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (first == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t second = ::fork();
        if (second != 0)
            ::_exit(second < 0 ? 1 : 0);

        int error = 0;
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &dfl, nullptr);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            if (devNull > 2)
                ::close(devNull);
        }
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0)
            error = errno;
        if (error == 0) {
            ::execve(path.c_str(), argv.data(), environ);
            error = errno;
        }
        ssize_t ignored = ::write(report[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    const bool forked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return forked && n == 0;
}

} // namespace platform::process
