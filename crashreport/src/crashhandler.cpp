#include "crashhandler.h"

#include "value.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace crashreport {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kMaxFrames = 128;
constexpr std::uint64_t kMaxAttachmentBytes = 16u * 1024u * 1024u;
constexpr size_t kAltStackSize = 256 * 1024;

// The handler's view of the setup: plain pointers into strings owned by
// `Installed`, swapped atomically so the handler never sees a half-made one.
struct Installed
{
    CrashSetup setup;
    sentry_value_t event{nullptr};
};

std::atomic<Installed *> g_installed{nullptr};
std::atomic<const char *> g_userJson{nullptr};
// Thread id of the thread writing a report, 0 while none is.
std::atomic<int> g_handling{0};
struct sigaction g_previous[kSignalCount];
bool g_haveHandlers = false;

// Old setups and user texts stay alive for the life of the process: a handler
// running on another thread may still be reading them.
std::mutex g_keepMutex;
std::vector<std::unique_ptr<Installed>> g_keepSetups;
std::vector<std::unique_ptr<std::string>> g_keepUsers;

char g_copyBuffer[16384];

const char *signalName(int signum)
{
    switch (signum) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "UNKNOWN";
    }
}

// Output to a file descriptor with only async-signal-safe calls.
class SafeWriter
{
public:
    explicit SafeWriter(int fd)
        : _fd(fd)
    {
    }

    bool ok() const { return _ok; }

    void raw(const char *data, size_t size)
    {
        while (_ok && size > 0) {
            const ssize_t n = ::write(_fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                _ok = false;
                return;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
    }
    void text(const char *s) { raw(s, std::strlen(s)); }
    void decimal(std::uint64_t v, int width = 0)
    {
        char buf[24];
        int i = sizeof buf;
        do {
            buf[--i] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0 && i > 0);
        while (sizeof buf - i < static_cast<size_t>(width) && i > 0)
            buf[--i] = '0';
        raw(buf + i, sizeof buf - i);
    }
    void signedDecimal(std::int64_t v)
    {
        if (v < 0) {
            text("-");
            decimal(static_cast<std::uint64_t>(-(v + 1)) + 1);
        } else {
            decimal(static_cast<std::uint64_t>(v));
        }
    }
    void hex(std::uint64_t v)
    {
        static const char digits[] = "0123456789abcdef";
        char buf[18] = {'0', 'x'};
        for (int i = 0; i < 16; ++i)
            buf[2 + i] = digits[(v >> (60 - 4 * i)) & 0xF];
        raw(buf, sizeof buf);
    }

private:
    int _fd;
    bool _ok = true;
};

std::uintptr_t programCounter(void *context)
{
    if (!context)
        return 0;
    const auto *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#elif defined(__i386__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#else
    (void)uc;
    return 0;
#endif
}

void writeFrames(SafeWriter &out, int fd, void *context)
{
    void *frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // Start at the faulting instruction, leaving out the handler's own frames
    // and the signal trampoline. When it cannot be found (a raised signal such
    // as abort()), keep everything after the handler itself.
    int first = count > 1 ? 1 : 0;
    const std::uintptr_t pc = programCounter(context);
    for (int i = 0; i < count && pc != 0; ++i) {
        if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc) {
            first = i;
            break;
        }
    }
    for (int i = first; i < count; ++i) {
        out.text("frame ");
        out.hex(reinterpret_cast<std::uintptr_t>(frames[i]));
        out.text(" ");
        if (!out.ok())
            return;
        // Writes "module(symbol+offset)[address]\n" without allocating.
        backtrace_symbols_fd(&frames[i], 1, fd);
    }
}

void copyAttachment(SafeWriter &out, int fd, const CrashSetup::Attachment &attachment)
{
    // Non-blocking, so that a FIFO in place of the file cannot hold the
    // handler; anything but a regular file is sent empty.
    int in = ::open(attachment.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    std::uint64_t size = 0;
    if (in >= 0) {
        struct stat st;
        if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(in);
            in = -1;
        } else if (st.st_size > 0) {
            size = static_cast<std::uint64_t>(st.st_size);
        }
        // A large file is sent as its tail, the part nearest to the crash.
        if (size > kMaxAttachmentBytes) {
            ::lseek(in, static_cast<off_t>(size - kMaxAttachmentBytes), SEEK_SET);
            size = kMaxAttachmentBytes;
        }
    }
    out.text("attachment ");
    const off_t lengthAt = ::lseek(fd, 0, SEEK_CUR);
    out.decimal(0, 20);
    out.text(" ");
    out.text(attachment.nameJson.c_str());
    out.text("\n");
    std::uint64_t copied = 0;
    if (in >= 0) {
        while (out.ok() && copied < size) {
            size_t want = sizeof g_copyBuffer;
            if (size - copied < want)
                want = static_cast<size_t>(size - copied);
            const ssize_t n = ::read(in, g_copyBuffer, want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // the file shrank: send what there was
            out.raw(g_copyBuffer, static_cast<size_t>(n));
            copied += static_cast<std::uint64_t>(n);
        }
        ::close(in);
    }
    if (copied != 0 && lengthAt >= 0) {
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        ::lseek(fd, lengthAt, SEEK_SET);
        out.decimal(copied, 20);
        ::lseek(fd, end, SEEK_SET);
    }
    out.text("\n");
}

void writeReport(const CrashSetup &setup, int signum, const siginfo_t *info, void *context)
{
    const int fd = ::open(setup.tmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    SafeWriter out(fd);
    struct timespec now
    {
    };
    clock_gettime(CLOCK_REALTIME, &now);

    out.text("VZCRASH 1\nevent_id ");
    out.text(setup.eventId.c_str());
    out.text("\ntimestamp ");
    out.signedDecimal(now.tv_sec);
    out.text("\nsignal ");
    out.decimal(static_cast<std::uint64_t>(signum));
    out.text("\nsignal_name ");
    out.text(signalName(signum));
    out.text("\ncode ");
    out.signedDecimal(info ? info->si_code : 0);
    out.text("\naddress ");
    out.hex(info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
    out.text("\nthread_id ");
    out.signedDecimal(static_cast<std::int64_t>(::syscall(SYS_gettid)));
    out.text("\n");
    if (!setup.releaseJson.empty()) {
        out.text("release ");
        out.text(setup.releaseJson.c_str());
        out.text("\n");
    }
    if (!setup.environmentJson.empty()) {
        out.text("environment ");
        out.text(setup.environmentJson.c_str());
        out.text("\n");
    }
    if (const char *user = g_userJson.load(std::memory_order_acquire)) {
        out.text("user ");
        out.text(user);
        out.text("\n");
    }
    writeFrames(out, fd, context);
    for (const auto &attachment : setup.attachments)
        copyAttachment(out, fd, attachment);
    out.text("end\n");

    const bool written = out.ok() && ::fsync(fd) == 0;
    ::close(fd);
    // Only a complete report gets its final name; a torn one stays ".tmp".
    if (written)
        ::rename(setup.tmpPath.c_str(), setup.crashPath.c_str());
}

void dieWith(int signum)
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signum, &dfl, nullptr);
    // The signal is blocked while the handler runs; it is delivered on
    // return. A faulting instruction also faults again under the default.
    ::raise(signum);
}

void onSignal(int signum, siginfo_t *info, void *context);

void setAltStack()
{
    static char *stack = nullptr;
    stack_t current;
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return; // this thread has one already
    if (!stack)
        stack = new char[kAltStackSize];
    stack_t ss;
    ss.ss_sp = stack;
    ss.ss_size = kAltStackSize;
    ss.ss_flags = 0;
    ::sigaltstack(&ss, nullptr);
}

// Lazy parts of backtrace() (loading the unwinder) and of the symbol lookup
// allocate; running them once here keeps the handler from doing so.
void warmUpBacktrace()
{
    void *frames[4];
    const int count = backtrace(frames, 4);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        backtrace_symbols_fd(frames, count, devNull);
        ::close(devNull);
    }
}

void onSignal(int signum, siginfo_t *info, void *context)
{
    const int self = static_cast<int>(::syscall(SYS_gettid));
    int expected = 0;
    if (!g_handling.compare_exchange_strong(expected, self)) {
        // A fault inside the handler itself (or the on-crash callback): give up.
        if (expected == self) {
            dieWith(signum);
            return;
        }
        // Another thread is writing its report: give it time to finish; the
        // process ends with that thread's signal.
        struct timespec pause
        {
            0, 100 * 1000 * 1000
        };
        for (int i = 0; i < 100; ++i)
            nanosleep(&pause, nullptr);
        dieWith(signum);
        return;
    }
    const Installed *installed = g_installed.load(std::memory_order_acquire);
    if (installed) {
        const CrashSetup &setup = installed->setup;
        bool keep = true;
        if (setup.onCrash) {
            sentry_ucontext_t uctx{signum, info, context};
            const sentry_value_t result = setup.onCrash(&uctx, installed->event, setup.closure);
            keep = !sentry_value_is_null(result);
        }
        if (keep)
            writeReport(setup, signum, info, context);
    }
    dieWith(signum);
}

} // namespace

