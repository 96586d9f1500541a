#include "platform/command.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// The command runs in a process group of its own with standard input on
// /dev/null and one pipe each for standard output and standard error. Both
// pipes are read while it runs, so it never blocks on a full pipe. When the
// time limit runs out, the whole group is killed, which takes the children
// that the command started with it.
//
// A command counts as finished when its own process has ended; a descendant
// that outlives it and keeps the pipes open is given a short grace period to
// finish writing and is then left alone (its writes go nowhere), so it cannot
// hold the caller.
//
// A time limit of zero or less would make no command run at all; such calls
// get the default limit of 5000 ms instead.
//
// All descriptors are close-on-exec; the child gets its copies on 0, 1 and 2
// only, so commands run from several threads at once never inherit each
// other's pipes.

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Output beyond this is read and dropped so a chatty command cannot exhaust memory.
constexpr std::size_t maxCapture = 16 * 1024 * 1024;
// How long output is still collected after the command's own process ended.
constexpr int drainGraceMs = 200;
// How often the command's process is checked while its pipes are quiet.
constexpr int reapIntervalMs = 20;

void closeFd(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Reads what is waiting on `fd`; closes it at end of file or error.
void drain(int &fd, std::string &into)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const std::size_t room = into.size() < maxCapture ? maxCapture - into.size() : 0;
            into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeFd(fd);
        return;
    }
}

int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

CommandResult runCommand(const std::string &program, const std::vector<std::string> &args, int timeoutMs)
{
    CommandResult result;
    if (program.empty())
        return result;
    if (timeoutMs <= 0)
        timeoutMs = 5000;

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        closeFd(out[0]);
        closeFd(out[1]);
        return result;
    }

    std::vector<char *> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group (for the kill on timeout), clean signal state (the
    // caller may block or ignore signals the command relies on).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    closeFd(out[1]);
    closeFd(err[1]);
    if (spawned != 0) {
        closeFd(out[0]);
        closeFd(err[0]);
        return result;
    }
    result.started = true;

    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Clock::time_point drainUntil = Clock::time_point::max();
    bool exited = false;
    int status = 0;

    for (;;) {
        if (!exited) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno == ECHILD)) {
                // ECHILD: somebody else reaped it (SIGCHLD ignored); no code then.
                if (r < 0)
                    status = -1;
                exited = true;
                drainUntil = std::min(deadline, Clock::now() + std::chrono::milliseconds(drainGraceMs));
            }
        }
        if (out[0] < 0 && err[0] < 0 && exited)
            break;
        if (exited && Clock::now() >= drainUntil)
            break;
        if (!exited && Clock::now() >= deadline) {
            result.timedOut = true;
            break;
        }

        pollfd fds[2];
        nfds_t count = 0;
        for (int fd : {out[0], err[0]}) {
            if (fd >= 0)
                fds[count++] = pollfd{fd, POLLIN, 0};
        }
        int wait = exited ? msUntil(drainUntil) : std::min(msUntil(deadline), reapIntervalMs);
        if (count == 0) {
            // Both pipes closed but the process is still running.
            ::usleep(static_cast<useconds_t>(std::max(wait, 1)) * 1000);
            continue;
        }
        const int ready = ::poll(fds, count, wait);
        if (ready < 0 && errno != EINTR)
            break;
        if (out[0] >= 0)
            drain(out[0], result.standardOutput);
        if (err[0] >= 0)
            drain(err[0], result.standardError);
    }

    if (!exited) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!result.timedOut)
            status = -1; // the wait itself failed; no code to report
        // Whatever was written before the kill still belongs to the result.
        if (out[0] >= 0)
            drain(out[0], result.standardOutput);
        if (err[0] >= 0)
            drain(err[0], result.standardError);
    }
    closeFd(out[0]);
    closeFd(err[0]);

    // A command ended by a signal reports 128 + the signal number, as a shell does.
    if (!result.timedOut && status != -1) {
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.exitCode = 128 + WTERMSIG(status);
    }
    return result;
}

} // namespace platform
