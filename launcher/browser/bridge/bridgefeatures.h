#pragma once

#include <QJsonObject>
#include <QString>

// The launcher's five bridge features.
bool RetJsGetDeviceInfoHandle(QString &reply, const QString &url, const QJsonObject &args, const QString &handleId);
bool RetJsSetOrientationHandle(QString &reply, const QString &url, const QJsonObject &args, const QString &handleId);
bool RetJsendAgreementHandle(QString &reply, const QString &url, const QJsonObject &args, const QString &handleId);
bool RetJsPostMessageHandle(QString &reply, const QString &url, const QJsonObject &args, const QString &handleId);
bool RetJsPayResultHandle(QString &reply, const QString &url, const QJsonObject &args, const QString &handleId);

// Fills the bridge feature table with the five features above.
void registerBridgeFeatures();
