/*
 * Recomputes with OpenSSL, apart from the library, the values the libwire tests check:
 * HMAC-SHA256, hex SHA-256, and AES-256-GCM sealing and opening. Sealed texts use one layout
 * throughout: a version byte of 1, a 12-byte nonce, the cipher text and a 16-byte tag, all
 * base64-encoded. open reads exactly the layout seal writes, for the same key and associated data.
 * The tests use the pair both to act as the service side of a call and to check what the library
 * produces.
 */
#include "wirecheck.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

const unsigned char *u(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

} // namespace

QByteArray WireCheck::hmacSha256(const QByteArray &key, const QByteArray &message)
{
    unsigned char out[32];
    unsigned int size = 0;
    // An empty key still passes a valid pointer, together with length 0, to HMAC.
    const unsigned char empty = 0;
    HMAC(EVP_sha256(), key.isEmpty() ? &empty : u(key), int(key.size()), u(message), size_t(message.size()), out,
         &size);
    return QByteArray(reinterpret_cast<const char *>(out), int(size));
}

QByteArray WireCheck::sha256Hex(const QByteArray &data)
{
    unsigned char out[32];
    unsigned int size = 0;
    EVP_Digest(data.constData(), size_t(data.size()), out, &size, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char *>(out), int(size)).toHex();
}

bool WireCheck::open(const QByteArray &key, const QByteArray &text, const QByteArray &aad, QByteArray *plain)
{
    // Surrounding white space is dropped first; 29 bytes is the least that holds version, nonce
    // and tag.
    const QByteArray raw = QByteArray::fromBase64(text.trimmed());
    if (raw.size() < 29 || raw.at(0) != 1)
        return false;
    const QByteArray nonce = raw.mid(1, 12);
    // The cipher text is whatever lies between the 13 leading bytes and the 16-byte tag, and may
    // be empty.
    const QByteArray cipher = raw.mid(13, raw.size() - 29);
    QByteArray tag = raw.right(16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Sixteen bytes of slack beyond the cipher text for OpenSSL's output.
    QByteArray out(cipher.size() + 16, '\0');
    int len = 0;
    int total = 0;
    bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u(key), u(nonce)) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &len, u(aad), int(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len, u(cipher), int(cipher.size())) == 1;
    // Only the update step produces plain text, so total counts the bytes that are kept.
    total = len;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + total, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // On failure *plain is left as it was.
    if (ok)
        *plain = out.left(total);
    return ok;
}

// Expects a 32-byte key for AES-256 and a 12-byte nonce, since open reads the nonce as the 12
// bytes after the version.
QByteArray WireCheck::seal(const QByteArray &key, const QByteArray &plain, const QByteArray &aad,
                           const QByteArray &nonce)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray out(plain.size() + 16, '\0');
    QByteArray tag(16, '\0');
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u(key), u(nonce));
    EVP_EncryptUpdate(ctx, nullptr, &len, u(aad), int(aad.size()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len, u(plain), int(plain.size()));
    const int total = len;
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + total, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(ctx);
    // Written in the layout open reads: version 1, nonce, cipher text, tag, then base64.
    return (QByteArray(1, '\x01') + nonce + out.left(total) + tag).toBase64();
}
