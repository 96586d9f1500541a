// Stands in for the launcher in a temporary installation, copied there under
// the launcher's program name.
//   launcher --sleep   waits up to a minute for someone to end it
//   launcher --quit-after MS   ends on its own after MS milliseconds
//   launcher [args]    writes "restarted" beside itself: whether the update
//                      lock of its directory was still held, and the count
//                      of arguments it got
#include <platform/namedmutex.h>
#include <platform/process.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]) == "--sleep") {
        for (int i = 0; i < 60; ++i)
            sleep(1);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--quit-after") {
        usleep(useconds_t(std::atoi(argv[2])) * 1000);
        return 0;
    }
    const std::string self = platform::process::currentExePath();
    const std::string dir = self.substr(0, self.rfind('/'));
    const bool held = platform::NamedMutex::exists(dir);
    // Written aside and renamed, so a reader never sees half a marker.
    const std::string marker = dir + "/restarted";
    FILE *file = std::fopen((marker + ".part").c_str(), "w");
    if (!file)
        return 1;
    std::fprintf(file, "%s args %d", held ? "lock held" : "lock free", argc - 1);
    std::fclose(file);
    return std::rename((marker + ".part").c_str(), marker.c_str()) == 0 ? 0 : 1;
}
