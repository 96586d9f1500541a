/*
 * Converts text to JSON string literals and back, and checks whole JSON documents.
 * appendJsonString escapes its input and repairs UTF-8 on the way out. parseJsonString decodes
 * escapes and surrogate pairs on the way in. isValidJson runs JsonChecker, which checks every
 * string through parseJsonString, so both directions apply the same UTF-8 rules from validSequence
 * and appendUtf8.
 */
#include "json.h"

#include <cstdint>
#include <cstdio>

namespace crashreport {

namespace {

// Encodes one code point in 1 to 4 bytes. Surrogates and values above U+10FFFF become U+FFFD
// first, so the output is valid UTF-8; e.g. 0xE9 gives C3 A9.
void appendUtf8(std::string &out, std::uint32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when invalid.
size_t validSequence(const std::string &text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    size_t len;
    std::uint32_t cp;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Smallest code point each length may encode, indexed by length. E.g. C0 80 decodes to 0,
    // which is under 0x80, so it is refused as overlong.
    static const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

void appendJsonString(std::string &out, const std::string &text)
{
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                // A valid multi-byte sequence is copied whole. An invalid byte becomes one U+FFFD
                // and the scan moves on by a single byte, so "\xC3(" becomes U+FFFD followed by
                // "(".
                const size_t len = validSequence(text, i);
                if (len == 0) {
                    appendUtf8(out, 0xFFFD);
                } else {
                    out.append(text, i, len);
                    // Skips the shared ++i, since i has already moved past the whole sequence.
                    i += len;
                    continue;
                }
            }
        }
        ++i;
    }
    out += '"';
}

std::string jsonString(const std::string &text)
{
    std::string out;
    appendJsonString(out, text);
    return out;
}

std::string utf8FromWide(const wchar_t *text)
{
    std::string out;
    if (!text)
        return out;
    // Each wchar_t is taken as one code point. A null pointer gives an empty string.
    for (; *text; ++text)
        appendUtf8(out, static_cast<std::uint32_t>(*text));
    return out;
}

} // namespace crashreport

namespace crashreport {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads exactly four hex digits, of either case, into value. Returns false when fewer remain or
// one of them is not hex.
bool readHex4(const std::string &text, size_t pos, std::uint32_t &value)
{
    if (pos + 4 > text.size())
        return false;
    value = 0;
    for (size_t i = 0; i < 4; ++i) {
        const int v = hexValue(text[pos + i]);
        if (v < 0)
            return false;
        value = (value << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

// Recursive-descent validator that only moves _pos forward and builds no tree. run succeeds only
// when one value is followed by nothing but blanks.
class JsonChecker
{
public:
    JsonChecker(const std::string &text, int maxDepth)
        : _text(text)
        , _maxDepth(maxDepth)
    {
    }

    bool run()
    {
        skipBlanks();
        // The top-level value has depth 0 and each container's members one more. So maxDepth 0
        // still allows a scalar or an empty container, but not "[1]".
        if (!value(0))
            return false;
        skipBlanks();
        return _pos == _text.size();
    }

private:
    void skipBlanks()
    {
        while (_pos < _text.size() &&
               (_text[_pos] == ' ' || _text[_pos] == '\t' || _text[_pos] == '\n' || _text[_pos] == '\r'))
            ++_pos;
    }
    bool literal(const char *word)
    {
        const size_t len = std::char_traits<char>::length(word);
        if (_text.compare(_pos, len, word) != 0)
            return false;
        _pos += len;
        return true;
    }
    bool digits()
    {
        const size_t start = _pos;
        while (_pos < _text.size() && _text[_pos] >= '0' && _text[_pos] <= '9')
            ++_pos;
        return _pos > start;
    }
    // Optional minus, digits, an optional fraction, then an optional exponent with a sign. value
    // calls it only when _pos is inside the text.
    bool number()
    {
        if (_text[_pos] == '-')
            ++_pos;
        if (!digits())
            return false;
        if (_pos < _text.size() && _text[_pos] == '.') {
            ++_pos;
            if (!digits())
                return false;
        }
        if (_pos < _text.size() && (_text[_pos] == 'e' || _text[_pos] == 'E')) {
            ++_pos;
            if (_pos < _text.size() && (_text[_pos] == '+' || _text[_pos] == '-'))
                ++_pos;
            if (!digits())
                return false;
        }
        return true;
    }
    // Strings are checked by decoding them and throwing the result away, so raw control bytes, bad
    // escapes and invalid UTF-8 all fail.
    bool string()
    {
        std::string ignored;
        return parseJsonString(_text, _pos, ignored);
    }
    bool value(int depth)
    {
        if (_pos >= _text.size() || depth > _maxDepth)
            return false;
        const char c = _text[_pos];
        if (c == '"')
            return string();
        if (c == '{' || c == '[') {
            const bool object = c == '{';
            const char close = object ? '}' : ']';
            ++_pos;
            skipBlanks();
            // An empty container closes at once. Otherwise each member must be followed by a comma
            // or the closer, so "[1,]" fails when value meets ']'.
            if (_pos < _text.size() && _text[_pos] == close) {
                ++_pos;
                return true;
            }
            for (;;) {
                skipBlanks();
                if (object) {
                    if (_pos >= _text.size() || _text[_pos] != '"' || !string())
                        return false;
                    skipBlanks();
                    if (_pos >= _text.size() || _text[_pos] != ':')
                        return false;
                    ++_pos;
                    skipBlanks();
                }
                if (!value(depth + 1))
                    return false;
                skipBlanks();
                if (_pos >= _text.size())
                    return false;
                if (_text[_pos] == close) {
                    ++_pos;
                    return true;
                }
                if (_text[_pos] != ',')
                    return false;
                ++_pos;
            }
        }
        if (c == 't')
            return literal("true");
        if (c == 'f')
            return literal("false");
        if (c == 'n')
            return literal("null");
        // Any other character must start a number. Stray characters fail because digits() finds
        // none.
        return number();
    }

    const std::string &_text;
    const int _maxDepth;
    size_t _pos = 0;
};

} // namespace

// The text is decoded into a local and moved into out, with pos advanced, only when the closing
// quote is found. On failure, out and pos are left unchanged.
bool parseJsonString(const std::string &text, size_t &pos, std::string &out)
{
    if (pos >= text.size() || text[pos] != '"')
        return false;
    size_t i = pos + 1;
    std::string result;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            pos = i + 1;
            out = std::move(result);
            return true;
        }
        // Raw control bytes must be escaped inside a literal.
        if (c < 0x20)
            return false;
        if (c != '\\') {
            const size_t len = validSequence(text, i);
            if (len == 0)
                return false;
            result.append(text, i, len);
            i += len;
            continue;
        }
        if (i + 1 >= text.size())
            return false;
        const char e = text[i + 1];
        i += 2;
        switch (e) {
        case '"':
        case '\\':
        case '/':
            result += e;
            break;
        case 'b':
            result += '\b';
            break;
        case 'f':
            result += '\f';
            break;
        case 'n':
            result += '\n';
            break;
        case 'r':
            result += '\r';
            break;
        case 't':
            result += '\t';
            break;
        case 'u': {
            std::uint32_t cp;
            if (!readHex4(text, i, cp))
                return false;
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                std::uint32_t low;
                if (i + 6 <= text.size() && text[i] == '\\' && text[i + 1] == 'u' && readHex4(text, i + 2, low) &&
                    low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
            }
            appendUtf8(result, cp);
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

bool isValidJson(const std::string &text, int maxDepth)
{
    return JsonChecker(text, maxDepth).run();
}

} // namespace crashreport
