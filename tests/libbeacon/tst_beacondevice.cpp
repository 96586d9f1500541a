/*
 * Tests the device identification of libbeacon against a controlled PATH. main writes dmidecode
 * and lspci scripts into a temporary directory placed first on PATH before the tests run. The
 * device ID test starts the same binary again with --print-device-id and the original PATH, and
 * that process only prints the ID read through the registry. The probe test checks that tool
 * output is parsed and that a hanging tool costs time only once.
 */
#include <deviceprobes.h>
#include <libbeacon.h>

#include <platform/registry.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <iostream>

namespace {

// Stand-ins for the system tools, first on PATH: dmidecode answers two
// questions and hangs on the memory table; lspci lists a real adapter and the
// software renderer.
const char *const kFakeDmidecode = R"(#!/bin/sh
case "$*" in
"-s baseboard-serial-number") echo "-1" ;;
"-s system-uuid") echo "# SMBIOS 3.2 present."; echo "4c4c4544-0035-3010-8044-b4c04f564433" ;;
*) exec sleep 10 ;;
esac
)";

// The expected GPU model is the first adapter's vendor and device names with their bracketed ids
// dropped, joined by a space.
const char *const kFakeLspci = R"(#!/bin/sh
echo '0000:00:02.0 "VGA compatible controller [0300]" "Intel Corporation [8086]" "UHD Graphics 620 [5917]" -r07 "Lenovo [17aa]" "Device [225d]"'
echo '0000:00:08.0 "Display controller [0380]" "Microsoft Corporation [1414]" "Basic Render Driver [008c]"'
)";

// PATH as the test found it, for the second process: it must not inherit the
// hanging stand-in, whose tool would outlive that short-lived process.
QByteArray originalPath;

// Writes the script with owner-only read, write and execute rights, and returns false on any open,
// write or permission failure.
bool writeTool(const QString &dir, const char *name, const char *script)
{
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(script) < 0)
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class TestBeaconDevice : public QObject
{
    Q_OBJECT

private slots:
    // The device UUID the installer and the launcher share through the registry.
    void deviceUuidIsMadeOnceAndSharedWithOtherProcesses()
    {
        // The check needs a registry with no stored UUID, so that this call is the one that makes
        // it.
        QVERIFY(platform::registry::readString(deviceprobe::kVireoZkitKey, "UUID").empty());
        const QString made = libbeacon::ins()->deviceId();
        // The ID is 32 uppercase hex digits, then 'T', then 10 digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{32}T\\d{10}$")).match(made).hasMatch(), qPrintable(made));
        QCOMPARE(libbeacon::ins()->deviceId(), made);
        QCOMPARE(libbeacon::ins()->vireoDeviceId(), made);
        QCOMPARE(QString::fromStdString(platform::registry::readString(deviceprobe::kVireoZkitKey, "UUID")), made);

        QProcess other;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The original PATH keeps the hanging dmidecode script away from the second process.
        environment.insert(QStringLiteral("PATH"), QString::fromLocal8Bit(originalPath));
        other.setProcessEnvironment(environment);
        other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-device-id")});
        QVERIFY(other.waitForFinished(20000));
        QCOMPARE(other.exitCode(), 0);
        // The second process must print exactly the ID made here, read through the registry.
        QCOMPARE(QString::fromUtf8(other.readAllStandardOutput()).trimmed(), made);
    }

    void consoleProbesParseToolsAndSurviveAHang()
    {
        QElapsedTimer clock;
        clock.start();
        // The tool's answer is used only where sysfs has no value, and the "-1" serial must come
        // out as an empty identifier.
        if (!QFile::exists(QStringLiteral("/sys/class/dmi/id/board_serial")))
            QCOMPARE(libbeacon::ins()->boardId(), QString()); // "-1" is no identifier
        if (!QFile::exists(QStringLiteral("/sys/class/dmi/id/product_uuid")))
            QCOMPARE(libbeacon::ins()->packInfo(true).value("systemuuid").toString(),
                     QStringLiteral("4C4C4544-0035-3010-8044-B4C04F564433"));
        const QJsonObject record = libbeacon::ins()->packInfo(true);
        // The memory query falls into the script's catch-all case, which sleeps for 10 s.
        QCOMPARE(record.value("memorytype").toString(), QString()); // the hung table gives nothing
        QCOMPARE(record.value("gpumodel").toString(), QStringLiteral("Intel Corporation UHD Graphics 620"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"))
                    .match(record.value("gpudriverversion").toString())
                    .hasMatch());
        // One hung tool costs its time limit once, not a stalled worker.
        QVERIFY2(clock.elapsed() < 3 * deviceprobe::kConsoleTimeoutMs, qPrintable(QString::number(clock.elapsed())));
        clock.restart();
        libbeacon::ins()->packInfo(true);
        // A second call must finish within 1 s, without paying the hang's time limit again.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    void gettersAnswerWithoutThrowing()
    {
        // Whatever this machine offers, the answers keep their shapes.
        const QString guid = libbeacon::ins()->machineGuid();
        // The GUID is either empty or lowercase in the 8-4-4-4-12 form.
        QVERIFY2(guid.isEmpty() || QRegularExpression(
                                       QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                                       .match(guid)
                                       .hasMatch(),
                 qPrintable(guid));
        QVERIFY(libbeacon::ins()->systemSoftware().endsWith(QLatin1String("bit")));
        QVERIFY(!libbeacon::ins()->computerName().isEmpty());
        const QString cpu = libbeacon::ins()->cpuId();
        QVERIFY(cpu.isEmpty() || QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(cpu).hasMatch());
        // These results are not checked; the calls only have to return.
        libbeacon::ins()->boardId();
        libbeacon::ins()->hdSerialNumber();
        libbeacon::ins()->productId();
        libbeacon::ins()->macAddress();
    }
};

int main(int argc, char **argv)
{
    // Child mode prints the ID and exits before any script is written or PATH is changed.
    if (argc > 1 && std::strcmp(argv[1], "--print-device-id") == 0) {
        QCoreApplication app(argc, argv);
        std::cout << libbeacon::ins()->deviceId().toStdString() << std::endl;
        return 0;
    }
    // The directory is removed when main returns, after every test has run.
    QTemporaryDir tools;
    if (!tools.isValid() || !writeTool(tools.path(), "dmidecode", kFakeDmidecode) ||
        !writeTool(tools.path(), "lspci", kFakeLspci))
        return 1;
    originalPath = qgetenv("PATH");
    // Prepended, so a lookup by name finds these scripts before the system's own tools.
    qputenv("PATH", tools.path().toLocal8Bit() + ':' + originalPath);
    QCoreApplication app(argc, argv);
    TestBeaconDevice test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_beacondevice.moc"
