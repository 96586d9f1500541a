/*
 * Thin static entry points to the envelope format: HMAC-SHA256 through OpenSSL, plus seal and
 * open, each of which builds a one-off EnvelopeCipher and so prepares the AES key schedule again
 * on every call.
 */
#include "envelope.h"

#include "envelopecipher.h"

#include <openssl/hmac.h>

namespace libwire {

namespace {

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

} // namespace

QByteArray Envelope::hmacSha256(const QByteArray &secret, const QByteArray &message)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outSize = 0;
    // HMAC accepts an empty key; OpenSSL wants a non-null pointer for it.
    static const unsigned char none = 0;
    const unsigned char *keyData = secret.isEmpty() ? &none : bytes(secret);
    // out has room for EVP_MAX_MD_SIZE bytes, enough for any digest; for SHA-256 outSize comes
    // back as 32. A failed HMAC returns an empty array.
    if (!HMAC(EVP_sha256(), keyData, int(secret.size()), bytes(message), size_t(message.size()), out, &outSize))
        return {};
    return QByteArray(reinterpret_cast<const char *>(out), int(outSize));
}

QByteArray Envelope::seal(const QByteArray &key, const QByteArray &plain, const QByteArray &aad,
                          const QByteArray &nonce)
{
    return EnvelopeCipher(key).seal(plain.constData(), plain.size(), aad, nonce);
}

bool Envelope::open(const QByteArray &key, const QByteArray &sealed, QByteArray *plain, const QByteArray &aad)
{
    return EnvelopeCipher(key).open(sealed, plain, aad);
}

} // namespace libwire
