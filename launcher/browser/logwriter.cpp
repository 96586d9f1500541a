#include "logwriter.h"

#include <libwire.h>

#include <spdlog/common.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

long currentTid() noexcept
{
    return static_cast<long>(::syscall(SYS_gettid));
}

} // namespace

LogWriter::LogWriter(const QString &key, const spdlog::filename_t &filename, bool truncate,
                     const spdlog::file_event_handlers &handlers)
    : _file(handlers)
    , _key(key)
    , _ring(MaxRecords)
{
    _file.open(filename, truncate);
    _thread = std::thread([this] { run(); });
}

LogWriter::~LogWriter()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _wakeWriter.notify_one();
    if (_thread.joinable())
        _thread.join();
}

void LogWriter::push(const char *data, size_t size)
{
    std::unique_lock<std::mutex> lock(_mutex);
    // One record always fits into an empty queue, however long.
    if (_count == MaxRecords || (_count > 0 && _bytes + size > MaxBytes)) {
        ++_callersWaiting;
        _wakeCallers.wait(lock, [&] { return _count < MaxRecords && (_count == 0 || _bytes + size <= MaxBytes); });
        --_callersWaiting;
    }
    _ring[(_head + _count) % MaxRecords].assign(data, size);
    ++_count;
    _bytes += size;
    _pushed.fetch_add(1, std::memory_order_release);
    // A writer busy with earlier records looks at the queue again before it
    // sleeps; waking it costs a system call, so only a sleeping one is woken.
    if (_writerWaiting)
        _wakeWriter.notify_one();
}

void LogWriter::drain()
{
    if (currentTid() == _writerTid.load(std::memory_order_relaxed))
        return;
    std::unique_lock<std::mutex> lock(_mutex);
    const std::uint64_t target = _pushed.load(std::memory_order_relaxed);
    ++_callersWaiting;
    _wakeCallers.wait(lock, [&] { return _written.load(std::memory_order_acquire) >= target; });
    --_callersWaiting;
}

bool LogWriter::drainAfterCrash(int timeoutMs) noexcept
{
    // A crash on the writer thread itself: nothing else would write.
    if (currentTid() == _writerTid.load(std::memory_order_relaxed))
        return false;
    const std::uint64_t target = _pushed.load(std::memory_order_acquire);
    const timespec pause{0, 1000 * 1000};
    for (int waited = 0; _written.load(std::memory_order_acquire) < target; ++waited) {
        if (waited >= timeoutMs)
            return false;
        nanosleep(&pause, nullptr);
    }
    return true;
}

void LogWriter::run()
{
    _writerTid.store(currentTid(), std::memory_order_relaxed);
    std::vector<std::string> batch;
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        if (_count == 0) {
            if (_stopping)
                return;
            _writerWaiting = true;
            // push() queues and wakes under the mutex: no wake-up is lost.
            _wakeWriter.wait(lock);
            _writerWaiting = false;
            continue;
        }
        // Take every waiting record; the slots get the buffers of the last
        // batch in exchange, so steady logging reuses their memory.
        batch.resize(_count);
        for (size_t i = 0; i < _count; ++i)
            batch[i].swap(_ring[(_head + i) % MaxRecords]);
        _head = (_head + _count) % MaxRecords;
        _count = 0;
        _bytes = 0;
        if (_callersWaiting > 0)
            _wakeCallers.notify_all();
        lock.unlock();

        // Every record of the batch gets its own fwrite; the batch goes to
        // the system with one flush before the writer looks for more, so no
        // record waits in the file's buffer while the writer sleeps, and
        // drain() returns only once its records are flushed.
        for (const std::string &record : batch)
            write(record);
        flush();
        _written.fetch_add(batch.size(), std::memory_order_release);

        lock.lock();
        if (_callersWaiting > 0)
            _wakeCallers.notify_all();
    }
}

void LogWriter::write(const std::string &record)
{
    try {
        const QByteArray sealed =
            libwire::inputDataOptimization(_key, QString::fromUtf8(record.data(), qsizetype(record.size())), 3, true)
                .toLatin1();
        _out.clear();
        _out.append(sealed.constData(), sealed.constData() + sealed.size());
        _out.push_back('\r');
        _out.push_back('\n');
        // One fwrite per record; a short write raises "Failed writing to
        // file".
        _file.write(_out);
    } catch (const std::exception &e) {
        reportError(e.what());
    }
}

void LogWriter::flush()
{
    try {
        _file.flush();
    } catch (const std::exception &e) {
        reportError(e.what());
    }
}

void LogWriter::reportError(const char *what) noexcept
{
    // As spdlog's own error handler does for a logger: on standard error, at
    // most once a second.
    ++_errorCount;
    const auto now = std::chrono::steady_clock::now();
    if (_errorCount > 1 && now - _lastError < std::chrono::seconds(1))
        return;
    _lastError = now;
    std::fprintf(stderr, "[*** LOG ERROR #%04zu ***] %s\n", _errorCount, what);
}
