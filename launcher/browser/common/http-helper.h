#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The launcher's service requests: thin wrappers over libwire that build the
// request bodies from the configuration and the device facts.
namespace qRequest {

using Callback = std::function<void(int code, const QByteArray &body)>;

// A parsed service answer. A transport code other than 200 gives the
// translated network-error text; an unparsable body, or a "code" that is not a
// whole number, gives 9994 "Data format error". `ok` only for "code" 0.
struct ResponseResult
{
    bool ok = false;
    qint32 code = 0;
    QString info;
    QString requestId;
    QJsonValue data;

    static ResponseResult parse(int code, const QByteArray &body);
    QString errorText() const;
};

// Index 0..2 mapped to the three configured hosts; empty (with a warning) for
// any other number of hosts.
QMap<int, QString> hostMap(const QStringList &hosts);

void initConfig();
void riskHdGet(const QString &doid, QObject *context, Callback callback);
void commonInit(QObject *context, Callback callback);
void riskBizInit(QObject *context, Callback callback);
void checkLauncherPkgUpdate(QObject *context, Callback callback);
QString download(const QString &url, const QString &filePath, QObject *context,
                 std::function<void(int, const QString &, const QString &)> onFinished,
                 std::function<void(const QString &, qint64, qint64)> onProgress = {},
                 std::function<void(const QString &, qint64)> onSpeed = {});

} // namespace qRequest
