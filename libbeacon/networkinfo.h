#pragma once

#include "libbeacon_global.h"

#include <QJsonObject>
#include <QString>

// The network section of a telemetry record; only the network type is known.
struct LIBBEACON_EXPORT NetworkInfo
{
    QString wifirssi;
    QString networkstatus;
    QString ldns;
    QString proxy;
    QString network;
    QString ip;
    QString ipv6;

    void fill();
    void writeTo(QJsonObject &record) const;
};
