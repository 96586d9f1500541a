#pragma once

#include <string>

// Helpers shared by the platform sources; not part of the public interface.
namespace platform::detail {

// $TMPDIR without trailing slashes, else "/tmp".
std::string tempDirectory();

// Turns any text into one safe file-name component. Letters, digits, "-",
// "_" and "." (not in front) stay; every other byte becomes "%XX", so distinct
// texts give distinct names. With `lowerCase`, ASCII letters are lower-cased
// first. Names that would be too long are cut and end in "~" and a hash of the
// whole text.
std::string safeFileName(const std::string &text, bool lowerCase);

// Whole contents of a file up to `maxBytes`; false when it cannot be read or
// is larger.
bool readFile(const std::string &path, std::string *contents, std::size_t maxBytes);

// Writes all of `data` to `fd`, retrying after interruptions; false on error.
bool writeAll(int fd, const std::string &data);

// Searches $PATH like a shell; a name with a slash is returned unchanged.
// Empty when not found.
std::string findExecutable(const std::string &program);

} // namespace platform::detail
