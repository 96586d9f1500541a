// Uses the crash-report layer as the launcher does, for the collector test.
//
//   devservice_crashclient DATABASE DSN crash ATTACHMENT   crashes with SIGSEGV after start-up
//   devservice_crashclient DATABASE DSN send               sends pending reports (waits up to 10 s)

#include <sentry.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>

namespace {

// Counts the .crash files in DATABASE/pending; a directory that cannot be opened counts as none,
// and a name must be longer than the six-character suffix to count.
int pendingReports(const std::string &database)
{
    int count = 0;
    if (DIR *dir = opendir((database + "/pending").c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 6 && name.compare(name.size() - 6, 6, ".crash") == 0)
                ++count;
        }
        closedir(dir);
    }
    return count;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: devservice_crashclient DATABASE DSN crash ATTACHMENT | send\n");
        return 2;
    }
    const std::string database = argv[1];
    const bool crash = std::strcmp(argv[3], "crash") == 0;
    sentry_options_t *options = sentry_options_new();
    sentry_options_set_dsn(options, argv[2]);
    sentry_options_set_database_path(options, database.c_str());
    sentry_options_set_release(options, "1.0.3");
    sentry_options_set_environment(options, "Prod");
    // Only a crash run attaches the file named by the fourth argument.
    if (crash && argc > 4)
        sentry_options_add_attachment(options, argv[4]);
    sentry_init(options);
    sentry_value_t user = sentry_value_new_object();
    sentry_value_set_by_key(user, "username", sentry_value_new_string("collector-test"));
    sentry_set_user(user);

    if (crash) {
        // 3 is returned only if the raised signal does not end the process.
        std::raise(SIGSEGV);
        return 3;
    }
    // Up to 100 checks 100 ms apart, the 10 s of the usage line, stopping as soon as nothing is
    // pending.
    for (int i = 0; i < 100 && pendingReports(database) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sentry_close();
    // Exit 1 tells the caller that reports were still pending after the close.
    return pendingReports(database) == 0 ? 0 : 1;
}
