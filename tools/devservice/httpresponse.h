#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// A complete HTTP answer. The connection adds Content-Length, Connection and
// Server itself.
class HttpResponse
{
public:
    using Header = QPair<QByteArray, QByteArray>;

    int status = 200;
    QList<Header> headers;
    QByteArray body;
    // Short remark for the service's request log ("bad sign", "stored #3").
    QString note;

    HttpResponse() = default;
    HttpResponse(int status, const QByteArray &contentType, const QByteArray &body);

    void setHeader(const QByteArray &name, const QByteArray &value);

    static HttpResponse json(int status, const QJsonObject &object);
    static HttpResponse json(int status, const QJsonArray &array);
    static HttpResponse text(int status, const QString &text);
    // {"code": status, "info": message} with the given HTTP status.
    static HttpResponse error(int status, const QString &message);
    static QByteArray reasonPhrase(int status);
};
