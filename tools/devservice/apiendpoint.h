#pragma once

#include "httpconnection.h"
#include "serviceconfig.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>

#include <functional>

// The BFF and risk APIs as the networking library calls them: checks the
// X-Wire headers and the request signature, deciphers enciphered bodies, runs
// the method and answers {"code","info","data","request_id"} in the form the
// request came in (enciphered answers carry X-Wire-Encrypted: 1).
class ApiEndpoint : public QObject
{
    Q_OBJECT
public:
    // Answer of a method: service code (0 = success), message and data.
    using Reply = std::function<void(int code, const QString &info, const QJsonValue &data)>;
    using Method = std::function<void(const QJsonObject &body, Reply reply)>;

    static constexpr qint64 ClockSkewSeconds = 300;

    explicit ApiEndpoint(const ServiceConfig &config, QObject *parent = nullptr);

    // `api` is "bff" or "risk": it selects the transport key.
    void addMethod(const QString &path, const QByteArray &api, Method method);
    bool handles(const QString &path) const { return _methods.contains(path); }
    void handle(const HttpRequest &request, HttpConnection *connection);

    // hex(HMAC-SHA256(appKey, canonical string)) of a request as sent.
    static QByteArray signature(const QString &appKey, const QByteArray &path, const QList<QByteArray> &values,
                                const QByteArray &body);

private:
    struct Registered
    {
        QByteArray api;
        Method method;
    };

    bool nonceSeen(const QByteArray &nonce, qint64 now);

    const ServiceConfig &_config;
    QHash<QString, Registered> _methods;
    QHash<QByteArray, qint64> _nonces; // nonce -> time first seen
};
