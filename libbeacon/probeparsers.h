#pragma once

#include "libbeacon_global.h"

#include <QByteArray>
#include <QList>
#include <QNetworkInterface>
#include <QString>
#include <QStringList>

// Pure functions that turn what the system tools and files say into the
// values the device record carries. They touch nothing but their arguments.
namespace beaconprobe {

// Not empty and none of the placeholders firmware writes for "no value".
LIBBEACON_EXPORT bool isUsableHardwareId(const QString &value);

// The value after `header` with every line break and space removed; empty
// when the header does not occur. An empty header takes the whole output.
LIBBEACON_EXPORT QString singleValue(const QByteArray &output, const QString &header);

// The non-empty lines after the first occurrence of `header` (if any).
LIBBEACON_EXPORT QStringList valueLines(const QByteArray &output, const QString &header);

// Disk serials without spaces, joined by ";"; empty lines add nothing.
LIBBEACON_EXPORT QString joinDiskSerials(const QStringList &lines);

struct MemoryColumns
{
    QStringList capacity; // bytes, decimal
    QStringList manufacturer;
    QStringList partNumber;
    QStringList speed; // MT/s, decimal
};

// Columns of the installed modules in `dmidecode -t 17` output. A module whose
// block lacks one of the four lines leaves that column short.
LIBBEACON_EXPORT MemoryColumns parseDmiMemoryDevices(const QString &output);

// "capacity-manufacturer-part-speed" per module, ";"-separated, without white
// space; empty when the four columns do not have the same length.
LIBBEACON_EXPORT QString joinMemoryModules(const MemoryColumns &columns);

// The processor id as the firmware inventory shows it: EDX then EAX of CPUID
// leaf 1, 16 upper-case hexadecimal digits.
LIBBEACON_EXPORT QString formatProcessorId(quint32 eax, quint32 edx);

struct CpuSummary
{
    bool read = false;    // the description could be read at all
    QString name;         // model name
    int cores = 0;        // physical cores
    int logical = 0;      // logical processors
    bool counted = false; // the counts could be determined
};
LIBBEACON_EXPORT CpuSummary parseCpuInfo(const QString &procCpuInfo);

// name + "&&" + cores + "&&" + logical; the name alone when the counts are
// unknown; empty when nothing could be read.
LIBBEACON_EXPORT QString processorString(const CpuSummary &cpu);

struct ProcessorFields
{
    QString hardware; // the string with "&&" turned into "-"
    QString model;
    int cores = 0;
    int logical = 0;
};
LIBBEACON_EXPORT ProcessorFields splitProcessorString(const QString &value);

struct GpuAdapter
{
    QString slot; // PCI address, "0000:00:02.0"
    QString description;
    quint32 vendorId = 0;
    quint32 deviceId = 0;
};

// Display controllers in `lspci -mm -nn -D` output, software renderers left out.
LIBBEACON_EXPORT QList<GpuAdapter> parseLspci(const QString &output);
LIBBEACON_EXPORT bool isSoftwareRenderer(const GpuAdapter &adapter);

// A module version such as "535.54.03" as four 16-bit parts "535.54.3.0";
// "0.0.0.0" when there is no number in it.
LIBBEACON_EXPORT QString formatDriverVersion(const QString &moduleVersion);

// /etc/machine-id (32 hex digits) written as the GUID the machine carries:
// lower case, 8-4-4-4-12. Anything else is returned trimmed.
LIBBEACON_EXPORT QString formatMachineGuid(const QString &machineId);

// e.g. "6.1.0-18-amd64.64bit"; `edition` is ".type.suite" or empty.
LIBBEACON_EXPORT QString osVersionString(const QString &kernelVersion, const QString &edition,
                                         const QString &architecture);

// "en_US" -> "en-us".
LIBBEACON_EXPORT QString localeName(const QString &qtLocaleName);

struct NetworkCard
{
    QString name;
    QNetworkInterface::InterfaceType type = QNetworkInterface::Unknown;
    bool up = false;
    bool running = false;
    bool loopback = false;
    QString hardwareAddress;
    QStringList ipv4;
};

LIBBEACON_EXPORT QList<NetworkCard> systemNetworkCards();
LIBBEACON_EXPORT QString networkTypeName(QNetworkInterface::InterfaceType type);
// The MAC address of the first usable card with a routable IPv4 address, else
// of the last usable card.
LIBBEACON_EXPORT QString pickMacAddress(const QList<NetworkCard> &cards);
// The type name of the first card that is up, running, and neither loopback
// nor virtual.
LIBBEACON_EXPORT QString pickNetworkType(const QList<NetworkCard> &cards);

} // namespace beaconprobe
