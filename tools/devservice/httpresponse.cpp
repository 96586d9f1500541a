/*
 * Builds the answers that handlers return. The constructor records a Content-Type header only when
 * a type is given, the static helpers wrap JSON or text bodies with the matching type, and error()
 * also copies its message into the log note. reasonPhrase maps a status code to the text of the
 * status line and falls back to a generic phrase for codes it does not list.
 */
#include "httpresponse.h"

#include <QJsonDocument>

HttpResponse::HttpResponse(int status, const QByteArray &contentType, const QByteArray &body)
    : status(status)
    , body(body)
{
    // An empty content type leaves the header list empty, for answers that carry no body type.
    if (!contentType.isEmpty())
        headers.append({"Content-Type", contentType});
}

void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Replaces the value of the first header with that name in place, keeping its position and the
    // name's original spelling; a new header is appended only when none matches.
    for (Header &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers.append({name, value});
}

HttpResponse HttpResponse::json(int status, const QJsonObject &object)
{
    return HttpResponse(status, "application/json; charset=utf-8",
                        QJsonDocument(object).toJson(QJsonDocument::Compact));
}

HttpResponse HttpResponse::json(int status, const QJsonArray &array)
{
    // Arrays are serialized indented while objects are compact, so the two overloads produce
    // different body bytes for similar content.
    return HttpResponse(status, "application/json; charset=utf-8",
                        QJsonDocument(array).toJson(QJsonDocument::Indented));
}

HttpResponse HttpResponse::text(int status, const QString &text)
{
    // A trailing newline is always added, so text(200, "ok") sends the three bytes "ok\n".
    return HttpResponse(status, "text/plain; charset=utf-8", text.toUtf8() + '\n');
}

HttpResponse HttpResponse::error(int status, const QString &message)
{
    HttpResponse r = json(status, QJsonObject{{"code", status}, {"info", message}});
    r.note = message;
    return r;
}

QByteArray HttpResponse::reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        // Unlisted codes fall back by range: 302 gives "OK" and 418 gives "Error".
        return status < 400 ? "OK" : "Error";
    }
}
