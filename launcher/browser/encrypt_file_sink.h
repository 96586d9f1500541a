#pragma once

#include "logwriter.h"

#include <QString>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>

namespace spdlog {
namespace sinks {

// A file sink that enciphers every formatted record before it reaches the
// disk: one line of ciphertext followed by "\r\n" per record.
//
// The record is formatted on the thread that logs it (its time and thread id
// are that thread's); enciphering, writing and flushing happen in order on
// the writer thread of LogWriter. drain() waits until every record logged
// so far is in the file.
template <typename Mutex> class basic_encrypt_file_sink final : public base_sink<Mutex>
{
public:
    basic_encrypt_file_sink(const QString &key, const filename_t &filename, bool truncate = false,
                            const file_event_handlers &handlers = {})
        : _writer(key, filename, truncate, handlers)
    {
    }

    const filename_t &filename() const { return _writer.filename(); }

    void drain() { _writer.drain(); }
    bool drainAfterCrash(int timeoutMs) noexcept { return _writer.drainAfterCrash(timeoutMs); }

protected:
    void sink_it_(const details::log_msg &msg) override
    {
        memory_buf_t formatted;
        base_sink<Mutex>::formatter_->format(msg, formatted);
        size_t size = formatted.size();
        // The pattern formatter ends records with this platform's line end;
        // the cipher gets the record without it.
        if (size >= 2 && formatted[size - 2] == '\r' && formatted[size - 1] == '\n')
            size -= 2;
        else if (size >= 1 && formatted[size - 1] == '\n')
            size -= 1;
        _writer.push(formatted.data(), size);
    }

    // The writer flushes the file after every record it writes; a caller
    // that must know a record is in the file uses drain().
    void flush_() override {}

private:
    LogWriter _writer;
};

using encrypt_file_sink_mt = basic_encrypt_file_sink<std::mutex>;

} // namespace sinks
} // namespace spdlog
