#include "textcipher.h"

#include "envelope.h"

namespace libwire {

QByteArray TextCipher::key(const QByteArray &keyText, int mode, bool flag)
{
    const QByteArray label = "wire-text-v1|" + QByteArray::number(mode) + (flag ? "|1" : "|0");
    return Envelope::hmacSha256(keyText, label);
}

QByteArray TextCipher::encrypt(const QByteArray &keyText, const QByteArray &plain, int mode, bool flag,
                               const QByteArray &nonce)
{
    return Envelope::seal(key(keyText, mode, flag), plain, {}, nonce);
}

bool TextCipher::decrypt(const QByteArray &keyText, const QByteArray &sealed, int mode, bool flag, QByteArray *plain)
{
    return Envelope::open(key(keyText, mode, flag), sealed, plain);
}

QByteArray TextCipher::encryptWithKey(const QByteArray &key, const QByteArray &plain, const QByteArray &nonce)
{
    return Envelope::seal(key, plain, {}, nonce);
}

bool TextCipher::decryptWithKey(const QByteArray &key, const QByteArray &sealed, QByteArray *plain)
{
    return Envelope::open(key, sealed, plain);
}

} // namespace libwire
