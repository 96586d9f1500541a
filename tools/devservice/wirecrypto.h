#pragma once

#include <QByteArray>
#include <QString>

// The service side of the client's cryptography: request signatures, the
// AES-256-GCM envelope of the transport encryption and of the text cipher, and
// the report form's HMAC-MD5 signature.
class WireCrypto
{
public:
    static QByteArray sha256(const QByteArray &data);
    static QByteArray hmacSha256(const QByteArray &key, const QByteArray &message);
    static QByteArray hmacMd5(const QByteArray &key, const QByteArray &message);
    // Compares without leaking the position of the first difference.
    static bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

    // Strict standard Base64: false for any character outside the alphabet or bad padding.
    static bool base64Decode(const QByteArray &text, QByteArray *out);

    // Envelope text: base64(0x01 || nonce || ciphertext || tag). An empty `nonce`
    // draws 12 random bytes.
    static QByteArray seal(const QByteArray &key, const QByteArray &plain, const QByteArray &aad,
                           const QByteArray &nonce = {});
    // False for anything that is not an intact envelope made with this key and AAD.
    static bool open(const QByteArray &key, const QByteArray &envelopeText, const QByteArray &aad, QByteArray *plain);

    // Key of the text cipher for (key string, mode, flag).
    static QByteArray textKey(const QString &key, int mode, bool flag);
    // Deciphers a text-cipher envelope; false when it fails or is not UTF-8.
    static bool decipherText(const QString &key, const QString &text, int mode, bool flag, QString *plain);
    static QString encipherText(const QString &key, const QString &text, int mode, bool flag);

    // Transport keys of the BFF ("bff") and risk ("risk") APIs.
    static QByteArray transportKey(const QString &aesKey, const QByteArray &api);

    static QByteArray randomBytes(int count);
};
