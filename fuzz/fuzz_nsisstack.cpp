// The installer's string stack: random push and pop sequences, including
// entries that fill their whole block without a terminator, checked against a
// model of what each pop must give back.

#include "nsisstack.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Reader
{
    const uint8_t *data;
    size_t size;

    bool empty() const { return size == 0; }
    uint8_t byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    std::u16string text(size_t length)
    {
        std::u16string out;
        while (out.size() < length && size >= 2) {
            out.push_back(static_cast<char16_t>(data[0] | (data[1] << 8)));
            data += 2;
            size -= 2;
        }
        return out;
    }
};

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

// What popping an entry holding `stored` must give into `room` characters: the
// text up to its terminator, cut at `room` but never inside a surrogate pair.
void checkCut(const std::u16string &stored, const std::u16string &got, size_t room)
{
    const std::u16string whole = stored.substr(0, stored.find(char16_t(0)));
    if (got.size() > room || whole.compare(0, got.size(), got) != 0)
        std::abort();
    const size_t expected = whole.size() < room ? whole.size() : room;
    if (got.size() == expected)
        return;
    // One shorter only when a high surrogate would have ended the cut text.
    if (got.size() + 1 != expected || expected == whole.size() || !isHighSurrogate(whole[expected - 1]))
        std::abort();
}

// An entry built the way the setup program builds one, with exactly `chars`
// characters of room and no terminator when the text fills it.
nsis::StackEntry *rawEntry(const std::u16string &text, size_t chars)
{
    const size_t bytes = offsetof(nsis::StackEntry, text) + chars * sizeof(char16_t);
    auto *entry = static_cast<nsis::StackEntry *>(
        std::malloc(bytes < sizeof(nsis::StackEntry) ? sizeof(nsis::StackEntry) : bytes));
    std::memcpy(entry->text, text.data(), text.size() * sizeof(char16_t));
    return entry;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size};
    nsis::StackEntry *top = nullptr;
    struct Model
    {
        std::u16string stored;
        int stringSize;
    };
    std::vector<Model> model;

    while (!in.empty() && model.size() < 64) {
        switch (in.byte() % 3) {
        case 0: { // push through the plug-in
            const int stringSize = static_cast<int>(in.byte()) - 8;
            const std::u16string text = in.text(in.byte());
            const bool pushed = nsis::pushText(&top, stringSize, text.data(), text.size());
            if (pushed != (stringSize > 0))
                std::abort();
            if (pushed) {
                const size_t keep = nsis::fittingLength(text.data(), text.size(), size_t(stringSize - 1));
                model.push_back({text.substr(0, keep), stringSize});
            }
            break;
        }
        case 1: { // an entry the script pushed, filling its block
            const size_t chars = 1 + in.byte() % 64;
            std::u16string text = in.text(chars);
            text.resize(chars, u'x');
            nsis::StackEntry *entry = rawEntry(text, chars);
            entry->next = top;
            top = entry;
            model.push_back({text, static_cast<int>(chars)});
            break;
        }
        case 2: { // pop into a buffer of exactly `capacity` characters
            const int capacity = static_cast<int>(in.byte() % 80);
            std::vector<char16_t> buffer(capacity > 0 ? size_t(capacity) : 1, u'\xAAAA');
            const bool popped =
                nsis::popText(&top, model.empty() ? 0 : model.back().stringSize, buffer.data(), capacity);
            if (popped != (!model.empty() && capacity > 0))
                std::abort();
            if (!popped) {
                if (buffer[0] != u'\xAAAA')
                    std::abort();
                break;
            }
            const std::u16string got(buffer.data());
            checkCut(model.back().stored, got, size_t(capacity - 1));
            model.pop_back();
            break;
        }
        }
    }
    while (top) {
        char16_t buffer[4];
        if (!nsis::popText(&top, model.back().stringSize, buffer, 4))
            std::abort();
        model.pop_back();
    }
    if (!model.empty())
        std::abort();
    return 0;
}
