#pragma once

#include <QByteArray>
#include <QString>

namespace libwire {

// The request signature: HMAC-SHA256 with the application key over the
// canonical lines of a request (see docs/protocol.md).
class RequestSigner
{
public:
    struct Fields
    {
        QByteArray path;
        QByteArray appId;
        QByteArray clientId;
        QByteArray deviceId;
        QByteArray doid;
        QByteArray timestamp;
        QByteArray nonce;
        QByteArray encrypted;
        QByteArray body;
    };

    static QByteArray canonical(const Fields &fields);
    static QByteArray sign(const QByteArray &appKey, const Fields &fields);

    // Header value form: every UTF-8 byte except A-Z a-z 0-9 - . _ ~ as %XX.
    static QByteArray headerValue(const QString &value);
};

} // namespace libwire
