/*
 * Checks the text parsers and pickers that turn command output, CPU and memory listings, PCI
 * listings and network interface lists into the identifiers and strings a beacon record carries.
 * Each slot feeds fixed input to one parser from probeparsers.h and compares the result, so no
 * real hardware or process is involved. Data-driven slots pair a _data table with a body that
 * fetches its columns by name. The other slots chain calls, such as parseCpuInfo into
 * processorString into splitProcessorString, to check that each stage reads what the previous one
 * writes.
 */
#include <probeparsers.h>

#include <QTest>

using namespace beaconprobe;

namespace {

// `dmidecode -t 17` of a machine with four slots, one of them empty.
const char *const kDmiFourModules = R"(# dmidecode 3.4
Getting SMBIOS data from sysfs.
SMBIOS 3.2.0 present.

Handle 0x0040, DMI type 17, 84 bytes
Memory Device
	Array Handle: 0x003F
	Total Width: 64 bits
	Size: 16 GB
	Form Factor: SODIMM
	Locator: DIMM A
	Type: DDR4
	Speed: 3200 MT/s
	Manufacturer: Samsung
	Serial Number: 00000000
	Part Number: M471A2K43DB1-CWE    
	Configured Memory Speed: 3200 MT/s

Handle 0x0041, DMI type 17, 84 bytes
Memory Device
	Size: No Module Installed
	Locator: DIMM B
	Speed: Unknown
	Manufacturer: Not Specified
	Part Number: Not Specified

Handle 0x0042, DMI type 17, 84 bytes
Memory Device
	Size: 8192 MB
	Speed: 2667 MT/s
	Manufacturer: Micron Technology
	Part Number: 8ATF1G64HZ-2G6E1
	Configured Memory Speed: 2400 MT/s
)";

// Four logical processors on one physical id, with core ids repeating as 0, 1, 0, 1, so the
// expected summary is two cores and four logical processors.
const char *const kCpuInfo = R"(processor	: 0
model name	: Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz
physical id	: 0
core id		: 0

processor	: 1
model name	: Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz
physical id	: 0
core id		: 1

processor	: 2
model name	: Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz
physical id	: 0
core id		: 0

processor	: 3
model name	: Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz
physical id	: 0
core id		: 1
)";

// Builds a card that is always up and is loopback exactly when its type is Loopback; passing
// running as false makes an idle card, so the pick functions can be checked for skipping it.
NetworkCard card(const QString &name, QNetworkInterface::InterfaceType type, const QString &mac,
                 const QStringList &ipv4, bool running = true)
{
    NetworkCard c;
    c.name = name;
    c.type = type;
    c.up = true;
    c.running = running;
    c.loopback = type == QNetworkInterface::Loopback;
    c.hardwareAddress = mac;
    c.ipv4 = ipv4;
    return c;
}

} // namespace

