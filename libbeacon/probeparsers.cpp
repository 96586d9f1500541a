/*
 * Turns raw text from system tools and files, and Qt's list of network interfaces, into the
 * strings the device record carries. Command output is first cut after a header by afterHeader,
 * then reduced to one value or to a list of lines. Memory modules pass through
 * parseDmiMemoryDevices into four parallel columns, which joinMemoryModules zips back into one
 * string. Processor text goes from parseCpuInfo to processorString to splitProcessorString. Cards
 * from systemNetworkCards feed pickMacAddress and pickNetworkType, which both use the same
 * usability filter.
 */
#include "probeparsers.h"

#include <QDebug>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>

namespace beaconprobe {

// The comparison is exact, so a lower-case all-f GUID or "-1 " with a trailing space counts as
// usable.
bool isUsableHardwareId(const QString &value)
{
    return !value.isEmpty() && value != QLatin1String("-1") && value != QLatin1String("-2") &&
           value != QLatin1String("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
}

// Decodes with the local 8-bit encoding. Only the first occurrence of the header is cut out and
// any text before it stays, so "x Serial\nABC" with header "Serial" gives "x \nABC". *found is
// false only when a non-empty header is absent.
static QString afterHeader(const QByteArray &output, const QString &header, bool *found)
{
    QString text = QString::fromLocal8Bit(output);
    *found = true;
    if (header.isEmpty())
        return text;
    const int at = text.indexOf(header);
    if (at < 0) {
        *found = false;
        return QString();
    }
    text.remove(at, header.size());
    return text;
}

// Tabs survive, because only \n, \r and spaces are stripped: "SerialNumber\r\nABC 123 \r\n" with
// header "SerialNumber" gives "ABC123".
QString singleValue(const QByteArray &output, const QString &header)
{
    bool found = false;
    QString text = afterHeader(output, header, &found);
    if (!found)
        return QString();
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char(' '));
    return text;
}

// Unlike singleValue, a missing header falls back to the whole output instead of empty. Lines keep
// their inner and trailing spaces; only zero-length pieces between breaks are dropped, so a line
// of spaces stays.
QStringList valueLines(const QByteArray &output, const QString &header)
{
    bool found = false;
    QString text = afterHeader(output, header, &found);
    if (!found)
        text = QString::fromLocal8Bit(output);
    return text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
}

// Spaces are removed before the empty test, so a line of blanks adds nothing: "A B", "  ", "C"
// give "AB;C". Tabs are kept.
QString joinDiskSerials(const QStringList &lines)
{
    QString joined;
    for (QString line : lines) {
        line.remove(QLatin1Char(' '));
        if (line.isEmpty())
            continue;
        if (!joined.isEmpty())
            joined += QLatin1Char(';');
        joined += line;
    }
    return joined;
}

// "16 GB", "8192 MB", "512 kB" in bytes; empty when it is not a size.
static QString dmiSizeInBytes(const QString &value)
{
    const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Exactly two words are required, so "16GB" or "16 GB ECC" give empty.
    if (parts.size() != 2)
        return QString();
    bool ok = false;
    const quint64 number = parts[0].toULongLong(&ok);
    if (!ok)
        return QString();
    // Never destroyed, like every cache of the probes: parsers run on the
    // telemetry worker, which may still be busy while the exit handlers run.
    static const QStringList &units =
        *new QStringList{QStringLiteral("bytes"), QStringLiteral("kB"), QStringLiteral("MB"), QStringLiteral("GB"),
                         QStringLiteral("TB")};
    // The unit match is case-sensitive: "kB" is found, "KB" gives empty.
    const int unit = units.indexOf(parts[1]);
    if (unit < 0)
        return QString();
    // Each unit is 1024 times the one before, so the index is the shift count: "16 GB" has index
    // 3, and 16 << 30 = 17179869184.
    return QString::number(number << (10 * unit));
}

// A block counts as a device when any trimmed line equals "Memory Device". Keys are split at the
// first colon, so values holding colons stay whole, and a repeated key within a block keeps its
// last value.
MemoryColumns parseDmiMemoryDevices(const QString &output)
{
    MemoryColumns columns;
    // Each "Memory Device" block ends at the next blank line.
    const QStringList blocks = output.split(QRegularExpression(QStringLiteral("\\n\\s*\\n")));
    for (const QString &block : blocks) {
        const QStringList lines = block.split(QLatin1Char('\n'));
        bool isDevice = false;
        for (const QString &line : lines)
            isDevice = isDevice || line.trimmed() == QLatin1String("Memory Device");
        if (!isDevice)
            continue;
        QString size, manufacturer, part, speed;
        bool hasSize = false, hasManufacturer = false, hasPart = false, hasSpeed = false;
        for (const QString &raw : lines) {
            const QString line = raw.trimmed();
            const int colon = line.indexOf(QLatin1Char(':'));
            if (colon < 0)
                continue;
            const QString key = line.left(colon);
            const QString value = line.mid(colon + 1).trimmed();
            if (key == QLatin1String("Size")) {
                hasSize = true;
                size = value;
            } else if (key == QLatin1String("Manufacturer")) {
                hasManufacturer = true;
                manufacturer = value;
            } else if (key == QLatin1String("Part Number")) {
                hasPart = true;
                part = value;
            } else if (key == QLatin1String("Speed")) {
                hasSpeed = true;
                speed = value;
            }
        }
        // Empty slots are listed too; only installed modules count.
        if (!hasSize || size.startsWith(QLatin1String("No Module")) || size == QLatin1String("Not Installed"))
            continue;
        // Capacity is appended for every installed module, even as an empty string when the size
        // cannot be converted, while the other columns grow only when their line exists;
        // capacity's length is therefore the module count.
        columns.capacity << dmiSizeInBytes(size);
        if (hasManufacturer)
            columns.manufacturer << manufacturer;
        if (hasPart)
            columns.partNumber << part;
        if (hasSpeed) {
            // Only the first word is kept, and it must be an unsigned number: "3200 MT/s" gives
            // "3200", while "Unknown" gives an empty entry that still keeps the column length.
            const QString number = speed.section(QLatin1Char(' '), 0, 0);
            bool ok = false;
            number.toUInt(&ok);
            columns.speed << (ok ? number : QString());
        }
    }
    return columns;
}

QString joinMemoryModules(const MemoryColumns &columns)
{
    const int count = columns.capacity.size();
    // Unequal columns cannot be matched by index, so the whole value is dropped rather than
    // misaligned.
    if (columns.manufacturer.size() != count || columns.partNumber.size() != count || columns.speed.size() != count)
        return QString();
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !text.isEmpty())
            text += QLatin1Char(';');
        // One module of 8589934592 bytes, maker "Maker", part "P1" and speed 3200 becomes
        // "8589934592-Maker-P1-3200".
        text += columns.capacity[i] + QLatin1Char('-') + columns.manufacturer[i] + QLatin1Char('-') +
                columns.partNumber[i] + QLatin1Char('-') + columns.speed[i];
    }
    // White space inside values goes too, so a part "P 1" appears as "P1".
    text.remove(QRegularExpression(QStringLiteral("\\s+")));
    // A first module whose four columns are all empty leaves just "---". When other modules
    // follow, that prefix and its separator are cut; as the only module it stays.
    if (text.startsWith(QLatin1String("---;")))
        text.remove(0, 4);
    return text;
}

