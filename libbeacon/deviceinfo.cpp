/*
 * Fills a DeviceInfo from deviceprobe calls and copies every field into a JSON object, each under
 * a key spelled like the field. fill overwrites every field it sets on each call. It leaves
 * useragent and doid as they are, and writeTo still writes their current values.
 */
#include "deviceinfo.h"

#include "deviceprobes.h"
#include "probeparsers.h"

void DeviceInfo::fill()
{
    boardid = deviceprobe::boardSerial();
    systemmachinepc = deviceprobe::machineGuid();
    macaddress = deviceprobe::macAddress();
    hdserialnumber = deviceprobe::diskSerials();
    cpuid = deviceprobe::processorId();
    productidpc = deviceprobe::productId();
    // This line and the next both take deviceUuid(), which is called once for each.
    vireodevice = deviceprobe::deviceUuid();
    deviceid = deviceprobe::deviceUuid();
    // Cleared here, so a repeated fill leaves no earlier value. writeTo then writes it empty, as
    // it does systemdevicetype.
    activityid.clear();
    systemuuid = deviceprobe::systemProductUuid();
    systemlang = deviceprobe::localeName();
    memorytype = deviceprobe::memoryModules();
    // This is fixed text, whatever the probes return.
    systemtype = QStringLiteral("Windows");
    systemsoftware = deviceprobe::systemSoftware();
    gpumodel = deviceprobe::gpuModel();
    gpudriverversion = deviceprobe::gpuDriverVersion();
    // The processor string is read once, and its four split parts fill the four cpu fields below.
    const beaconprobe::ProcessorFields cpu = beaconprobe::splitProcessorString(deviceprobe::processorString());
    cpuhardware = cpu.hardware;
    cpuModel = cpu.model;
    cpuCore = cpu.cores;
    cpuFreq = cpu.logical;
    systemname = deviceprobe::computerName();
    systemdevicetype.clear();
    const deviceprobe::ScreenFacts screen = deviceprobe::screen();
    screenwidth = screen.width;
    screenheight = screen.height;
    density = screen.density;
    // The disk and memory figures are taken in MiB, as the probe names say.
    alldisk = deviceprobe::diskTotalMiB();
    residuedisk = deviceprobe::diskFreeMiB();
    appmemory = deviceprobe::processMemoryMiB();
    allmemory = deviceprobe::totalMemoryMiB();
}

void DeviceInfo::writeTo(QJsonObject &record) const
{
    // QJsonObject::insert replaces an existing key, so a filled record gets these keys overwritten
    // and keeps all its other keys.
    record.insert(QStringLiteral("deviceid"), deviceid);
    record.insert(QStringLiteral("vireodevice"), vireodevice);
    record.insert(QStringLiteral("boardid"), boardid);
    record.insert(QStringLiteral("cpuid"), cpuid);
    record.insert(QStringLiteral("systemuuid"), systemuuid);
    record.insert(QStringLiteral("hdserialnumber"), hdserialnumber);
    record.insert(QStringLiteral("systemmachinepc"), systemmachinepc);
    record.insert(QStringLiteral("productidpc"), productidpc);
    record.insert(QStringLiteral("useragent"), useragent);
    record.insert(QStringLiteral("macaddress"), macaddress);
    record.insert(QStringLiteral("doid"), doid);
    record.insert(QStringLiteral("systemlang"), systemlang);
    record.insert(QStringLiteral("memorytype"), memorytype);
    record.insert(QStringLiteral("systemtype"), systemtype);
    record.insert(QStringLiteral("systemsoftware"), systemsoftware);
    record.insert(QStringLiteral("systemdevicetype"), systemdevicetype);
    record.insert(QStringLiteral("gpumodel"), gpumodel);
    record.insert(QStringLiteral("gpudriverversion"), gpudriverversion);
    record.insert(QStringLiteral("cpuhardware"), cpuhardware);
    record.insert(QStringLiteral("cpuModel"), cpuModel);
    record.insert(QStringLiteral("cpuCore"), cpuCore);
    record.insert(QStringLiteral("cpuFreq"), cpuFreq);
    record.insert(QStringLiteral("density"), density);
    record.insert(QStringLiteral("systemname"), systemname);
    record.insert(QStringLiteral("screenwidth"), screenwidth);
    record.insert(QStringLiteral("screenheight"), screenheight);
    record.insert(QStringLiteral("alldisk"), alldisk);
    record.insert(QStringLiteral("residuedisk"), residuedisk);
    record.insert(QStringLiteral("appmemory"), appmemory);
    record.insert(QStringLiteral("allmemory"), allmemory);
    record.insert(QStringLiteral("activityid"), activityid);
}
