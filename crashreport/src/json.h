#pragma once

#include <string>

namespace crashreport {

// Appends `text` to `out` as a JSON string literal (quotes included). Control
// characters are escaped, so the literal never spans lines; bytes that are not
// valid UTF-8 are replaced with U+FFFD so the result is always valid JSON.
void appendJsonString(std::string &out, const std::string &text);
std::string jsonString(const std::string &text);

// UTF-8 form of a wide (UTF-32 on Linux) string; invalid code points become
// U+FFFD.
std::string utf8FromWide(const wchar_t *text);

} // namespace crashreport

namespace crashreport {

// Reads the JSON string literal starting at text[pos] (at its opening quote)
// into `out` as UTF-8 and moves `pos` past the closing quote. False when the
// literal is malformed.
bool parseJsonString(const std::string &text, size_t &pos, std::string &out);

// True when `text` is exactly one well-formed JSON value (surrounding blanks
// allowed), nested at most `maxDepth` deep.
bool isValidJson(const std::string &text, int maxDepth = 32);

} // namespace crashreport
