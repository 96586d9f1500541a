#include "textcipher.h"

#include "envelope.h"
#include "envelopecipher.h"

#include <memory>

namespace libwire {

namespace {

// The last key used on this thread, derived and with its cipher prepared: a
// log enciphers every line under one key, and deriving the key and its AES
// schedule would otherwise cost more than sealing a short line.
EnvelopeCipher &cipherFor(const QByteArray &keyText, int mode, bool flag)
{
    struct Cached
    {
        QByteArray keyText;
        int mode = 0;
        bool flag = false;
        std::unique_ptr<EnvelopeCipher> cipher;
    };
    thread_local Cached cached;
    if (!cached.cipher || cached.mode != mode || cached.flag != flag || cached.keyText != keyText) {
        cached.cipher = std::make_unique<EnvelopeCipher>(TextCipher::key(keyText, mode, flag));
        cached.keyText = keyText;
        cached.mode = mode;
        cached.flag = flag;
    }
    return *cached.cipher;
}

// The same for a key already derived: a reader deciphers a whole log with
// the one key it found.
EnvelopeCipher &cipherForKey(const QByteArray &key)
{
    thread_local QByteArray cachedKey;
    thread_local std::unique_ptr<EnvelopeCipher> cipher;
    if (!cipher || cachedKey != key) {
        cipher = std::make_unique<EnvelopeCipher>(key);
        cachedKey = key;
    }
    return *cipher;
}

} // namespace

QByteArray TextCipher::key(const QByteArray &keyText, int mode, bool flag)
{
    const QByteArray label = "wire-text-v1|" + QByteArray::number(mode) + (flag ? "|1" : "|0");
    return Envelope::hmacSha256(keyText, label);
}

QByteArray TextCipher::encrypt(const QByteArray &keyText, const QByteArray &plain, int mode, bool flag,
                               const QByteArray &nonce)
{
    return cipherFor(keyText, mode, flag).seal(plain.constData(), plain.size(), {}, nonce);
}

bool TextCipher::decrypt(const QByteArray &keyText, const QByteArray &sealed, int mode, bool flag, QByteArray *plain)
{
    return cipherFor(keyText, mode, flag).open(sealed, plain);
}

QByteArray TextCipher::encryptWithKey(const QByteArray &key, const QByteArray &plain, const QByteArray &nonce)
{
    return cipherForKey(key).seal(plain.constData(), plain.size(), {}, nonce);
}

bool TextCipher::decryptWithKey(const QByteArray &key, const QByteArray &sealed, QByteArray *plain)
{
    return cipherForKey(key).open(sealed, plain);
}

} // namespace libwire
