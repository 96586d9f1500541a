#pragma once

#include "libbeacon_global.h"

#include <QJsonObject>
#include <QString>

// The device section of a telemetry record.
struct LIBBEACON_EXPORT DeviceInfo
{
    QString deviceid;
    QString vireodevice;
    QString boardid;
    QString cpuid;
    QString systemuuid;
    QString hdserialnumber;
    QString systemmachinepc;
    QString productidpc;
    QString useragent;
    QString macaddress;
    QString doid;
    QString systemlang;
    QString memorytype;
    QString systemtype;
    QString systemsoftware;
    QString systemdevicetype;
    QString gpumodel;
    QString gpudriverversion;
    QString cpuhardware;
    QString cpuModel;
    qint32 cpuCore = 0;
    qint32 cpuFreq = 0; // logical processors, whatever the key says
    qint32 density = 0;
    QString systemname;
    qint32 screenwidth = 0;
    qint32 screenheight = 0;
    QString alldisk;
    QString residuedisk;
    QString appmemory;
    QString allmemory;
    QString activityid;

    // Runs every probe.
    void fill();
    // Copies the members into `record`, replacing keys of the same name.
    void writeTo(QJsonObject &record) const;
};
