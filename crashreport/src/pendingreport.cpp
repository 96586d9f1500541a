/*
 * Reads a pending crash report and turns it into what the collector receives. parse checks the
 * "VZCRASH 1" text format line by line, each line a key, a blank and a value, up to an "end" line.
 * Attachment payloads are read by their declared byte length rather than by lines. eventJson
 * renders the parsed fields as one event object. envelope wraps that event and every attachment,
 * each behind a header line that carries its byte length.
 */
#include "pendingreport.h"

#include "dsn.h"
#include "json.h"

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>

namespace crashreport {

namespace {

// Longest accepted line. A longer line stops the reading, so the report is rejected as truncated.
constexpr size_t kMaxLine = 64 * 1024;
// Frames beyond this count are still parsed and checked, then dropped.
constexpr size_t kMaxFrames = 512;

// Decimal integer of at most 20 characters. It fails on strtoll's overflow error, on trailing
// characters, or when there are no digits.
bool parseInteger(const std::string &text, std::int64_t &value)
{
    if (text.empty() || text.size() > 20)
        return false;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || end == text.c_str())
        return false;
    value = v;
    return true;
}

// Needs "0x" followed by 1 to 16 hex digits, e.g. "0x7f" gives 127.
bool parseHex(const std::string &text, std::uint64_t &value)
{
    if (text.size() < 3 || text.size() > 18 || text.compare(0, 2, "0x") != 0)
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str() + 2, &end, 16);
    if (errno != 0 || *end != '\0' || end == text.c_str() + 2)
        return false;
    value = v;
    return true;
}

bool isEventId(const std::string &text)
{
    if (text.size() != 32)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The value must be exactly one string literal, with nothing after its closing quote.
bool wholeJsonString(const std::string &text, std::string &out)
{
    size_t pos = 0;
    return parseJsonString(text, pos, out) && pos == text.size();
}

// "module(symbol+0xoffset)[0xaddress]", as glibc writes it; every part but
// the address may be empty.
void parseSymbolText(const std::string &text, PendingReport::Frame &frame)
{
    // E.g. "libx.so(foo+0x1a) [0x4005d0]" drops the bracket part and the blank, giving module
    // "libx.so", symbol "foo" and offset 0x1a. Text that does not end in ')' is taken whole as the
    // module.
    std::string rest = text;
    const size_t bracket = rest.rfind('[');
    if (bracket != std::string::npos && rest.back() == ']')
        rest.resize(bracket);
    while (!rest.empty() && rest.back() == ' ')
        rest.pop_back();
    if (rest.empty() || rest.back() != ')') {
        frame.module = rest;
        return;
    }
    const size_t open = rest.rfind('(');
    if (open == std::string::npos) {
        frame.module = rest;
        return;
    }
    frame.module = rest.substr(0, open);
    const std::string inner = rest.substr(open + 1, rest.size() - open - 2);
    const size_t plus = inner.rfind('+');
    // With no '+', substr(0, npos) keeps the whole inner text as the symbol.
    frame.symbol = inner.substr(0, plus);
    if (plus != std::string::npos) {
        std::uint64_t offset = 0;
        if (parseHex(inner.substr(plus + 1), offset))
            frame.offset = offset;
    }
}

// A name that is not mangled gives a nonzero status and is returned unchanged. The buffer that
// __cxa_demangle allocates is freed here.
std::string demangle(const std::string &symbol)
{
    int status = 0;
    char *plain = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !plain)
        return symbol;
    std::string result = plain;
    std::free(plain);
    return result;
}

// Fixed width, e.g. 255 gives "0x00000000000000ff".
std::string hexText(std::uint64_t value)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%016" PRIx64, value);
    return buf;
}

// Takes milliseconds since the epoch, in UTC. E.g. 1500 gives "1970-01-01T00:00:01.500Z", or
// "1970-01-01T00:00:01Z" without milliseconds.
std::string isoTime(std::int64_t millis, bool withMillis)
{
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (withMillis) {
        std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(millis % 1000));
        out += buf;
    }
    return out + "Z";
}

std::string signalDescription(int signum)
{
    switch (signum) {
    case SIGSEGV:
        return "Segmentation fault";
    case SIGBUS:
        return "Bus error";
    case SIGILL:
        return "Illegal instruction";
    case SIGFPE:
        return "Floating-point exception";
    case SIGABRT:
        return "Aborted";
    default:
        return "Fatal signal";
    }
}

} // namespace

