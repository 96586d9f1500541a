/*
 * Implements the envelope format on OpenSSL AES-256-GCM. The constructor prepares one encrypting
 * and one decrypting context for the key, and seal and open then only reset the nonce on them, so
 * texts under one key skip the key schedule. seal draws a nonce from a per-object pool of random
 * nonces, writes version, nonce, cipher text and tag, and Base64-encodes the whole. open checks
 * for strict Base64 first and then reverses these steps. A fork handler bumps a process-wide
 * counter so that a child refills the pool rather than reuse the parent's nonces.
 */
#include "envelopecipher.h"

#include "envelope.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <pthread.h>

namespace libwire {

namespace {

constexpr char Version = 0x01;
// The cipher library counts in int.
constexpr qsizetype MaxPlainSize = std::numeric_limits<int>::max() - 64;

const unsigned char *bytes(const char *data)
{
    return reinterpret_cast<const unsigned char *>(data);
}

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Strict Base64: whole quanta, '=' only as the last one or two characters.
bool isBase64Text(const char *text, qsizetype size)
{
    if (size == 0 || size % 4 != 0)
        return false;
    // Example: "QQ==" gives padding 2 and "QUI=" gives padding 1; only the characters before the
    // padding are checked, so an '=' anywhere else fails.
    const qsizetype padding = text[size - 1] != '=' ? 0 : (text[size - 2] == '=' ? 2 : 1);
    for (qsizetype i = 0; i < size - padding; ++i) {
        if (!isBase64Char(text[i]))
            return false;
    }
    return true;
}

EVP_CIPHER_CTX *prepared(const QByteArray &key, bool encrypt)
{
    if (key.size() != Envelope::KeySize)
        return nullptr;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return nullptr;
    // The key is set here once; seal and open later pass a null cipher and a null key and change
    // only the IV.
    const int ok = encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, bytes(key.constData()), nullptr)
                           : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, bytes(key.constData()), nullptr);
    if (ok != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Bumped in every child of fork(): nonces drawn before the fork belong to
// the parent, and a child sealing with them under the same key would repeat
// them.
std::atomic<unsigned> g_forkGeneration{0};

void afterFork()
{
    g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

EnvelopeCipher::EnvelopeCipher(const QByteArray &key)
    : _seal(prepared(key, true))
    , _open(prepared(key, false))
{
}

bool EnvelopeCipher::nextNonce(unsigned char *nonce)
{
    // The fork handler is registered once per process, on first use; if registration failed, the
    // pool is redrawn for every nonce because a fork could not be detected.
    static const bool registered = pthread_atfork(nullptr, nullptr, afterFork) == 0;
    const unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
    if (!registered || generation != _forkGeneration)
        _noncesLeft = 0;
    if (_noncesLeft == 0) {
        if (RAND_bytes(_nonces, sizeof _nonces) != 1)
            return false;
        _noncesLeft = NoncePool;
        _forkGeneration = generation;
    }
    --_noncesLeft;
    // Nonces are taken from the end of the pool: right after a refill, _noncesLeft drops from 32
    // to 31 and the nonce starts at byte 31 * 12 = 372.
    unsigned char *next = _nonces + _noncesLeft * Envelope::NonceSize;
    std::copy(next, next + Envelope::NonceSize, nonce);
    // A nonce is used once: wipe it from the pool.
    std::fill(next, next + Envelope::NonceSize, 0);
    return true;
}

EnvelopeCipher::~EnvelopeCipher()
{
    EVP_CIPHER_CTX_free(_seal);
    EVP_CIPHER_CTX_free(_open);
}

QByteArray EnvelopeCipher::seal(const char *plain, qsizetype size, const QByteArray &aad, const QByteArray &nonce)
{
    constexpr int NonceSize = Envelope::NonceSize;
    constexpr int TagSize = Envelope::TagSize;
    if (!isValid() || (!nonce.isEmpty() && nonce.size() != NonceSize) || size > MaxPlainSize ||
        aad.size() > MaxPlainSize)
        return {};

    // Example: a 5-byte plain text gives 1 + 12 + 5 + 16 = 34 raw bytes.
    QByteArray out(1 + NonceSize + size + TagSize, Qt::Uninitialized);
    out[0] = Version;
    auto *iv = reinterpret_cast<unsigned char *>(out.data() + 1);
    if (nonce.isEmpty()) {
        if (!nextNonce(iv))
            return {};
    } else {
        std::copy(nonce.cbegin(), nonce.cend(), out.begin() + 1);
    }

    // Only the nonce changes between texts; the key schedule stays.
    int len = 0;
    auto *cipherText = iv + NonceSize;
    // With a null cipher and a null key this keeps the prepared key schedule and sets only the
    // 12-byte IV, which is the GCM default length.
    if (EVP_EncryptInit_ex(_seal, nullptr, nullptr, nullptr, iv) != 1)
        return {};
    // The additional data goes in with a null output buffer, so it is authenticated but not
    // enciphered; an empty one is skipped.
    if (!aad.isEmpty() && EVP_EncryptUpdate(_seal, nullptr, &len, bytes(aad.constData()), int(aad.size())) != 1)
        return {};
    if (size > 0 && EVP_EncryptUpdate(_seal, cipherText, &len, bytes(plain), int(size)) != 1)
        return {};
    // GCM emits no bytes at final, which leaves cipherText + size free for the 16-byte tag fetched
    // next.
    if (EVP_EncryptFinal_ex(_seal, cipherText + size, &len) != 1)
        return {};
    if (EVP_CIPHER_CTX_ctrl(_seal, EVP_CTRL_GCM_GET_TAG, TagSize, cipherText + size) != 1)
        return {};
    // OpenSSL's encoder is several times faster than QByteArray::toBase64.
    QByteArray text((out.size() + 2) / 3 * 4, Qt::Uninitialized);
    // Base64 rounds up to whole quanta: 34 raw bytes give (34 + 2) / 3 * 4 = 48 characters. The
    // encoder's trailing NUL falls on the terminator that QByteArray keeps past its data.
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), bytes(out.constData()), int(out.size()));
    return text;
}

bool EnvelopeCipher::open(const QByteArray &sealed, QByteArray *plain, const QByteArray &aad)
{
    constexpr int NonceSize = Envelope::NonceSize;
    constexpr int TagSize = Envelope::TagSize;
    // plain is cleared first so that every false return leaves it empty.
    plain->clear();
    // Surrounding ASCII white space is ignored.
    const char *text = sealed.constData();
    qsizetype size = sealed.size();
    while (size > 0 && isSpace(*text)) {
        ++text;
        --size;
    }
    while (size > 0 && isSpace(text[size - 1]))
        --size;
    // size / 4 * 3 bounds the decoded length before anything is allocated.
    if (!isValid() || !isBase64Text(text, size) || size / 4 * 3 > MaxPlainSize || aad.size() > MaxPlainSize)
        return false;
    // The text is strict Base64 (checked above); the decoder writes its
    // padding as zero bytes, which are dropped.
    const qsizetype padding = text[size - 1] != '=' ? 0 : (text[size - 2] == '=' ? 2 : 1);
    // For the 48 characters of the example, raw gets 36 bytes; the two '=' of the last quantum
    // decode to zero bytes, and truncating by padding leaves 34.
    QByteArray raw(size / 4 * 3, Qt::Uninitialized);
    if (EVP_DecodeBlock(reinterpret_cast<unsigned char *>(raw.data()), bytes(text), int(size)) != raw.size())
        return false;
    raw.truncate(raw.size() - padding);
    // The shortest acceptable text is 29 bytes: version, nonce and tag around an empty cipher
    // text.
    if (raw.size() < 1 + NonceSize + TagSize || raw.at(0) != Version)
        return false;

    // The last 16 bytes are the tag, so 34 raw bytes leave cipherSize = 34 - 29 = 5.
    const qsizetype cipherSize = raw.size() - 1 - NonceSize - TagSize;
    const auto *iv = bytes(raw.constData()) + 1;
    const auto *cipherText = iv + NonceSize;
    unsigned char tag[TagSize];
    std::copy(cipherText + cipherSize, cipherText + cipherSize + TagSize, tag);

    QByteArray out(cipherSize, Qt::Uninitialized);
    int len = 0;
    if (EVP_DecryptInit_ex(_open, nullptr, nullptr, nullptr, iv) != 1)
        return false;
    if (!aad.isEmpty() && EVP_DecryptUpdate(_open, nullptr, &len, bytes(aad.constData()), int(aad.size())) != 1)
        return false;
    auto *outData = reinterpret_cast<unsigned char *>(out.data());
    if (cipherSize > 0 && EVP_DecryptUpdate(_open, outData, &len, cipherText, int(cipherSize)) != 1)
        return false;
    // The expected tag must be set before final; EVP_DecryptFinal_ex then fails on any mismatch,
    // so a tampered or foreign text returns false and out is dropped.
    if (EVP_CIPHER_CTX_ctrl(_open, EVP_CTRL_GCM_SET_TAG, TagSize, tag) != 1)
        return false;
    if (EVP_DecryptFinal_ex(_open, outData + cipherSize, &len) != 1)
        return false;
    *plain = std::move(out);
    return true;
}

} // namespace libwire
