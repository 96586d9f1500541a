/*
 * Builds the canonical request text and its HMAC-SHA256 signature in lowercase hex.
 */
#include "requestsigner.h"

#include "envelope.h"

#include <QCryptographicHash>
#include <QList>

namespace libwire {

QByteArray RequestSigner::canonical(const Fields &fields)
{
    const QByteArray bodyDigest = QCryptographicHash::hash(fields.body, QCryptographicHash::Sha256).toHex();
    // Ten lines joined by '\n' with no trailing newline: the method, the fields in this fixed
    // order, and the body's SHA-256 as 64 lowercase hex characters.
    const QList<QByteArray> lines{"POST",      fields.path,      fields.appId, fields.clientId,  fields.deviceId,
                                  fields.doid, fields.timestamp, fields.nonce, fields.encrypted, bodyDigest};
    return lines.join('\n');
}

QByteArray RequestSigner::sign(const QByteArray &appKey, const Fields &fields)
{
    // The hex signature is 64 characters long.
    return Envelope::hmacSha256(appKey, canonical(fields)).toHex();
}

QByteArray RequestSigner::headerValue(const QString &value)
{
    // Never null: a null value would drop the header instead of sending it empty.
    const QByteArray encoded = value.toUtf8().toPercentEncoding();
    return encoded.isNull() ? QByteArray("") : encoded;
}

} // namespace libwire
