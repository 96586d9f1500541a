#pragma once

#include <string>

// UTF-8 and UTF-16 conversions for the host (no Qt here: the plug-in brings
// its own). Invalid input becomes U+FFFD.
std::u16string utf8ToUtf16(const std::string &text);
std::string utf16ToUtf8(const std::u16string &text);
