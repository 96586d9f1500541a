#include "bridgefeatures.h"

#include "jsbridge.h"

#include <QDebug>

namespace {

// Until a feature has its real handler it answers "Succeed" with empty data,
// the way every handler answers a call it cannot serve.
BridgeFeatureHandler pending(const char *name)
{
    return [name](QString &, const QString &url, const QJsonObject &args, const QString &) {
        qWarning() << name << "is not available in this build, url:" << url << "args:" << args;
        return false;
    };
}

} // namespace

bool RetJsGetDeviceInfoHandle(QString &reply, const QString &url, const QJsonObject &args, const QString &handleId)
{
    return pending("getDeviceInfo")(reply, url, args, handleId);
}

bool RetJsSetOrientationHandle(QString &reply, const QString &url, const QJsonObject &args, const QString &handleId)
{
    return pending("setOrientation")(reply, url, args, handleId);
}

bool RetJsendAgreementHandle(QString &reply, const QString &url, const QJsonObject &args, const QString &handleId)
{
    return pending("sendAgreement")(reply, url, args, handleId);
}

bool RetJsPostMessageHandle(QString &reply, const QString &url, const QJsonObject &args, const QString &handleId)
{
    return pending("webview/postMessage")(reply, url, args, handleId);
}

bool RetJsPayResultHandle(QString &reply, const QString &url, const QJsonObject &args, const QString &handleId)
{
    return pending("webview/pay/result")(reply, url, args, handleId);
}

void registerBridgeFeatures()
{
    registerBridgeFeature(QStringLiteral("vuvazozare://getDeviceInfo"), RetJsGetDeviceInfoHandle);
    registerBridgeFeature(QStringLiteral("vuvazozare://setOrientation"), RetJsSetOrientationHandle);
    registerBridgeFeature(QStringLiteral("vuvazozare://sendAgreement"), RetJsendAgreementHandle);
    registerBridgeFeature(QStringLiteral("vuvazozare://webview/postMessage"), RetJsPostMessageHandle);
    registerBridgeFeature(QStringLiteral("vuvazozare://webview/pay/result"), RetJsPayResultHandle);
}
