#pragma once

#include <QByteArray>

// The service side of docs/protocol.md, written straight on OpenSSL so the
// tests check the library against the document rather than against itself.
class WireCheck
{
public:
    static QByteArray hmacSha256(const QByteArray &key, const QByteArray &message);
    static QByteArray sha256Hex(const QByteArray &data);
    // Opens an envelope text; false when it does not authenticate.
    static bool open(const QByteArray &key, const QByteArray &text, const QByteArray &aad, QByteArray *plain);
    static QByteArray seal(const QByteArray &key, const QByteArray &plain, const QByteArray &aad,
                           const QByteArray &nonce);
};
