#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

// One parsed HTTP/1.x request as the connection received it.
class HttpRequest
{
public:
    using Header = QPair<QByteArray, QByteArray>;

    QByteArray method;
    QByteArray target;  // request target as sent, path and query still encoded
    QByteArray version; // "HTTP/1.1"
    QList<Header> headers;
    QByteArray body;
    QHostAddress peer;

    // Path with percent-escapes decoded, without the query.
    QString path() const;
    QUrlQuery query() const;
    // First header of that name (case-insensitive), empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // Headers as a JSON-friendly list of [name, value] pairs, in arrival order.
    QJsonArray headersJson() const;
};