// The edx digits come first: eax 0xA and edx 0x1F give "0000001F0000000A".
QString formatProcessorId(quint32 eax, quint32 edx)
{
    return QStringLiteral("%1%2").arg(edx, 8, 16, QLatin1Char('0')).arg(eax, 8, 16, QLatin1Char('0')).toUpper();
}

// Empty input leaves read false, while any non-empty text sets it even if no key matches. A
// "processor" line starts a new logical CPU and clears the physical id, so core ids are keyed per
// package: two packages each with core ids 0 and 1 give four cores. Only the first model name is
// kept.
CpuSummary parseCpuInfo(const QString &procCpuInfo)
{
    CpuSummary cpu;
    if (procCpuInfo.isEmpty())
        return cpu;
    cpu.read = true;
    QSet<QString> cores;
    QString physicalId;
    int logical = 0;
    const QStringList lines = procCpuInfo.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (key == QLatin1String("processor")) {
            ++logical;
            physicalId.clear();
        } else if (key == QLatin1String("model name") && cpu.name.isEmpty()) {
            cpu.name = value;
        } else if (key == QLatin1String("physical id")) {
            physicalId = value;
        } else if (key == QLatin1String("core id")) {
            cores.insert(physicalId + QLatin1Char('/') + value);
        }
    }
    // Eight processor lines whose core ids 0 to 3 all sit on physical id 0 give cores 4 and
    // logical 8.
    if (logical > 0) {
        cpu.counted = true;
        cpu.logical = logical;
        // Without core ids (some architectures) every logical processor is a core.
        cpu.cores = cores.isEmpty() ? logical : int(cores.size());
    }
    return cpu;
}

