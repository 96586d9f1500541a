// The C entry points that start and stop crash reporting.

#include "crashhandler.h"
#include "dsn.h"
#include "json.h"
#include "log.h"
#include "options.h"
#include "uploader.h"
#include "value.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards every call that installs or tears down the crash handler and the uploader, so sentry_init
// and sentry_close never interleave.
std::mutex g_mutex;
std::unique_ptr<crashreport::Uploader> g_uploader;

// Creates each prefix that ends before a slash and then the whole path, all with mode 0700: for
// "/var/db/pending" that is "/var", "/var/db", then "/var/db/pending". Directories that already
// exist are accepted, and the final stat checks that the path really is a directory.
bool makeDirectories(const std::string &path)
{
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Builds 16 random bytes and writes them as 32 lowercase hex digits, two per byte with the high
// nibble first. When /dev/urandom cannot supply all 16 bytes, a Mersenne Twister seeded from
// std::random_device mixed with the process id fills them instead.
std::string newEventId()
{
    unsigned char bytes[16];
    bool filled = false;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        filled = read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
        close(fd);
    }
    if (!filled) {
        std::random_device device;
        std::mt19937_64 generator(device() ^ static_cast<unsigned long>(getpid()));
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>(generator());
    }
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 0xF];
    }
    return id;
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The caller holds g_mutex. The handler is uninstalled first, then the uploader gets up to two
// seconds to end its pass.
void closeLocked()
{
    crashreport::CrashHandler::uninstall();
    if (g_uploader) {
        g_uploader->stop(std::chrono::milliseconds(2000));
        g_uploader.reset();
    }
}

} // namespace

extern "C" {

int sentry_init(sentry_options_t *opts)
{
    if (!opts)
        return 1;
    // From here the options are owned by this call and freed on every return below, failures
    // included.
    std::unique_ptr<sentry_options_t> options(opts);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Calling init again replaces the previous setup rather than adding a second one.
    closeLocked();

    std::string database = options->databasePath;
    // "/data//" becomes "/data", but "/" is kept as it is.
    while (database.size() > 1 && database.back() == '/')
        database.pop_back();
    const std::string pending = database + "/pending";
    if (!makeDirectories(pending)) {
        crashreport::logLine("cannot create the crash report directory %s: %s", pending.c_str(), std::strerror(errno));
        return 1;
    }

    crashreport::CrashSetup setup;
    setup.eventId = newEventId();
    setup.tmpPath = pending + "/" + setup.eventId + ".tmp";
    setup.crashPath = pending + "/" + setup.eventId + ".crash";
    if (options->release)
        setup.releaseJson = crashreport::jsonString(*options->release);
    if (options->environment)
        setup.environmentJson = crashreport::jsonString(*options->environment);
    // Each attachment keeps its full path for reading, plus its file name already quoted as JSON.
    for (const std::string &path : options->attachments)
        setup.attachments.push_back({path, crashreport::jsonString(baseName(path))});
    setup.onCrash = options->onCrash;
    setup.closure = options->closure;
    crashreport::CrashHandler::install(setup);

    const crashreport::Dsn dsn(options->dsn);
    // The handler stays installed without a usable DSN, so crashes are still written to disk.
    if (dsn.isValid()) {
        g_uploader = std::make_unique<crashreport::Uploader>(pending, dsn);
        g_uploader->start();
    } else {
        crashreport::logLine("no usable DSN; crash reports are kept but not sent");
    }
    return 0;
}

int sentry_close(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    closeLocked();
    return 0;
}

void sentry_set_user(sentry_value_t user)
{
    // Anything other than an object, null included, clears the user.
    if (user._data && user._data->kind == sentry_value_data_t::Kind::Object)
        crashreport::CrashHandler::setUserJson(crashreport::renderJson(user));
    else
        crashreport::CrashHandler::setUserJson(std::string());
    // The caller's reference is consumed in both cases.
    sentry_value_decref(user);
}

} // extern "C"