// On failure, returns nullopt and stores the reason in *error when error is not null.
std::optional<PendingReport> PendingReport::parse(const std::string &bytes, std::string *error)
{
    const auto fail = [error](const std::string &why) -> std::optional<PendingReport> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    PendingReport report;
    size_t pos = 0;
    // Takes the text up to the next newline and moves pos past it. It returns false when no
    // newline remains or the line exceeds kMaxLine, which ends the loop with ended still false.
    const auto nextLine = [&](std::string &line) {
        const size_t end = bytes.find('\n', pos);
        if (end == std::string::npos || end - pos > kMaxLine)
            return false;
        line.assign(bytes, pos, end - pos);
        pos = end + 1;
        return true;
    };

    std::string line;
    if (!nextLine(line) || line != "VZCRASH 1")
        return fail("not a crash report of format version 1");
    bool ended = false;
    bool haveSignal = false;
    while (nextLine(line)) {
        if (line == "end") {
            ended = true;
            break;
        }
        // The key ends at the first blank; the value may contain further blanks.
        const size_t blank = line.find(' ');
        if (blank == std::string::npos)
            return fail("line without value: " + line.substr(0, 40));
        const std::string key = line.substr(0, blank);
        const std::string value = line.substr(blank + 1);
        std::int64_t number = 0;
        if (key == "event_id") {
            if (!isEventId(value))
                return fail("bad event_id");
            report.eventId = value;
        } else if (key == "timestamp") {
            if (!parseInteger(value, report.timestamp))
                return fail("bad timestamp");
        } else if (key == "signal") {
            // The signal must lie in 1..1024 and is required. The code must fit a 32-bit int.
            if (!parseInteger(value, number) || number <= 0 || number > 1024)
                return fail("bad signal");
            report.signal = static_cast<int>(number);
            haveSignal = true;
        } else if (key == "signal_name") {
            report.signalName = value;
        } else if (key == "code") {
            if (!parseInteger(value, number) || number < INT32_MIN || number > INT32_MAX)
                return fail("bad code");
            report.code = static_cast<int>(number);
        } else if (key == "address") {
            if (!parseHex(value, report.address))
                return fail("bad address");
        } else if (key == "thread_id") {
            if (!parseInteger(value, report.threadId))
                return fail("bad thread_id");
        } else if (key == "release" || key == "environment") {
            std::string text;
            if (!wholeJsonString(value, text))
                return fail("bad " + key);
            (key == "release" ? report.release : report.environment) = text;
        } else if (key == "user") {
            // Must be a JSON object, checked in full, because eventJson inserts it into the event
            // unescaped.
            if (value.empty() || value[0] != '{' || !isValidJson(value))
                return fail("bad user");
            report.userJson = value;
        } else if (key == "frame") {
            // A hex address, optionally followed by glibc symbol text. A bad address fails the
            // whole report.
            const size_t sep = value.find(' ');
            Frame frame;
            if (!parseHex(value.substr(0, sep), frame.address))
                return fail("bad frame");
            if (sep != std::string::npos)
                parseSymbolText(value.substr(sep + 1), frame);
            if (report.frames.size() < kMaxFrames)
                report.frames.push_back(std::move(frame));
        } else if (key == "attachment") {
            const size_t sep = value.find(' ');
            std::int64_t length = 0;
            Attachment attachment;
            // The header is a 20-character length field, a blank, and the file name as a JSON
            // string. The raw payload and one newline follow. E.g. length 5 needs "hello\n" next,
            // and pos then moves on by 6.
            if (sep != 20 || !parseInteger(value.substr(0, sep), length) || length < 0 ||
                !wholeJsonString(value.substr(sep + 1), attachment.fileName))
                return fail("bad attachment header");
            // Checks that the payload and its newline fit within the remaining bytes before
            // copying anything.
            if (static_cast<std::uint64_t>(length) > bytes.size() - pos ||
                bytes.size() - pos - static_cast<size_t>(length) < 1 || bytes[pos + length] != '\n')
                return fail("attachment shorter than its length");
            attachment.bytes.assign(bytes, pos, static_cast<size_t>(length));
            pos += static_cast<size_t>(length) + 1;
            report.attachments.push_back(std::move(attachment));
        }
        // Unknown keys are skipped: later versions may add lines.
    }
    if (!ended)
        return fail("report is truncated (no end line)");
    // event_id and signal are required. Every other field keeps its default.
    if (report.eventId.empty() || !haveSignal)
        return fail("report lacks event_id or signal");
    // A missing name, or one with characters other than upper-case letters and digits, is built
    // from the number instead, e.g. signal 11 gives "SIG11".
    if (report.signalName.empty() ||
        report.signalName.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") != std::string::npos)
        report.signalName = "SIG" + std::to_string(report.signal);
    return report;
}

std::string PendingReport::eventJson() const
{
    // Frames are written in reverse file order. Symbol fields appear only for frames that have a
    // symbol, and the raw symbol is added only when demangling changed it.
    std::string frames = "[";
    // Sentry lists frames outermost first.
    for (auto it = this->frames.rbegin(); it != this->frames.rend(); ++it) {
        if (frames.size() > 1)
            frames += ',';
        frames += "{\"instruction_addr\":\"" + hexText(it->address) + "\"";
        if (!it->module.empty()) {
            frames += ",\"package\":";
            appendJsonString(frames, it->module);
        }
        if (!it->symbol.empty()) {
            const std::string plain = demangle(it->symbol);
            frames += ",\"function\":";
            appendJsonString(frames, plain);
            if (plain != it->symbol) {
                frames += ",\"symbol\":";
                appendJsonString(frames, it->symbol);
            }
            frames += ",\"symbol_addr_offset\":\"" + hexText(it->offset) + "\"";
        }
        frames += '}';
    }
    frames += ']';

    const std::string thread = std::to_string(threadId);
    // E.g. signal 11, code 1 at address 0 reads "Segmentation fault (signal 11, code 1) at
    // 0x0000000000000000".
    std::string value = signalDescription(signal) + " (signal " + std::to_string(signal) + ", code " +
                        std::to_string(code) + ") at " + hexText(address);

    std::string out = "{\"event_id\":\"" + eventId + "\"";
    // The stored timestamp is in seconds. It is scaled to milliseconds for isoTime and printed
    // without a fraction.
    out += ",\"timestamp\":\"" + isoTime(timestamp * 1000, false) + "\"";
    out += ",\"platform\":\"native\",\"level\":\"fatal\",\"logger\":\"crashreport\"";
    if (release) {
        out += ",\"release\":";
        appendJsonString(out, *release);
    }
    if (environment) {
        out += ",\"environment\":";
        appendJsonString(out, *environment);
    }
    // parse has already checked userJson as an object, so it is inserted as is.
    if (!userJson.empty())
        out += ",\"user\":" + userJson;
    out += ",\"contexts\":{\"os\":{\"name\":\"Linux\"}}";
    out += ",\"exception\":{\"values\":[{\"type\":";
    appendJsonString(out, signalName);
    out += ",\"value\":";
    appendJsonString(out, value);
    out += ",\"mechanism\":{\"type\":\"signalhandler\",\"handled\":false,\"synthetic\":true,"
           "\"meta\":{\"signal\":{\"number\":" +
           std::to_string(signal) + ",\"code\":" + std::to_string(code) + ",\"name\":";
    appendJsonString(out, signalName);
    out += "}}},\"thread_id\":" + thread + "}]}";
    out += ",\"threads\":{\"values\":[{\"id\":" + thread +
           ",\"crashed\":true,\"current\":true,\"stacktrace\":{\"frames\":" + frames + "}}]}";
    out += '}';
    return out;
}

// The first line holds event_id, the DSN text and sent_at, with sentAt given in milliseconds. An
// item header and body follow for the event and for each attachment, each body ended by a newline.
// The lengths count bytes, so binary attachments that contain newlines stay correctly framed.
std::string PendingReport::envelope(const Dsn &dsn, std::int64_t sentAt) const
{
    std::string out = "{\"event_id\":\"" + eventId + "\",\"dsn\":";
    appendJsonString(out, dsn.text());
    out += ",\"sent_at\":\"" + isoTime(sentAt, true) + "\"}\n";

    const std::string event = eventJson();
    out +=
        "{\"type\":\"event\",\"length\":" + std::to_string(event.size()) + ",\"content_type\":\"application/json\"}\n";
    out += event;
    out += '\n';
    for (const auto &attachment : attachments) {
        out += "{\"type\":\"attachment\",\"length\":" + std::to_string(attachment.bytes.size()) + ",\"filename\":";
        appendJsonString(out, attachment.fileName);
        out += ",\"attachment_type\":\"event.attachment\",\"content_type\":\"application/octet-stream\"}\n";
        out += attachment.bytes;
        out += '\n';
    }
    return out;
}

} // namespace crashreport
