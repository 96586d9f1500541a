// Stands in for the launcher in the installer's tests: holds the launcher's
// instance mutex ($VZ_STANDIN_MUTEX) and writes its process id to the
// process-id file ($VZ_STANDIN_PIDFILE), as the launcher does at start, then
// waits until it is ended.

#include <platform/namedmutex.h>
#include <platform/process.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <unistd.h>

int main()
{
    const char *mutexName = std::getenv("VZ_STANDIN_MUTEX");
    std::unique_ptr<platform::NamedMutex> mutex;
    if (mutexName && *mutexName) {
        mutex = platform::NamedMutex::create(mutexName);
        if (!mutex) {
            std::fprintf(stderr, "standin: cannot take the mutex\n");
            return 1;
        }
    }
    if (const char *pidFile = std::getenv("VZ_STANDIN_PIDFILE")) {
        std::ofstream out(pidFile, std::ios::trunc);
        out << platform::process::currentPid();
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
