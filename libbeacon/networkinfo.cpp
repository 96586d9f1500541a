/*
 * Fills the network section of a telemetry record: fill() sets only the network type from the
 * device probe, and writeTo() writes all seven fields under their own keys.
 */
#include "networkinfo.h"

#include "deviceprobes.h"

void NetworkInfo::fill()
{
    network = deviceprobe::networkType();
}

void NetworkInfo::writeTo(QJsonObject &record) const
{
    record.insert(QStringLiteral("wifirssi"), wifirssi);
    record.insert(QStringLiteral("networkstatus"), networkstatus);
    record.insert(QStringLiteral("ldns"), ldns);
    record.insert(QStringLiteral("proxy"), proxy);
    record.insert(QStringLiteral("network"), network);
    record.insert(QStringLiteral("ip"), ip);
    record.insert(QStringLiteral("ipv6"), ipv6);
}
