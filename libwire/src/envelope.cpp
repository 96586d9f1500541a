#include "envelope.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>

namespace libwire {

namespace {

constexpr char Version = 0x01;
// The cipher library counts in int.
constexpr qsizetype MaxPlainSize = std::numeric_limits<int>::max() - 64;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

bool isBase64Text(const QByteArray &text)
{
    if (text.isEmpty() || text.size() % 4 != 0)
        return false;
    const qsizetype padding = text.endsWith("==") ? 2 : (text.endsWith('=') ? 1 : 0);
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        const char c = text.at(i);
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

QByteArray Envelope::hmacSha256(const QByteArray &secret, const QByteArray &message)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outSize = 0;
    // HMAC accepts an empty key; OpenSSL wants a non-null pointer for it.
    static const unsigned char none = 0;
    const unsigned char *keyData = secret.isEmpty() ? &none : bytes(secret);
    if (!HMAC(EVP_sha256(), keyData, int(secret.size()), bytes(message), size_t(message.size()), out, &outSize))
        return {};
    return QByteArray(reinterpret_cast<const char *>(out), int(outSize));
}

QByteArray Envelope::seal(const QByteArray &key, const QByteArray &plain, const QByteArray &aad,
                          const QByteArray &nonce)
{
    if (key.size() != KeySize || (!nonce.isEmpty() && nonce.size() != NonceSize) || plain.size() > MaxPlainSize ||
        aad.size() > MaxPlainSize)
        return {};

    QByteArray out(1 + NonceSize + plain.size() + TagSize, Qt::Uninitialized);
    out[0] = Version;
    auto *iv = reinterpret_cast<unsigned char *>(out.data() + 1);
    if (nonce.isEmpty()) {
        if (RAND_bytes(iv, NonceSize) != 1)
            return {};
    } else {
        std::copy(nonce.cbegin(), nonce.cend(), out.begin() + 1);
    }

    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    auto *cipherText = reinterpret_cast<unsigned char *>(out.data() + 1 + NonceSize);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), iv) != 1)
        return {};
    if (!aad.isEmpty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) != 1)
        return {};
    if (!plain.isEmpty() && EVP_EncryptUpdate(ctx.get(), cipherText, &len, bytes(plain), int(plain.size())) != 1)
        return {};
    if (EVP_EncryptFinal_ex(ctx.get(), cipherText + plain.size(), &len) != 1)
        return {};
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, cipherText + plain.size()) != 1)
        return {};
    return out.toBase64();
}

bool Envelope::open(const QByteArray &key, const QByteArray &sealed, QByteArray *plain, const QByteArray &aad)
{
    plain->clear();
    const QByteArray text = sealed.trimmed();
    if (key.size() != KeySize || !isBase64Text(text) || text.size() / 4 * 3 > MaxPlainSize || aad.size() > MaxPlainSize)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    const QByteArray &raw = *decoded;
    if (raw.size() < 1 + NonceSize + TagSize || raw.at(0) != Version)
        return false;

    const qsizetype cipherSize = raw.size() - 1 - NonceSize - TagSize;
    const auto *iv = bytes(raw) + 1;
    const auto *cipherText = iv + NonceSize;
    QByteArray tag = raw.right(TagSize);

    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray out(cipherSize, Qt::Uninitialized);
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), iv) != 1)
        return false;
    if (!aad.isEmpty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) != 1)
        return false;
    auto *outData = reinterpret_cast<unsigned char *>(out.data());
    if (cipherSize > 0 && EVP_DecryptUpdate(ctx.get(), outData, &len, cipherText, int(cipherSize)) != 1)
        return false;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) != 1)
        return false;
    if (EVP_DecryptFinal_ex(ctx.get(), outData + cipherSize, &len) != 1)
        return false;
    *plain = out;
    return true;
}

} // namespace libwire
