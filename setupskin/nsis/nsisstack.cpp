/*
 * Moves UTF-16 text between plain buffers and the script's linked string stack. A pop frees the
 * top entry with free and a push allocates a new one with calloc. Both directions shorten long
 * text through fittingLength, so neither ever writes past the room it is given.
 */
#include "nsisstack.h"

#include <cstdlib>
#include <cstring>

namespace nsis {

std::size_t fittingLength(const char16_t *text, std::size_t length, std::size_t room)
{
    if (length <= room)
        return length;
    std::size_t keep = room;
    // A high surrogate whose partner would be cut off goes too.
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF)
        --keep;
    return keep;
}

bool popText(StackEntry **stacktop, int stringSize, char16_t *buffer, int capacity)
{
    if (!stacktop || !*stacktop || !buffer || capacity <= 0)
        return false;
    StackEntry *top = *stacktop;
    // The entry holds at most stringSize characters; stop there even when the
    // terminator is missing.
    const std::size_t limit = stringSize > 0 ? static_cast<std::size_t>(stringSize) : 0;
    std::size_t length = 0;
    // The scan is bounded by stringSize, so an entry without a terminator is never read past its
    // allocation.
    while (length < limit && top->text[length] != 0)
        ++length;
    const std::size_t keep = fittingLength(top->text, length, static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, top->text, keep * sizeof(char16_t));
    buffer[keep] = 0;
    *stacktop = top->next;
    std::free(top);
    return true;
}

bool pushText(StackEntry **stacktop, int stringSize, const char16_t *text, std::size_t length)
{
    if (!stacktop || stringSize <= 0)
        return false;
    auto *entry = static_cast<StackEntry *>(
        std::calloc(1, sizeof(StackEntry) + static_cast<std::size_t>(stringSize) * sizeof(char16_t)));
    if (!entry)
        return false;
    // A null text is pushed as an empty entry rather than rejected.
    const std::size_t keep = fittingLength(text, text ? length : 0, static_cast<std::size_t>(stringSize - 1));
    if (keep > 0)
        std::memcpy(entry->text, text, keep * sizeof(char16_t));
    entry->text[keep] = 0;
    entry->next = *stacktop;
    *stacktop = entry;
    return true;
}

} // namespace nsis
