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
};

} // namespace libwire
