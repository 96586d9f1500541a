/*
 * Sends the complete crash reports in the pending directory to the collector through libcurl, in
 * one pass on a background thread. listPending gathers .crash files oldest first, pruning stale
 * .tmp files and any reports beyond 32 on the way. run then reads, parses and posts each report,
 * deleting it once it is accepted or rejected and keeping it otherwise. Shared holds the
 * directory, the DSN and the stop flag, and is owned jointly by the Uploader and its thread. stop
 * raises the flag, which the curl progress callback turns into an aborted transfer, and then waits
 * for the done signal.
 */
#include "uploader.h"

#include "client.h"
#include "curlapi.h"
#include "log.h"
#include "pendingreport.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace crashreport {

namespace {

constexpr long kConnectTimeoutSeconds = 5;
constexpr long kTransferTimeoutSeconds = 10;
// A .tmp file left untouched for more than a minute counts as abandoned and is removed by
// listPending.
constexpr time_t kStaleTmpSeconds = 60;
// A program that crashes at every start while the collector is unreachable
// must not fill the disk: only the newest reports are kept.
constexpr size_t kMaxPendingReports = 32;
// A crash report holds at most a few attachments of 16 MiB each.
constexpr off_t kMaxReportBytes = 80 * 1024 * 1024;

// For "ab.crash" with ".crash", the last 6 characters are compared. A text shorter than the suffix
// never matches.
bool endsWith(const std::string &text, const char *suffix)
{
    const size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Reads the whole file in binary mode. On failure, out is left untouched.
bool readFile(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return false;
    out = buffer.str();
    return true;
}

std::int64_t nowMillis()
{
    struct timespec ts
    {
    };
    clock_gettime(CLOCK_REALTIME, &ts);
    // Wall-clock time in milliseconds: 12 s and 345,678,901 ns give 12345.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reporting every byte as handled keeps curl from treating the response body as a write error
// while the body is thrown away.
size_t discardBody(char *, size_t size, size_t count, void *)
{
    return size * count;
}

} // namespace

// done is written and read only under mutex, and finished is signalled when run ends its pass.
// stopping is atomic because the curl progress callback reads it without the lock.
struct Uploader::Shared
{
    std::string pendingDir;
    Dsn dsn;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    Shared(std::string dir, Dsn d)
        : pendingDir(std::move(dir))
        , dsn(std::move(d))
    {
    }
};

namespace {

struct PendingFile
{
    std::string path;
    struct timespec modified;
};

enum class SendResult {
    Accepted,
    Rejected,    // 4xx other than 429: the collector will never take this report
    RateLimited, // 429: the collector wants no more reports for now
    Deferred,    // any other answer, such as 5xx: worth offering again later
    Unreachable  // no answer at all, or the pass was stopped
};

// A status of 204 is Accepted, 429 is RateLimited and 413 is Rejected. A 503, a 301 or anything
// below 200 is Deferred.
SendResult resultOfStatus(long status)
{
    if (status >= 200 && status < 300)
        return SendResult::Accepted;
    if (status == 429)
        return SendResult::RateLimited;
    if (status >= 400 && status < 500)
        return SendResult::Rejected;
    return SendResult::Deferred;
}

// A nonzero return makes curl abort the transfer with CURLE_ABORTED_BY_CALLBACK, so stop takes
// effect in the middle of an upload.
int abortWhenStopping(void *clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool> *>(clientp)->load() ? 1 : 0;
}

SendResult post(const Dsn &dsn, const std::string &body, std::atomic<bool> &stopping, long &status)
{
    // When libcurl or a handle is unavailable, the report counts as unreachable. That ends the
    // pass and keeps every file.
    const CurlApi *const api = CurlApi::get();
    if (!api)
        return SendResult::Unreachable;
    CURL *curl = api->easyInit();
    if (!curl)
        return SendResult::Unreachable;
    struct curl_slist *headers = nullptr;
    headers = api->slistAppend(headers, "Content-Type: application/x-sentry-envelope");
    headers = api->slistAppend(headers, dsn.authHeader().c_str());
    // An empty Expect header stops curl from sending "Expect: 100-continue" and waiting for the
    // interim answer before a large body.
    headers = api->slistAppend(headers, "Expect:");
    const std::string userAgent = std::string("User-Agent: ") + kClientName;
    headers = api->slistAppend(headers, userAgent.c_str());

    api->easySetopt(curl, CURLOPT_URL, dsn.envelopeUrl().c_str());
    api->easySetopt(curl, CURLOPT_HTTPHEADER, headers);
    api->easySetopt(curl, CURLOPT_POST, 1L);
    // curl reads the body from this buffer without copying it, so body must stay alive until
    // easyPerform returns.
    api->easySetopt(curl, CURLOPT_POSTFIELDS, body.data());
    api->easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    api->easySetopt(curl, CURLOPT_WRITEFUNCTION, &discardBody);
    // Keeps curl from using signals for its timeouts, which matters because it runs outside the
    // main thread.
    api->easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easySetopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    api->easySetopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    // The launcher turns the system proxy off; reports go straight to the
    // collector as well.
    api->easySetopt(curl, CURLOPT_PROXY, "");
    // curl calls the progress callback only when NOPROGRESS is off, so this is what lets
    // abortWhenStopping run.
    api->easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    api->easySetopt(curl, CURLOPT_XFERINFOFUNCTION, &abortWhenStopping);
    api->easySetopt(curl, CURLOPT_XFERINFODATA, &stopping);

    const CURLcode rc = api->easyPerform(curl);
    // status stays 0 unless a response arrived. An abort caused by stop is not logged as a
    // failure.
    status = 0;
    if (rc == CURLE_OK)
        api->easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    else if (rc != CURLE_ABORTED_BY_CALLBACK)
        logLine("cannot reach the crash collector %s: %s", dsn.envelopeUrl().c_str(), api->easyStrerror(rc));
    api->slistFreeAll(headers);
    api->easyCleanup(curl);
    if (rc != CURLE_OK)
        return SendResult::Unreachable;
    return resultOfStatus(status);
}

// Complete reports, oldest first; stale partial ones and those beyond the
// limit are removed on the way.
std::vector<PendingFile> listPending(const std::string &dir)
{
    std::vector<PendingFile> files;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return files;
    const time_t now = time(nullptr);
    while (const struct dirent *entry = readdir(d)) {
        const std::string name = entry->d_name;
        const std::string path = dir + "/" + name;
        struct stat st;
        // Entries that are not regular files, "." and ".." among them, are skipped. Regular files
        // with other suffixes are ignored.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (endsWith(name, ".tmp")) {
            if (now - st.st_mtime > kStaleTmpSeconds) {
                logLine("removing incomplete crash report %s", path.c_str());
                unlink(path.c_str());
            }
        } else if (endsWith(name, ".crash")) {
            files.push_back({path, st.st_mtim});
        }
    }
    closedir(d);
    // Ties in modification time fall back to the path, so the order is total and the same on every
    // pass.
    std::sort(files.begin(), files.end(), [](const PendingFile &a, const PendingFile &b) {
        if (a.modified.tv_sec != b.modified.tv_sec)
            return a.modified.tv_sec < b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec)
            return a.modified.tv_nsec < b.modified.tv_nsec;
        return a.path < b.path;
    });
    // With 40 reports, the 8 oldest are deleted and the newest 32 remain.
    if (files.size() > kMaxPendingReports) {
        const size_t excess = files.size() - kMaxPendingReports;
        logLine("%zu crash reports waiting; removing the %zu oldest", files.size(), excess);
        for (size_t i = 0; i < excess; ++i)
            unlink(files[i].path.c_str());
        files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    return files;
}

} // namespace

Uploader::Uploader(std::string pendingDir, Dsn dsn)
    : _shared(std::make_shared<Shared>(std::move(pendingDir), std::move(dsn)))
{
}

Uploader::~Uploader()
{
    // Waits at most two seconds, the same limit closeLocked uses. If the thread was never started
    // or is already joined or detached, this does nothing.
    stop(std::chrono::milliseconds(2000));
}

void Uploader::start()
{
    // A second start does nothing while a thread is still attached.
    if (_thread.joinable())
        return;
    // The thread gets its own copy of the shared_ptr, which keeps Shared alive even if the
    // Uploader is destroyed after a detach.
    _thread = std::thread(&Uploader::run, _shared);
}

void Uploader::stop(std::chrono::milliseconds maxWait)
{
    if (!_thread.joinable())
        return;
    _shared->stopping = true;
    bool done;
    {
        std::unique_lock<std::mutex> lock(_shared->mutex);
        // The predicate covers spurious wakeups, and also a done flag that was set before the wait
        // began.
        done = _shared->finished.wait_for(lock, maxWait, [this] { return _shared->done; });
    }
    if (done) {
        _thread.join();
    } else {
        logLine("crash report upload still running; leaving it behind");
        // Detaching lets stop return on time. The thread then ends when its current transfer
        // aborts or times out.
        _thread.detach();
    }
}

void Uploader::run(std::shared_ptr<Shared> shared)
{
    for (const PendingFile &file : listPending(shared->pendingDir)) {
        if (shared->stopping)
            break;
        struct stat st;
        std::string bytes;
        if (stat(file.path.c_str(), &st) != 0)
            continue; // sent or removed by someone else meanwhile
        // Oversized files are deleted without being read into memory.
        if (st.st_size > kMaxReportBytes) {
            logLine("crash report %s is too large (%lld bytes); removed", file.path.c_str(),
                    static_cast<long long>(st.st_size));
            unlink(file.path.c_str());
            continue;
        }
        // An unreadable file is kept and tried again on the next pass.
        if (!readFile(file.path, bytes)) {
            logLine("cannot read crash report %s", file.path.c_str());
            continue;
        }
        std::string error;
        const std::optional<PendingReport> report = PendingReport::parse(bytes, &error);
        if (!report) {
            logLine("crash report %s is damaged (%s); removed", file.path.c_str(), error.c_str());
            unlink(file.path.c_str());
            continue;
        }
        long status = 0;
        const SendResult result =
            post(shared->dsn, report->envelope(shared->dsn, nowMillis()), shared->stopping, status);
        // Unreachable covers both a failed connection and a stop. Either way it ends the pass and
        // leaves the remaining reports for the next start.
        if (result == SendResult::Unreachable)
            break;
        if (result == SendResult::RateLimited) {
            logLine("crash collector is rate limiting (status 429); report %s and the rest kept for later",
                    report->eventId.c_str());
            break;
        }
        if (result == SendResult::Deferred) {
            logLine("crash collector answered report %s with status %ld; kept for later", report->eventId.c_str(),
                    status);
            continue;
        }
        // Accepted and Rejected reports both fall through to deletion. Only Deferred, RateLimited
        // and Unreachable keep the file.
        if (result == SendResult::Rejected)
            logLine("crash collector rejected report %s with status %ld; removed", report->eventId.c_str(), status);
        if (unlink(file.path.c_str()) != 0)
            logLine("cannot remove crash report %s", file.path.c_str());
    }
    // Sets done even after a pass that ended early, so stop's wait can end before maxWait.
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->done = true;
    shared->finished.notify_all();
}

} // namespace crashreport