void CrashHandler::install(const CrashSetup &setup)
{
    auto installed = std::make_unique<Installed>();
    installed->setup = setup;
    installed->event = sentry_value_new_object();
    sentry_value_set_by_key(installed->event, "level", sentry_value_new_string("fatal"));
    installed->event._data->pinned = true;

    warmUpBacktrace();
    setAltStack();

    std::lock_guard<std::mutex> lock(g_keepMutex);
    g_installed.store(installed.get(), std::memory_order_release);
    g_keepSetups.push_back(std::move(installed));
    if (!g_haveHandlers) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = &onSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kSignalCount; ++i)
            ::sigaction(kSignals[i], &action, &g_previous[i]);
        g_haveHandlers = true;
    }
}

void CrashHandler::uninstall()
{
    std::lock_guard<std::mutex> lock(g_keepMutex);
    if (g_haveHandlers) {
        for (int i = 0; i < kSignalCount; ++i)
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_haveHandlers = false;
    }
    g_installed.store(nullptr, std::memory_order_release);
}

bool CrashHandler::isInstalled()
{
    return g_installed.load(std::memory_order_acquire) != nullptr;
}

void CrashHandler::setUserJson(const std::string &json)
{
    std::lock_guard<std::mutex> lock(g_keepMutex);
    if (json.empty()) {
        g_userJson.store(nullptr, std::memory_order_release);
        return;
    }
    g_keepUsers.push_back(std::make_unique<std::string>(json));
    g_userJson.store(g_keepUsers.back()->c_str(), std::memory_order_release);
}

} // namespace crashreport
