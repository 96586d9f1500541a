// Child process for the platform tests. Modes:
//   mutex NAME                    create the named mutex, print "existed N" and
//                                 hold it until killed
//   registry KEY VALUE TAG COUNT  write COUNT whole values made of TAG
//   tree DEPTH                    grow a binary process tree of DEPTH levels
//                                 below this process, print "ready", then sleep
//   forker LIMIT                  keep forking sleeping children (up to LIMIT)
//   sleep SECONDS                 sleep, then exit 0
//   rights DIR                    print "rights 0|1" (for DIR as installation
//                                 directory), "root PATH" (registry root) and
//                                 "invoking UID"
#include <platform/namedmutex.h>
#include <platform/registry.h>
#include <platform/system.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void sleepForever()
{
    for (;;)
        pause();
}

// Every node forks two children, down to `depth` levels.
void grow(int depth, int readyFd)
{
    for (int i = 0; i < 2 && depth > 0; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            grow(depth - 1, readyFd);
            sleepForever();
        }
    }
    // One byte per process tells the root that this node exists.
    if (write(readyFd, "x", 1) != 1)
        _exit(3);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "mutex" && argc == 3) {
        bool existed = false;
        auto mutex = platform::NamedMutex::create(argv[2], &existed);
        if (!mutex) {
            std::printf("failed\n");
            return 1;
        }
        std::printf("existed %d\n", existed ? 1 : 0);
        std::fflush(stdout);
        sleepForever();
    }
    if (mode == "registry" && argc == 6) {
        const int count = std::atoi(argv[5]);
        for (int i = 0; i < count; ++i) {
            // Each value is one repeated character with its length in front,
            // so a reader can tell a whole value from a torn one.
            const std::string body(65536 + (i % 7) * 1000, argv[4][0]);
            const std::string value = std::to_string(body.size()) + ":" + body;
            if (!platform::registry::writeString(argv[2], argv[3], value))
                return 2;
        }
        return 0;
    }
    if (mode == "tree" && argc == 3) {
        const int depth = std::atoi(argv[2]);
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        grow(depth, fds[1]);
        close(fds[1]);
        // The root counts itself too: 2^(depth+1) - 1 nodes in all; children
        // keep their copy of the write end open, so count bytes, not EOF.
        const int expected = (1 << (depth + 1)) - 1;
        int seen = 0;
        char c;
        while (seen < expected && read(fds[0], &c, 1) == 1)
            ++seen;
        std::printf("ready %d\n", seen);
        std::fflush(stdout);
        sleepForever();
    }
    if (mode == "forker" && argc == 3) {
        const int limit = std::atoi(argv[2]);
        std::printf("ready\n");
        std::fflush(stdout);
        for (int i = 0; i < limit; ++i) {
            const pid_t pid = fork();
            if (pid == 0)
                sleepForever();
            usleep(2000);
        }
        sleepForever();
    }
    if (mode == "sleep" && argc == 3) {
        sleep(static_cast<unsigned>(std::atoi(argv[2])));
        return 0;
    }
    if (mode == "rights" && argc == 3) {
        std::printf("rights %d\nroot %s\ninvoking %u\n", platform::hasInstallationRights(argv[2]) ? 1 : 0,
                    platform::registry::rootPath().c_str(), platform::invokingUserId());
        return 0;
    }
    std::fprintf(stderr, "usage: platformhelper mutex|registry|tree|forker|sleep|rights ...\n");
    return 64;
}
