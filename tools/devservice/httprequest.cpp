/*
 * Answers questions about one parsed request: path() and query() split the raw target at its first
 * '?', and the header lookups scan the header list in arrival order, matching names
 * case-insensitively so that a repeated header resolves to its first occurrence.
 */
#include "httprequest.h"

#include <QJsonArray>
#include <QUrl>

QString HttpRequest::path() const
{
    // A target such as /a%20b?x=1 gives the path "/a b"; only the part before the first '?' is
    // decoded.
    const int q = target.indexOf('?');
    const QByteArray raw = q < 0 ? target : target.left(q);
    return QUrl::fromPercentEncoding(raw);
}

QUrlQuery HttpRequest::query() const
{
    const int q = target.indexOf('?');
    if (q < 0)
        return {};
    return QUrlQuery(QString::fromUtf8(target.mid(q + 1)));
}

QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const Header &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

bool HttpRequest::hasHeader(const QByteArray &name) const
{
    for (const Header &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QJsonArray HttpRequest::headersJson() const
{
    QJsonArray out;
    for (const Header &h : headers)
        out.append(QJsonArray{QString::fromLatin1(h.first), QString::fromLatin1(h.second)});
    return out;
}
