#pragma once

#include <QByteArray>

namespace libwire {

// The sealed form shared by the text cipher and the transport encryption:
// Base64 of version byte 1, a 12-byte nonce, the AES-256-GCM cipher text and
// its 16-byte tag.
class Envelope
{
public:
    static constexpr int NonceSize = 12;
    static constexpr int TagSize = 16;
    static constexpr int KeySize = 32;

    // Seals `plain` under the 32-byte `key`. `nonce` is for test vectors only:
    // leave it empty and a random one is drawn. Returns an empty array only if
    // the key has the wrong size or the cipher library fails.
    static QByteArray seal(const QByteArray &key, const QByteArray &plain, const QByteArray &aad = {},
                           const QByteArray &nonce = {});

    // Opens a sealed text; surrounding ASCII white space is ignored. Returns
    // false, leaving `plain` empty, for anything malformed, foreign or tampered.
    static bool open(const QByteArray &key, const QByteArray &sealed, QByteArray *plain, const QByteArray &aad = {});

    // HMAC-SHA256(secret, message): makes every 32-byte key of the library and
    // the request signature.
    static QByteArray hmacSha256(const QByteArray &secret, const QByteArray &message);
};

} // namespace libwire