// For a name "X" with 4 cores and 8 logical processors, the result is "X&&4&&8".
QString processorString(const CpuSummary &cpu)
{
    if (!cpu.read)
        return QString();
    QString value = cpu.name;
    if (cpu.counted)
        value += QStringLiteral("&&%1&&%2").arg(cpu.cores).arg(cpu.logical);
    return value;
}

// The counts come from the last two pieces, so a name that itself holds "&&" is rejoined without
// it. With two pieces or fewer, the counts stay 0 and model stays empty. "X&&4&&8" gives model
// "X", cores 4, logical 8 and hardware "X-4-8"; a non-numeric count reads as 0.
ProcessorFields splitProcessorString(const QString &value)
{
    ProcessorFields fields;
    const QStringList pieces = value.split(QStringLiteral("&&"));
    if (pieces.size() > 2) {
        fields.cores = pieces[pieces.size() - 2].toInt();
        fields.logical = pieces[pieces.size() - 1].toInt();
        fields.model = pieces.mid(0, pieces.size() - 2).join(QString());
    }
    fields.hardware = QString(value).replace(QStringLiteral("&&"), QStringLiteral("-"));
    return fields;
}

// The quoted and bare fields of one `lspci -mm` line.
static QStringList lspciFields(const QString &line)
{
    // A quoted field runs to the next quote, or to the line end if unclosed, and keeps its spaces;
    // a bare field runs to the next space. Dash options are dropped only after the first field, so
    // the slot is never taken for one: a line with slot, quoted class, -r02, quoted vendor and
    // quoted device yields those four fields.
    QStringList fields;
    int i = 0;
    const int n = line.size();
    while (i < n) {
        while (i < n && line[i] == QLatin1Char(' '))
            ++i;
        if (i >= n)
            break;
        if (line[i] == QLatin1Char('"')) {
            const int end = line.indexOf(QLatin1Char('"'), i + 1);
            const int stop = end < 0 ? n : end;
            fields << line.mid(i + 1, stop - i - 1);
            i = stop + 1;
        } else {
            int end = line.indexOf(QLatin1Char(' '), i);
            if (end < 0)
                end = n;
            const QString field = line.mid(i, end - i);
            // Options such as -r02 or -p00 carry revision and programming interface.
            if (!(fields.size() > 0 && field.startsWith(QLatin1Char('-'))))
                fields << field;
            i = end;
        }
    }
    return fields;
}

