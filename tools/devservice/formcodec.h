#pragma once

#include <QByteArray>

// The percent-encoding the clients use for form values and header values:
// every byte other than A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
class FormCodec
{
public:
    static QByteArray encode(const QByteArray &bytes);
    // Strict: a "%" must be followed by two hexadecimal digits. "+" stays "+".
    static bool decode(const QByteArray &text, QByteArray *out);
    // True when `text` is exactly what encode() makes of its decoded value.
    static bool isCanonical(const QByteArray &text);
};
