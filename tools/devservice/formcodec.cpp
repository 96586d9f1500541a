/*
 * Converts between raw bytes and a strict percent-encoding. encode escapes every byte outside the
 * unreserved set, and decode reverses it but rejects broken escapes. isCanonical accepts text only
 * when a decode-then-encode round trip reproduces it byte for byte.
 */
#include "formcodec.h"

namespace {

bool unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

QByteArray FormCodec::encode(const QByteArray &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        if (unreserved(c)) {
            out.append(c);
        } else {
            // Cast so bytes above 0x7F index the digit table as 0-255 instead of going negative;
            // e.g. 0xE9 becomes %E9.
            const auto b = static_cast<unsigned char>(c);
            out.append('%');
            out.append(digits[b >> 4]);
            out.append(digits[b & 15]);
        }
    }
    return out;
}

bool FormCodec::decode(const QByteArray &text, QByteArray *out)
{
    QByteArray result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '%') {
            result.append(c);
            continue;
        }
        // Both hex digits must be present: a trailing "%" or "%4" fails instead of passing
        // through.
        if (i + 2 >= text.size())
            return false;
        const int hi = hexValue(text.at(i + 1));
        const int lo = hexValue(text.at(i + 2));
        if (hi < 0 || lo < 0)
            return false;
        result.append(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    *out = result;
    return true;
}

bool FormCodec::isCanonical(const QByteArray &text)
{
    QByteArray decoded;
    // Rejects lower-case hex ("%2f" re-encodes as "%2F"), needless escapes ("%41" re-encodes as
    // "A") and raw reserved bytes such as "+" or a space.
    return decode(text, &decoded) && encode(decoded) == text;
}
