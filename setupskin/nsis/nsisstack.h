#pragma once

#include "nsisapi.h"

#include <cstddef>

namespace nsis {

// Takes the top entry into `buffer` (room for `capacity` characters including
// the terminator) and frees it. A longer text is cut to capacity - 1
// characters, never in the middle of a surrogate pair, and never read beyond
// `stringSize` characters. With no stack or an empty one the buffer is left
// as it is and false is returned.
bool popText(StackEntry **stacktop, int stringSize, char16_t *buffer, int capacity);

// Puts `text` (`length` characters) on top: an entry with room for
// `stringSize` characters, the text cut to stringSize - 1 characters.
// False when there is no stack, no room at all or no memory.
bool pushText(StackEntry **stacktop, int stringSize, const char16_t *text, std::size_t length);

// How many characters of `text` fit into `room` characters without splitting
// a surrogate pair.
std::size_t fittingLength(const char16_t *text, std::size_t length, std::size_t room);

} // namespace nsis
