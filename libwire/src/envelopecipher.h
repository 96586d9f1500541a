#pragma once

#include "envelope.h"

#include <QByteArray>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace libwire {

// One envelope key with its AES-256-GCM key schedule prepared once, for
// sealing and opening many texts under the same key (a log writes one record
// per line). The sealed form is Envelope's. Not thread-safe: one object per
// thread.
class EnvelopeCipher
{
public:
    // A key of the wrong size gives an object that seals and opens nothing.
    explicit EnvelopeCipher(const QByteArray &key);
    ~EnvelopeCipher();
    EnvelopeCipher(const EnvelopeCipher &) = delete;
    EnvelopeCipher &operator=(const EnvelopeCipher &) = delete;

    bool isValid() const { return _seal && _open; }

    // As Envelope::seal and Envelope::open, with this object's key.
    QByteArray seal(const char *plain, qsizetype size, const QByteArray &aad = {}, const QByteArray &nonce = {});
    bool open(const QByteArray &sealed, QByteArray *plain, const QByteArray &aad = {});

private:
    bool nextNonce(unsigned char *nonce);

    EVP_CIPHER_CTX *_seal = nullptr;
    EVP_CIPHER_CTX *_open = nullptr;
    // Random nonces drawn in bulk: one draw from the generator per
    // NoncePool texts instead of one per text.
    static constexpr int NoncePool = 32;
    unsigned char _nonces[NoncePool * Envelope::NonceSize];
    int _noncesLeft = 0;
    unsigned _forkGeneration = 0;
};

} // namespace libwire
