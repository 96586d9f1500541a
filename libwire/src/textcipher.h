#pragma once

#include <QByteArray>

namespace libwire {

// The text cipher behind inputDataOptimization/outputDataOptimization, on
// bytes, so that tools can tell an empty plain text from a failure.
class TextCipher
{
public:
    static QByteArray key(const QByteArray &keyText, int mode, bool flag);
    static QByteArray encrypt(const QByteArray &keyText, const QByteArray &plain, int mode, bool flag,
                              const QByteArray &nonce = {});
    static bool decrypt(const QByteArray &keyText, const QByteArray &sealed, int mode, bool flag, QByteArray *plain);

    // The same with a key made by key() beforehand, for callers that use one
    // key on many texts.
    static QByteArray encryptWithKey(const QByteArray &key, const QByteArray &plain, const QByteArray &nonce = {});
    static bool decryptWithKey(const QByteArray &key, const QByteArray &sealed, QByteArray *plain);
};

} // namespace libwire
