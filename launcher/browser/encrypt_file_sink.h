#pragma once

#include <libwire.h>

#include <QString>

#include <spdlog/details/file_helper.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <iterator>
#include <mutex>
#include <string>

namespace spdlog {
namespace sinks {

// A file sink that enciphers every formatted record before it reaches the
// disk: one line of ciphertext followed by "\r\n" per record.
template <typename Mutex> class basic_encrypt_file_sink final : public base_sink<Mutex>
{
public:
    basic_encrypt_file_sink(const QString &key, const filename_t &filename, bool truncate = false,
                            const file_event_handlers &handlers = {})
        : _fileHelper(handlers)
        , _key(key)
    {
        _fileHelper.open(filename, truncate);
    }

    const filename_t &filename() const { return _fileHelper.filename(); }

protected:
    void sink_it_(const details::log_msg &msg) override
    {
        memory_buf_t formatted;
        base_sink<Mutex>::formatter_->format(msg, formatted);
        std::string text(formatted.data(), formatted.size());
        // The pattern formatter ends records with this platform's line end;
        // the cipher gets the record without it.
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
            text.resize(text.size() - 2);
        else if (!text.empty() && text.back() == '\n')
            text.pop_back();
        const QString line =
            libwire::inputDataOptimization(_key, QString::fromUtf8(text.data(), int(text.size())), 3, true);
        memory_buf_t out;
        fmt::format_to(std::back_inserter(out), "{}\r\n", line.toStdString());
        // One fwrite per record; a short write raises "Failed writing to file".
        _fileHelper.write(out);
    }

    // A failed flush raises "Failed flush to file".
    void flush_() override { _fileHelper.flush(); }

private:
    details::file_helper _fileHelper;
    QString _key;
};

using encrypt_file_sink_mt = basic_encrypt_file_sink<std::mutex>;

} // namespace sinks
} // namespace spdlog