// "Intel Corporation [8086]" -> name "Intel Corporation", id 0x8086.
static QString splitNameAndId(const QString &field, quint32 *id)
{
    // The id must be exactly four hex digits in brackets at the very end. Otherwise id becomes 0
    // and the whole trimmed field is the name. The lazy group before \s* keeps trailing spaces out
    // of the name.
    static const QRegularExpression &tail =
        *new QRegularExpression(QStringLiteral("^(.*?)\\s*\\[([0-9a-fA-F]{4})\\]$"));
    const QRegularExpressionMatch match = tail.match(field);
    if (!match.hasMatch()) {
        *id = 0;
        return field.trimmed();
    }
    *id = match.captured(2).toUInt(nullptr, 16);
    return match.captured(1);
}

QList<GpuAdapter> parseLspci(const QString &output)
{
    QList<GpuAdapter> adapters;
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList fields = lspciFields(line);
        // Fields are slot, class, vendor and device, in that order; shorter lines cannot describe
        // an adapter.
        if (fields.size() < 4)
            continue;
        // The class "VGA compatible controller [0300]" gives 0x0300, and 0x0300 >> 8 is 0x03, so
        // it passes. A class without a bracketed id yields 0 and is skipped.
        quint32 classId = 0;
        splitNameAndId(fields[1], &classId);
        // Display controllers: VGA, XGA, 3D and other display classes (03xx).
        if ((classId >> 8) != 0x03)
            continue;
        GpuAdapter adapter;
        adapter.slot = fields[0];
        const QString vendor = splitNameAndId(fields[2], &adapter.vendorId);
        const QString device = splitNameAndId(fields[3], &adapter.deviceId);
        // When the vendor name is empty, the device name alone becomes the description.
        adapter.description = vendor.isEmpty() ? device : vendor + QLatin1Char(' ') + device;
        if (isSoftwareRenderer(adapter))
            continue;
        adapters << adapter;
    }
    return adapters;
}

// Matches one fixed vendor/device id pair, or a description naming llvmpipe or softpipe in any
// letter case.
bool isSoftwareRenderer(const GpuAdapter &adapter)
{
    if (adapter.vendorId == 0x1414 && adapter.deviceId == 0x8C)
        return true;
    return adapter.description.contains(QLatin1String("llvmpipe"), Qt::CaseInsensitive) ||
           adapter.description.contains(QLatin1String("softpipe"), Qt::CaseInsensitive);
}

// Any run of non-digits separates parts. Parts past the fourth are ignored, missing ones stay 0,
// and each keeps only its low 16 bits: "70000.1" gives "4464.1.0.0", since 70000 & 0xFFFF = 4464.
QString formatDriverVersion(const QString &moduleVersion)
{
    quint32 parts[4] = {0, 0, 0, 0};
    const QStringList numbers = moduleVersion.split(QRegularExpression(QStringLiteral("[^0-9]+")), Qt::SkipEmptyParts);
    for (int i = 0; i < 4 && i < numbers.size(); ++i)
        parts[i] = numbers[i].toUInt() & 0xFFFF;
    return QStringLiteral("%1.%2.%3.%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]);
}

QString formatMachineGuid(const QString &machineId)
{
    const QString id = machineId.trimmed().toLower();
    static const QRegularExpression &hex32 = *new QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"));
    // Only exactly 32 hex digits are reshaped, so an id that already has dashes comes back
    // lower-cased and unchanged.
    if (!hex32.match(id).hasMatch())
        return id;
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(id.mid(0, 8), id.mid(8, 4), id.mid(12, 4), id.mid(16, 4), id.mid(20, 12));
}

// Any architecture text containing "64", such as x86_64 or aarch64, counts as 64bit; everything
// else counts as 32bit.
QString osVersionString(const QString &kernelVersion, const QString &edition, const QString &architecture)
{
    const QString word = architecture.contains(QLatin1String("64")) ? QStringLiteral("64bit") : QStringLiteral("32bit");
    return kernelVersion + edition + QLatin1Char('.') + word;
}

QString localeName(const QString &qtLocaleName)
{
    return QString(qtLocaleName).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
}

// Each interface's flags and only its IPv4 addresses are copied into plain values, so the picks
// below also work on lists built by hand.
QList<NetworkCard> systemNetworkCards()
{
    QList<NetworkCard> cards;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &ni : interfaces) {
        NetworkCard card;
        card.name = ni.name();
        card.type = ni.type();
        card.up = ni.flags().testFlag(QNetworkInterface::IsUp);
        card.running = ni.flags().testFlag(QNetworkInterface::IsRunning);
        card.loopback = ni.flags().testFlag(QNetworkInterface::IsLoopBack);
        card.hardwareAddress = ni.hardwareAddress();
        const QList<QNetworkAddressEntry> entries = ni.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                card.ipv4 << entry.ip().toString();
        }
        cards << card;
    }
    return cards;
}

