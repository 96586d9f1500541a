// A small program that uses the crash-report layer the way the launcher does,
// for the tests to crash and restart.
//
//   crashchild DATABASE DSN MODE [ATTACHMENT]
//
// MODE: "segv", "overflow" (stack) or "abort" crash after start-up (the
// on-crash callback keeps the report); "discard" crashes with the callback dropping the report;
// "send:MS" starts, waits up to MS milliseconds for the pending reports to be
// sent, and exits normally.

#include <sentry.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>

// In a sanitized build the crash handler under test must get the crash
// signals, not the sanitizer's own handler, which would end the process first.
extern "C" const char *__asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0";
}

namespace {

bool g_forward = true;

sentry_value_t onCrash(const sentry_ucontext_t *, sentry_value_t event, void *)
{
    if (g_forward)
        return event;
    sentry_value_decref(event);
    return sentry_value_new_null();
}

// The launcher hands paths over as wide strings; so does this program.
std::wstring wide(const char *utf8)
{
    std::wstring out(std::strlen(utf8) + 1, L'\0');
    const size_t n = std::mbstowcs(&out[0], utf8, out.size());
    out.resize(n == static_cast<size_t>(-1) ? 0 : n);
    return out;
}

int pendingCount(const std::string &dir)
{
    int count = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name.size() > 6 && name.compare(name.size() - 6, 6, ".crash") == 0)
                ++count;
        }
        closedir(d);
    }
    return count;
}

} // namespace

// The null store is the point: a sanitized build must let it crash.
extern "C" __attribute__((noinline, no_sanitize("undefined", "address"))) void vzCrashHere(volatile int *where)
{
    *where = 42;
}

// Recurses until the stack runs out (the limit is far beyond any stack); the
// result is used so the calls cannot become a loop.
volatile int g_depthLimit = 1 << 30;

extern "C" __attribute__((noinline)) int vzRecurse(int depth)
{
    volatile char frame[512];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    if (depth >= g_depthLimit)
        return frame[0];
    return vzRecurse(depth + 1) + frame[0];
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: crashchild DATABASE DSN MODE [ATTACHMENT]\n");
        return 2;
    }
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const std::string database = argv[1];
    const std::string mode = argv[3];

    sentry_options_t *options = sentry_options_new();
    sentry_options_set_dsn(options, argv[2]);
    sentry_options_set_database_pathw(options, wide(argv[1]).c_str());
    sentry_options_set_environment(options, "Prod");
    sentry_options_set_release(options, "1.0.3");
    sentry_options_set_on_crash(options, &onCrash, nullptr);
    if (argc > 4)
        sentry_options_add_attachmentw(options, wide(argv[4]).c_str());
    if (sentry_init(options) != 0)
        return 3;

    sentry_value_t user = sentry_value_new_object();
    sentry_value_set_by_key(user, "ip_address", sentry_value_new_string("{{auto}}"));
    sentry_value_set_by_key(user, "username", sentry_value_new_string("dev\"ice\nid\\42"));
    sentry_set_user(user);

    if (mode == "segv" || mode == "discard") {
        g_forward = mode == "segv";
        vzCrashHere(static_cast<volatile int *>(nullptr));
    } else if (mode == "overflow") {
        return vzRecurse(0);
    } else if (mode == "abort") {
        std::abort();
    } else if (mode.compare(0, 5, "send:") == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(mode.c_str() + 5));
        while (pendingCount(database + "/pending") > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sentry_close();
    return 0;
}
