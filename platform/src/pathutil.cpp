/*
 * Shared helpers for the platform sources: finding the temporary directory, turning any text into
 * one file-name component, writing and reading whole files while retrying after EINTR, and
 * searching PATH like a shell. The functions keep no shared state and can be called in any order.
 * safeFileName appends a hash of the whole text when it cuts a long name.
 */
#include "pathutil.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::detail {

namespace {

// Longest component we produce; well below NAME_MAX (255) so callers may add
// a prefix or suffix.
constexpr std::size_t maxComponent = 200;

// This is the 64-bit FNV-1a hash of every byte. Two long texts whose cut names start the same
// still get different suffixes, unless their hashes collide.
std::uint64_t fnv1a(const std::string &text)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace

std::string tempDirectory()
{
    const char *env = std::getenv("TMPDIR");
    std::string dir = env ? env : "";
    // Trailing slashes are removed so callers can append "/name", and the size check keeps "/"
    // itself. For example, "/tmp//" becomes "/tmp".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir.empty() ? std::string("/tmp") : dir;
}

std::string safeFileName(const std::string &text, bool lowerCase)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Letters are lower-cased before the plain test, so with lowerCase an "A" becomes "a"
        // instead of an escape.
        if (lowerCase && c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || (c == '.' && i > 0);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    // Empty text gives "%". No non-empty text can give it, because every escape has two hex digits
    // after the "%".
    if (out.empty())
        out = "%";
    if (out.size() > maxComponent) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(fnv1a(text)));
        // The name is cut to 183 characters; adding "~" and 16 hex digits (17 characters) makes
        // exactly 200.
        out.resize(maxComponent - 17);
        out += suffix;
    }
    return out;
}

bool writeAll(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns zero counts as a failure, so the loop cannot spin forever.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readFile(const std::string &path, std::string *contents, std::size_t maxBytes)
{
    contents->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // A file larger than maxBytes fails instead of being truncated. A file of exactly maxBytes
        // is accepted.
        if (contents->size() + static_cast<std::size_t>(n) > maxBytes) {
            ok = false;
            break;
        }
        contents->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok)
        contents->clear();
    return ok;
}

std::string findExecutable(const std::string &program)
{
    if (program.empty())
        return std::string();
    if (program.find('/') != std::string::npos)
        return program;
    const char *env = std::getenv("PATH");
    const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry means the current directory, as in a shell. For example, "/bin::"
        // tries "/bin", then "." twice.
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + program;
        struct stat st;
        // Only regular files the process may execute qualify, so a directory with the program's
        // name is skipped.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::string();
}

} // namespace platform::detail