QString networkTypeName(QNetworkInterface::InterfaceType type)
{
    switch (type) {
    case QNetworkInterface::Loopback:
        return QStringLiteral("Loopback");
    case QNetworkInterface::Virtual:
        return QStringLiteral("Virtual");
    case QNetworkInterface::Ethernet:
        return QStringLiteral("Ethernet");
    case QNetworkInterface::Slip:
        return QStringLiteral("Slip");
    case QNetworkInterface::CanBus:
        return QStringLiteral("CanBus");
    case QNetworkInterface::Ppp:
        return QStringLiteral("Ppp");
    case QNetworkInterface::Fddi:
        return QStringLiteral("Fddi");
    case QNetworkInterface::Wifi:
    // IEEE 802.15.4 and 802.16 interfaces are reported as "WIFI" as well. The default covers
    // Unknown and any other enum value.
    case QNetworkInterface::Ieee802154:
    case QNetworkInterface::Ieee80216:
        return QStringLiteral("WIFI");
    case QNetworkInterface::Phonet:
        return QStringLiteral("Phonet");
    case QNetworkInterface::Ieee1394:
        return QStringLiteral("IEEE 1394 (FireWire)");
    default:
        return QStringLiteral("Unknown");
    }
}

// Loopback is tested both by flag and by type, and either one excludes the card.
static bool isPhysicalAndActive(const NetworkCard &card)
{
    return card.up && card.running && !card.loopback && card.type != QNetworkInterface::Loopback &&
           card.type != QNetworkInterface::Virtual;
}

// Every usable card overwrites answer, so when none has an IPv4 address outside the "127." and
// "169." prefixes, the last usable card's MAC is returned. No usable card gives empty. The prefix
// test works on text, so every 169.x address is passed over.
QString pickMacAddress(const QList<NetworkCard> &cards)
{
    static const char *const skippedPrefixes[] = {"utun", "awdl", "llw", "anpi", "bridge"};
    QString answer;
    for (const NetworkCard &card : cards) {
        if (!isPhysicalAndActive(card))
            continue;
        bool skipped = false;
        for (const char *prefix : skippedPrefixes)
            skipped = skipped || card.name.startsWith(QLatin1String(prefix));
        if (skipped)
            continue;
        answer = card.hardwareAddress;
        for (const QString &ip : card.ipv4) {
            if (!ip.startsWith(QLatin1String("127.")) && !ip.startsWith(QLatin1String("169."))) {
                qDebug() << "Net Card:" << card.name << "Type:" << networkTypeName(card.type)
                         << answer + QStringLiteral("[Match]");
                return answer;
            }
        }
    }
    return answer;
}

// Unlike pickMacAddress, no name prefixes are skipped and no address is needed. The first card in
// list order wins, and empty means none qualifies.
QString pickNetworkType(const QList<NetworkCard> &cards)
{
    for (const NetworkCard &card : cards) {
        if (isPhysicalAndActive(card))
            return networkTypeName(card.type);
    }
    return QString();
}

} // namespace beaconprobe