class TestBeaconProbes : public QObject
{
    Q_OBJECT

private slots:
    // Only exact placeholders are rejected: -10 passes though -1 and -2 fail, and the all-F
    // identifier fails only in upper case, so the check compares text case-sensitively rather than
    // parsing numbers.
    void usableIdentifiers_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("usable");
        QTest::newRow("serial") << "PF0XYZ12" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("-1") << "-1" << false;
        QTest::newRow("-2") << "-2" << false;
        QTest::newRow("all F") << "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF" << false;
        QTest::newRow("all f, other case") << "ffffffff-ffff-ffff-ffff-ffffffffffff" << true;
        QTest::newRow("-10") << "-10" << true;
    }
    void usableIdentifiers()
    {
        QFETCH(QString, value);
        QFETCH(bool, usable);
        QCOMPARE(isUsableHardwareId(value), usable);
    }

    void singleValues_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("value");
        // The first line is the header; on the value line inner blanks are dropped, so PF 0XYZ12
        // gives PF0XYZ12, and the doubled carriage return before each newline is tolerated.
        QTest::newRow("column output") << QByteArray("SerialNumber  \r\r\nPF 0XYZ12  \r\r\n\r\r\n") << "SerialNumber"
                                       << "PF0XYZ12";
        QTest::newRow("header missing") << QByteArray("No Instance(s) Available.\r\n") << "SerialNumber"
                                        << "";
        // With an empty header the first line is taken as it stands; an answer without the header,
        // or no output at all, gives an empty string.
        QTest::newRow("bare value") << QByteArray("4C4C4544-0035-3010-8044-B4C04F564433\n") << ""
                                    << "4C4C4544-0035-3010-8044-B4C04F564433";
        QTest::newRow("nothing") << QByteArray() << ""
                                 << "";
    }
    void singleValues()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, header);
        QFETCH(QString, value);
        QCOMPARE(singleValue(output, header), value);
    }

    void diskSerials_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("joined");
        // Each serial loses its spaces, WD-WX31A 87 becoming WD-WX31A87, and serials are joined
        // with semicolons; whitespace-only lines add no empty entry.
        QTest::newRow("two disks") << QByteArray("SERIAL\nS3Z8NB0K123456\nWD-WX31A 87 \n")
                                   << "S3Z8NB0K123456;WD-WX31A87";
        QTest::newRow("disk without serial adds nothing")
            << QByteArray("SERIAL\n        \nS3Z8NB0K123456\n\n") << "S3Z8NB0K123456";
        QTest::newRow("wmic line ends") << QByteArray("SerialNumber  \r\r\nA1  \r\r\nB2  \r\r\n\r\r\n") << "A1;B2";
        QTest::newRow("none") << QByteArray("SERIAL\n\n") << "";
    }
    void diskSerials()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, joined);
        // The header is picked from the sample itself, because the rows mix the upper-case header
        // with the column-style one.
        const QString header = output.startsWith("SERIAL") ? QStringLiteral("SERIAL") : QStringLiteral("SerialNumber");
        QCOMPARE(joinDiskSerials(valueLines(output, header)), joined);
    }

    void memoryModules()
    {
        // The empty slot is skipped, leaving two modules; sizes become bytes, 16 GB as 16 × 1024³
        // = 17179869184 and 8192 MB as 8192 × 1024² = 8589934592, and speed comes from the Speed
        // line rather than the configured speed, giving 2667 and not 2400.
        const MemoryColumns columns = parseDmiMemoryDevices(QString::fromUtf8(kDmiFourModules));
        QCOMPARE(columns.capacity, QStringList({"17179869184", "8589934592"}));
        QCOMPARE(columns.speed, QStringList({"3200", "2667"}));
        // Each module becomes capacity-manufacturer-part-speed, with spaces dropped from the
        // manufacturer and trailing blanks trimmed from the part number.
        QCOMPARE(joinMemoryModules(columns),
                 QStringLiteral(
                     "17179869184-Samsung-M471A2K43DB1-CWE-3200;8589934592-MicronTechnology-8ATF1G64HZ-2G6E1-2667"));

        // A module whose part number cannot be read leaves the columns uneven.
        QString broken = QString::fromUtf8(kDmiFourModules);
        broken.remove(QStringLiteral("\tPart Number: 8ATF1G64HZ-2G6E1\n"));
        const MemoryColumns uneven = parseDmiMemoryDevices(broken);
        QCOMPARE(uneven.partNumber.size(), 1);
        // With one part number for two capacities the columns can no longer be paired by index, so
        // joinMemoryModules gives an empty string instead of misaligned entries.
        QCOMPARE(joinMemoryModules(uneven), QString());

        MemoryColumns blankFirst;
        blankFirst.capacity = QStringList({"", "1024"});
        blankFirst.manufacturer = QStringList({"", "A"});
        blankFirst.partNumber = QStringList({"", "P 1"});
        blankFirst.speed = QStringList({"", "800"});
        // An entry whose fields are all blank is skipped, and inner spaces vanish from the part
        // number, P 1 becoming P1.
        QCOMPARE(joinMemoryModules(blankFirst), QStringLiteral("1024-A-P1-800"));
        // Empty input yields empty columns and an empty join.
        QCOMPARE(joinMemoryModules(parseDmiMemoryDevices(QString())), QString());
    }

    void processorFacts()
    {
        // formatProcessorId writes the second argument's upper-case hex before the first's, each
        // padded with zeros to eight digits.
        QCOMPARE(formatProcessorId(0x000906EA, 0xBFEBFBFF), QStringLiteral("BFEBFBFF000906EA"));

        // Two distinct core ids give 2 cores and four processor lines give 4 logical processors,
        // which processorString joins after the model name with && between the parts.
        const CpuSummary cpu = parseCpuInfo(QString::fromUtf8(kCpuInfo));
        const QString value = processorString(cpu);
        QCOMPARE(value, QStringLiteral("Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz&&2&&4"));
        // splitProcessorString reverses that join and also builds hardware as model-cores-logical
        // with single hyphens.
        const ProcessorFields fields = splitProcessorString(value);
        QCOMPARE(fields.model, QStringLiteral("Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz"));
        QCOMPARE(fields.cores, 2);
        QCOMPARE(fields.logical, 4);
        QCOMPARE(fields.hardware, QStringLiteral("Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz-2-4"));

        QCOMPARE(processorString(parseCpuInfo(QString())), QString());
        // A model name with no processor lines yields the name alone, without the && counts.
        QCOMPARE(processorString(parseCpuInfo(QStringLiteral("model name : Some CPU\n"))), QStringLiteral("Some CPU"));
        // Without the && separators nothing is split out: model stays empty and cores 0, while
        // hardware keeps the whole input.
        const ProcessorFields nameOnly = splitProcessorString(QStringLiteral("Some CPU"));
        QCOMPARE(nameOnly.model, QString());
        QCOMPARE(nameOnly.cores, 0);
        QCOMPARE(nameOnly.hardware, QStringLiteral("Some CPU"));
        // Without core ids every logical processor counts as a core.
        QCOMPARE(processorString(parseCpuInfo(QStringLiteral("processor : 0\nprocessor : 1\n"))),
                 QStringLiteral("&&2&&2"));
    }

    void graphicsAdapters()
    {
        const QString lspci = QStringLiteral(
            "0000:00:02.0 \"VGA compatible controller [0300]\" \"Intel Corporation [8086]\" \"UHD Graphics 620 "
            "[5917]\" -r07 \"Lenovo [17aa]\" \"Device [225d]\"\n"
            "0000:00:1f.3 \"Audio device [0403]\" \"Intel Corporation [8086]\" \"Sunrise Point-LP HD Audio [9d71]\" "
            "-r21 \"Lenovo [17aa]\" \"Device [225d]\"\n"
            "0000:01:00.0 \"3D controller [0302]\" \"NVIDIA Corporation [10de]\" \"GP108M [GeForce MX150] [1d10]\" "
            "-ra1 -p00 \"Lenovo [17aa]\" \"Device [225d]\"\n");
        // Only display classes survive, so the audio function is dropped and three lines give two
        // adapters. Descriptions join vendor and device names with their trailing bracketed ids
        // removed, a bracketed name inside the device text stays, and vendorId is read from the
        // vendor's bracket as hex.
        const QList<GpuAdapter> adapters = parseLspci(lspci);
        QCOMPARE(adapters.size(), 2);
        QCOMPARE(adapters[0].slot, QStringLiteral("0000:00:02.0"));
        QCOMPARE(adapters[0].description, QStringLiteral("Intel Corporation UHD Graphics 620"));
        QCOMPARE(adapters[1].description, QStringLiteral("NVIDIA Corporation GP108M [GeForce MX150]"));
        QCOMPARE(adapters[1].vendorId, 0x10deu);

        const QString softwareOnly = QStringLiteral(
            "0000:00:08.0 \"Display controller [0380]\" \"Microsoft Corporation [1414]\" \"Basic Render Driver "
            "[008c]\"\n");
        // A display controller whose device is a basic render driver yields no adapter at all.
        QVERIFY(parseLspci(softwareOnly).isEmpty());
        GpuAdapter llvmpipe;
        llvmpipe.description = QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)");
        // isSoftwareRenderer judges by the description alone; this adapter has no slot or ids set.
        QVERIFY(isSoftwareRenderer(llvmpipe));
        // Lines that do not parse, including an unterminated quote, are skipped rather than
        // failing the whole parse.
        QVERIFY(parseLspci(QStringLiteral("garbage\n\"unterminated")).isEmpty());
    }

    void driverVersions_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("version");
        // Missing parts are filled with zeros up to four, and each part is read as a number, so 03
        // prints as 3.
        QTest::newRow("three parts") << "535.54.03"
                                     << "535.54.3.0";
        QTest::newRow("four parts") << "31.0.15.3623"
                                    << "31.0.15.3623";
        // Each part is cut to 16 bits: 70000 − 65536 = 4464.
        QTest::newRow("wide part keeps 16 bits") << "70000.1"
                                                 << "4464.1.0.0";
        // Empty input gives all four parts as zero.
        QTest::newRow("none") << ""
                              << "0.0.0.0";
    }
    void driverVersions()
    {
        QFETCH(QString, module);
        QFETCH(QString, version);
        QCOMPARE(formatDriverVersion(module), version);
    }

    void textFormats()
    {
        // The trailing newline is stripped, letters are lowered and the 32 digits are grouped
        // 8-4-4-4-12.
        QCOMPARE(formatMachineGuid(QStringLiteral("0123456789ABCDEF0123456789abcdef\n")),
                 QStringLiteral("01234567-89ab-cdef-0123-456789abcdef"));
        QCOMPARE(formatMachineGuid(QString()), QString());
        // The optional suffix follows the release, then .64bit for x86_64 or .32bit for i386.
        QCOMPARE(osVersionString(QStringLiteral("6.1.0-18-amd64"), QString(), QStringLiteral("x86_64")),
                 QStringLiteral("6.1.0-18-amd64.64bit"));
        QCOMPARE(osVersionString(QStringLiteral("10.0.22631"), QStringLiteral(".1.256"), QStringLiteral("i386")),
                 QStringLiteral("10.0.22631.1.256.32bit"));
        // The underscore becomes a hyphen and letters go lower case.
        QCOMPARE(localeName(QStringLiteral("zh_CN")), QStringLiteral("zh-cn"));
    }

    void networkWalk()
    {
        const QList<NetworkCard> linkLocalOnly = {
            card("lo", QNetworkInterface::Loopback, "00:00:00:00:00:00", {"127.0.0.1"}),
            card("eth0", QNetworkInterface::Ethernet, "AA:BB:CC:00:00:01", {"169.254.10.3"})};
        // The loopback card is passed over; a link-local address alone does not rule out eth0 when
        // no other card remains.
        QCOMPARE(pickMacAddress(linkLocalOnly), QStringLiteral("AA:BB:CC:00:00:01"));
        QCOMPARE(pickNetworkType(linkLocalOnly), QStringLiteral("Ethernet"));

        const QList<NetworkCard> mixed = {
            card("docker0", QNetworkInterface::Virtual, "02:42:00:00:00:01", {"172.17.0.1"}),
            card("bridge0", QNetworkInterface::Ethernet, "AA:00:00:00:00:02", {"10.0.0.2"}),
            card("eth1", QNetworkInterface::Ethernet, "AA:00:00:00:00:03", {}, false),
            card("wlan0", QNetworkInterface::Wifi, "AA:00:00:00:00:04", {"169.254.1.1"}),
            card("eth0", QNetworkInterface::Ethernet, "AA:00:00:00:00:05", {"192.168.1.20"}),
            card("eth2", QNetworkInterface::Ethernet, "AA:00:00:00:00:06", {"192.168.2.20"})};
        // The virtual docker0, the idle eth1 and the link-local wlan0 are passed over, as is
        // bridge0 despite its routable address, and eth0 wins over eth2 by coming first.
        QCOMPARE(pickMacAddress(mixed), QStringLiteral("AA:00:00:00:00:05"));
        // The type walk does not skip names, only loopback, virtual and idle cards.
        QCOMPARE(pickNetworkType(mixed), QStringLiteral("Ethernet"));
        // An empty list gives no MAC, and a list holding only a virtual card gives no type.
        QCOMPARE(pickMacAddress({}), QString());
        QCOMPARE(pickNetworkType({mixed[0]}), QString());

        // The wireless type is spelled in capitals, and types without a name of their own map to
        // Unknown.
        QCOMPARE(networkTypeName(QNetworkInterface::Ieee80216), QStringLiteral("WIFI"));
        QCOMPARE(networkTypeName(QNetworkInterface::Ieee1394), QStringLiteral("IEEE 1394 (FireWire)"));
        QCOMPARE(networkTypeName(QNetworkInterface::SixLoWPAN), QStringLiteral("Unknown"));
    }
};

QTEST_GUILESS_MAIN(TestBeaconProbes)
#include "tst_beaconprobes.moc"
