#pragma once

#include <QString>

#include <spdlog/details/file_helper.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Writes formatted log records to the log file on its own thread, so that
// the thread that logs only hands the record over: each record is enciphered
// and written with one fwrite by the writer, in the order handed over; what
// the writer took from the queue in one go is flushed before it sleeps.
//
// The queue is bounded; a caller that finds it full waits for room, so no
// record is ever dropped. Records handed over before a crash reach the file
// because the crash paths wait for the writer (drainAfterCrash()).
class LogWriter
{
public:
    // Opens the file (raises "Failed opening file ... for writing" like
    // spdlog's file sinks) and starts the writer thread.
    LogWriter(const QString &key, const spdlog::filename_t &filename, bool truncate,
              const spdlog::file_event_handlers &handlers);
    // Writes every queued record, then stops the thread.
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    const spdlog::filename_t &filename() const { return _file.filename(); }

    // Hands one plain record (without line end) over; waits while the queue
    // is full.
    void push(const char *data, size_t size);

    // Returns once every record handed over before the call is in the file
    // and flushed. From the writer thread itself it returns at once.
    void drain();

    // drain() for a signal handler: only atomics and nanosleep. Gives up
    // after `timeoutMs` (the writer may be stuck behind a lock the crashed
    // thread holds). Returns true when everything handed over is written.
    bool drainAfterCrash(int timeoutMs) noexcept;

    // Most records and bytes waiting at once; beyond either, push() waits.
    static constexpr size_t MaxRecords = 4096;
    static constexpr size_t MaxBytes = 4 * 1024 * 1024;

private:
    void run();
    void write(const std::string &record);
    void flush();
    void reportError(const char *what) noexcept;

    spdlog::details::file_helper _file;
    const QString _key;

    std::mutex _mutex;
    std::condition_variable _wakeWriter;  // records arrived, or stopping
    std::condition_variable _wakeCallers; // room in the queue, or records written
    // Ring of MaxRecords slots; strings keep their capacity between uses.
    std::vector<std::string> _ring;
    size_t _head = 0;
    size_t _count = 0;
    size_t _bytes = 0;
    bool _writerWaiting = false;
    int _callersWaiting = 0;
    bool _stopping = false;

    // Read by drainAfterCrash() without the mutex.
    std::atomic<std::uint64_t> _pushed{0};
    std::atomic<std::uint64_t> _written{0};
    std::atomic<long> _writerTid{0};

    // The writer's line buffer, kept to reuse its memory.
    spdlog::memory_buf_t _out;
    // Only the writer thread reports errors.
    std::chrono::steady_clock::time_point _lastError;
    size_t _errorCount = 0;

    std::thread _thread;
};
