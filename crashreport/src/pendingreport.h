#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crashreport {

class Dsn;

// A crash report as the signal handler left it on disk (layout in
// docs/crash-reports.md), and its form as a Sentry envelope.
class PendingReport
{
public:
    struct Frame
    {
        std::uint64_t address = 0;
        std::string module;
        std::string symbol; // mangled name, empty when unknown
        std::uint64_t offset = 0;
    };
    struct Attachment
    {
        std::string fileName;
        std::string bytes;
    };

    // Nullopt, with the reason in `error`, when the file is damaged.
    static std::optional<PendingReport> parse(const std::string &bytes, std::string *error = nullptr);

    // `sentAt` is Unix time in milliseconds.
    std::string envelope(const Dsn &dsn, std::int64_t sentAt) const;
    std::string eventJson() const;

    std::string eventId;
    std::int64_t timestamp = 0;
    int signal = 0;
    std::string signalName;
    int code = 0;
    std::uint64_t address = 0;
    std::int64_t threadId = 0;
    std::optional<std::string> release;
    std::optional<std::string> environment;
    std::string userJson;      // empty when absent
    std::vector<Frame> frames; // innermost first
    std::vector<Attachment> attachments;
};

} // namespace crashreport
