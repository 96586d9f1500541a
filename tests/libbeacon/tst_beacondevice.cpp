#include <deviceprobes.h>
#include <libbeacon.h>

#include <platform/registry.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cstring>
#include <iostream>

// The device UUID the installer and the launcher share through the registry.
class TestBeaconDevice : public QObject
{
    Q_OBJECT

private slots:
    void deviceUuidIsMadeOnceAndSharedWithOtherProcesses()
    {
        QVERIFY(platform::registry::readString(deviceprobe::kVireoZkitKey, "UUID").empty());
        const QString made = libbeacon::ins()->deviceId();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{32}T\\d{10}$")).match(made).hasMatch(), qPrintable(made));
        QCOMPARE(libbeacon::ins()->deviceId(), made);
        QCOMPARE(libbeacon::ins()->vireoDeviceId(), made);
        QCOMPARE(QString::fromStdString(platform::registry::readString(deviceprobe::kVireoZkitKey, "UUID")), made);

        QProcess other;
        other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-device-id")});
        QVERIFY(other.waitForFinished(20000));
        QCOMPARE(other.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(other.readAllStandardOutput()).trimmed(), made);
    }

    void gettersAnswerWithoutThrowing()
    {
        // Whatever this machine offers, the answers keep their shapes.
        const QString guid = libbeacon::ins()->machineGuid();
        QVERIFY2(guid.isEmpty() || QRegularExpression(
                                       QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                                       .match(guid)
                                       .hasMatch(),
                 qPrintable(guid));
        QVERIFY(libbeacon::ins()->systemSoftware().endsWith(QLatin1String("bit")));
        QVERIFY(!libbeacon::ins()->computerName().isEmpty());
        const QString cpu = libbeacon::ins()->cpuId();
        QVERIFY(cpu.isEmpty() || QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(cpu).hasMatch());
        libbeacon::ins()->boardId();
        libbeacon::ins()->hdSerialNumber();
        libbeacon::ins()->productId();
        libbeacon::ins()->macAddress();
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--print-device-id") == 0) {
        QCoreApplication app(argc, argv);
        std::cout << libbeacon::ins()->deviceId().toStdString() << std::endl;
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestBeaconDevice test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_beacondevice.moc"
