/*
 * Implements WireCrypto on OpenSSL. hmac() backs the two HMAC helpers. seal() and open() build and
 * check the AES-256-GCM envelope base64(0x01 || 12-byte nonce || ciphertext || 16-byte tag).
 * textKey() and transportKey() derive 32-byte keys by HMAC-SHA256 over a labelled string, matching
 * the 32-byte key that seal() and open() demand. decipherText() and encipherText() chain textKey()
 * with open() or seal() and convert between UTF-8 text and the envelope.
 */
#include "wirecrypto.h"

#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace {

constexpr int NonceBytes = 12;
constexpr int TagBytes = 16;
constexpr char EnvelopeVersion = 0x01;

QByteArray hmac(const EVP_MD *md, const QByteArray &key, const QByteArray &message)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC() takes a null key pointer as "no key"; an empty key must still be a valid pointer.
    static const unsigned char empty = 0;
    const unsigned char *keyData = key.isEmpty() ? &empty : reinterpret_cast<const unsigned char *>(key.constData());
    // An OpenSSL failure yields an empty array rather than a partial digest.
    if (!HMAC(md, keyData, key.size(), reinterpret_cast<const unsigned char *>(message.constData()),
              static_cast<size_t>(message.size()), out, &length))
        return {};
    return QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(length));
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

} // namespace

QByteArray WireCrypto::sha256(const QByteArray &data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &length, EVP_sha256(), nullptr))
        return {};
    return QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(length));
}

QByteArray WireCrypto::hmacSha256(const QByteArray &key, const QByteArray &message)
{
    return hmac(EVP_sha256(), key, message);
}

QByteArray WireCrypto::hmacMd5(const QByteArray &key, const QByteArray &message)
{
    return hmac(EVP_md5(), key, message);
}

bool WireCrypto::constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    // Differing lengths return at once; equal lengths are compared over every byte.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

bool WireCrypto::base64Decode(const QByteArray &text, QByteArray *out)
{
    // AbortOnBase64DecodingErrors rejects characters outside the standard alphabet; the length
    // check below then rejects unpadded text, e.g. "QQ" fails while "QQ==" decodes to one byte.
    const auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    // Qt accepts missing padding; the envelope always carries it.
    if (text.size() % 4 != 0)
        return false;
    *out = *result;
    return true;
}

QByteArray WireCrypto::seal(const QByteArray &key, const QByteArray &plain, const QByteArray &aad,
                            const QByteArray &nonce)
{
    if (key.size() != 32)
        return {};
    // An empty nonce draws 12 random bytes; a nonce passed by the caller must already be 12 bytes
    // long.
    const QByteArray n = nonce.isEmpty() ? randomBytes(NonceBytes) : nonce;
    if (n.size() != NonceBytes)
        return {};
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // GCM output is as long as its input, so the 16 spare bytes are trimmed by the truncate below.
    QByteArray cipher(plain.size() + 16, Qt::Uninitialized);
    unsigned char tag[TagBytes];
    int len = 0;
    int total = 0;
    // The IV length must be set after choosing the cipher and before the key and nonce are loaded,
    // hence the two-stage init.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(n.constData())) != 1)
        return {};
    // AAD is fed with no output buffer, so it is authenticated but not enciphered; empty AAD skips
    // the call.
    if (!aad.isEmpty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                                            reinterpret_cast<const unsigned char *>(aad.constData()), aad.size()) != 1)
        return {};
    if (!plain.isEmpty()) {
        if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(cipher.data()), &len,
                              reinterpret_cast<const unsigned char *>(plain.constData()), plain.size()) != 1)
            return {};
        total = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(cipher.data()) + total, &len) != 1)
        return {};
    total += len;
    // The tag is only available after the final step.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagBytes, tag) != 1)
        return {};
    cipher.truncate(total);
    // Example: a 5-byte plain text gives 1 + 12 + 5 + 16 = 34 bytes, which base64 turns into 48
    // characters.
    QByteArray envelope;
    envelope.append(EnvelopeVersion);
    envelope.append(n);
    envelope.append(cipher);
    envelope.append(reinterpret_cast<const char *>(tag), TagBytes);
    return envelope.toBase64();
}

bool WireCrypto::open(const QByteArray &key, const QByteArray &envelopeText, const QByteArray &aad, QByteArray *plain)
{
    if (key.size() != 32)
        return false;
    QByteArray raw;
    // Surrounding whitespace such as a trailing newline is ignored before the strict Base64 check.
    if (!base64Decode(envelopeText.trimmed(), &raw))
        return false;
    // 29 bytes is the smallest envelope: version, nonce and tag around an empty ciphertext.
    if (raw.size() < 1 + NonceBytes + TagBytes || raw.at(0) != EnvelopeVersion)
        return false;
    const QByteArray nonce = raw.mid(1, NonceBytes);
    const QByteArray cipher = raw.mid(1 + NonceBytes, raw.size() - 1 - NonceBytes - TagBytes);
    QByteArray tag = raw.right(TagBytes);

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(cipher.size() + 16, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(nonce.constData())) != 1)
        return false;
    if (!aad.isEmpty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                                            reinterpret_cast<const unsigned char *>(aad.constData()), aad.size()) != 1)
        return false;
    if (!cipher.isEmpty()) {
        if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                              reinterpret_cast<const unsigned char *>(cipher.constData()), cipher.size()) != 1)
            return false;
        total = len;
    }
    // The tag must be set before DecryptFinal_ex, which fails on any mismatch of key, nonce, AAD,
    // ciphertext or tag; `plain` is written only after that succeeds.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagBytes, tag.data()) != 1)
        return false;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + total, &len) != 1)
        return false;
    total += len;
    out.truncate(total);
    *plain = out;
    return true;
}

QByteArray WireCrypto::textKey(const QString &key, int mode, bool flag)
{
    // For mode 3 with the flag off the label is "wire-text-v1|3|0", so each (mode, flag) pair gets
    // its own key from the same key string.
    const QString label =
        QStringLiteral("wire-text-v1|%1|%2").arg(mode).arg(flag ? QLatin1Char('1') : QLatin1Char('0'));
    return hmacSha256(key.toUtf8(), label.toUtf8());
}

bool WireCrypto::decipherText(const QString &key, const QString &text, int mode, bool flag, QString *plain)
{
    QByteArray bytes;
    // The text cipher uses no AAD.
    if (!open(textKey(key, mode, flag), text.toLatin1(), {}, &bytes))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(bytes);
    if (decoder.hasError())
        return false;
    *plain = decoded;
    return true;
}

QString WireCrypto::encipherText(const QString &key, const QString &text, int mode, bool flag)
{
    // Returns an empty string when seal() fails.
    return QString::fromLatin1(seal(textKey(key, mode, flag), text.toUtf8(), {}));
}

QByteArray WireCrypto::transportKey(const QString &aesKey, const QByteArray &api)
{
    // For api "bff" the label is "wire-transport-v1|bff", so each API gets a distinct key from the
    // same aesKey.
    return hmacSha256(aesKey.toUtf8(), "wire-transport-v1|" + api);
}

QByteArray WireCrypto::randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    // qFatal ends the process instead of returning an unfilled buffer.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        qFatal("no random bytes from OpenSSL");
    return out;
}
