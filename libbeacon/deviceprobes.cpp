#include "deviceprobes.h"

#include "probeparsers.h"

#include <platform/command.h>
#include <platform/registry.h>
#include <platform/system.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMutex>
#include <QScreen>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <atomic>

// Where each field of the device record comes from on this system.
//
// | field            | source                                                            |
// |------------------|-------------------------------------------------------------------|
// | deviceid         | registry emulation: kVireoZkitKey "UUID", made once when missing   |
// | boardid          | /sys/class/dmi/id/board_serial, else dmidecode -s baseboard-serial |
// | cpuid            | CPUID leaf 1, EDX and EAX                                         |
// | systemuuid       | /sys/class/dmi/id/product_uuid, else dmidecode -s system-uuid     |
// | hdserialnumber   | lsblk --nodeps --output SERIAL                                    |
// | systemmachinepc  | /etc/machine-id                                                   |
// | productidpc      | registry emulation: Windows NT\CurrentVersion "ProductId"          |
// | macaddress       | QNetworkInterface walk                                            |
// | network          | QNetworkInterface walk                                            |
// | systemlang       | QLocale::system()                                                 |
// | memorytype       | dmidecode -t 17                                                   |
// | systemsoftware   | QSysInfo kernel version and CPU architecture                      |
// | gpumodel         | lspci -mm -nn -D, else /sys/class/drm/card*                       |
// | gpudriverversion | /sys/bus/pci/devices/<slot>/driver/module/version                 |
// | cpuhardware      | /proc/cpuinfo                                                     |
// | systemname       | QSysInfo::machineHostName()                                       |
// | screen, density  | QGuiApplication::primaryScreen(), read on the GUI thread          |
// | alldisk          | platform::diskSpace() of the application directory                |
// | appmemory        | platform::processWorkingSet()                                     |
// | allmemory        | platform::totalPhysicalMemory()                                   |

// The caches below are heap objects that are never destroyed. The worker
// thread warms them up and reads them while the main thread may already be
// running the exit handlers (a process that ends early, or a worker left
// behind in a hung console tool); a function-local static object would be
// destroyed under its feet.

namespace deviceprobe {

const char *const kVireoZkitKey =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VireoZkit";

static const char *const kProductIdKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

QByteArray runConsoleCommand(const QString &program, const QStringList &args)
{
    std::vector<std::string> argv;
    for (const QString &arg : args)
        argv.push_back(arg.toStdString());
    const platform::CommandResult result = platform::runCommand(program.toStdString(), argv, kConsoleTimeoutMs);
    if (!result.started)
        return QByteArray();
    if (result.timedOut) {
        qWarning() << "console probe timed out:" << program << args;
        return QByteArray();
    }
    if (result.exitCode != 0)
        return QByteArray();
    return QByteArray::fromStdString(result.standardOutput);
}

// Kernel files report no size, so they are read to their end (within a cap:
// /proc/cpuinfo of a large machine runs to hundreds of kilobytes).
static QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray content;
    while (content.size() < 8 * 1024 * 1024) {
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        content += chunk;
    }
    return content;
}

// dmidecode writes notes such as "# No SMBIOS nor DMI entry point found" among its answers.
static QByteArray dmidecode(const QStringList &args)
{
    const QByteArray output = runConsoleCommand(QStringLiteral("dmidecode"), args);
    QByteArray kept;
    for (const QByteArray &line : output.split('\n')) {
        if (!line.startsWith('#'))
            kept += line + '\n';
    }
    return kept;
}

static QString usableOrEmpty(const QString &value)
{
    return beaconprobe::isUsableHardwareId(value) ? value : QString();
}

static QString dmiValue(const char *sysfsName, const char *dmidecodeKeyword)
{
    QString value = beaconprobe::singleValue(
        readSmallFile(QStringLiteral("/sys/class/dmi/id/") + QLatin1String(sysfsName)), QString());
    if (value.isEmpty())
        value = beaconprobe::singleValue(dmidecode({QStringLiteral("-s"), QLatin1String(dmidecodeKeyword)}), QString());
    return value;
}

QString deviceUuid()
{
    static QMutex &mutex = *new QMutex;
    static QString &cache = *new QString;
    QMutexLocker locker(&mutex);
    if (cache.isEmpty())
        cache = QString::fromStdString(platform::registry::readString(kVireoZkitKey, "UUID"));
    if (cache.isEmpty()) {
        cache = QUuid::createUuid().toString(QUuid::Id128).toUpper() + QLatin1Char('T') +
                QString::number(QDateTime::currentSecsSinceEpoch());
        platform::registry::writeString(kVireoZkitKey, "UUID", cache.toStdString());
    }
    return cache;
}

QString boardSerial()
{
    static const QString &cache = *new QString(usableOrEmpty(dmiValue("board_serial", "baseboard-serial-number")));
    return cache;
}

QString processorId()
{
    static const QString &cache = *new QString([] {
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
            return QString();
        return usableOrEmpty(beaconprobe::formatProcessorId(eax, edx));
#else
        Q_UNUSED(eax);
        Q_UNUSED(ebx);
        Q_UNUSED(ecx);
        Q_UNUSED(edx);
        return QString();
#endif
    }());
    return cache;
}

QString systemProductUuid()
{
    // The firmware inventory shows the UUID in upper case.
    static const QString &cache = *new QString(usableOrEmpty(dmiValue("product_uuid", "system-uuid").toUpper()));
    return cache;
}

QString diskSerials()
{
    static const QString &cache = *new QString([] {
        const QByteArray output =
            runConsoleCommand(QStringLiteral("lsblk"),
                              {QStringLiteral("--nodeps"), QStringLiteral("--output"), QStringLiteral("SERIAL")});
        return usableOrEmpty(beaconprobe::joinDiskSerials(beaconprobe::valueLines(output, QStringLiteral("SERIAL"))));
    }());
    return cache;
}

QString machineGuid()
{
    return beaconprobe::formatMachineGuid(QString::fromLatin1(readSmallFile(QStringLiteral("/etc/machine-id"))));
}

QString productId()
{
    return QString::fromStdString(platform::registry::readString(kProductIdKey, "ProductId"));
}

QString macAddress()
{
    return beaconprobe::pickMacAddress(beaconprobe::systemNetworkCards());
}

QString networkType()
{
    return beaconprobe::pickNetworkType(beaconprobe::systemNetworkCards());
}

QString computerName()
{
    static QMutex &mutex = *new QMutex;
    static QString &cache = *new QString;
    QMutexLocker locker(&mutex);
    if (cache.isEmpty())
        cache = QSysInfo::machineHostName();
    return cache;
}

QString localeName()
{
    return beaconprobe::localeName(QLocale::system().name());
}

QString systemSoftware()
{
    static const QString &cache = *new QString([] {
        // This system has no product-type and suite-mask record to add.
        return beaconprobe::osVersionString(QSysInfo::kernelVersion(), QString(), QSysInfo::currentCpuArchitecture());
    }());
    return cache;
}

QString processorString()
{
    static QMutex &mutex = *new QMutex;
    static QString &cache = *new QString;
    QMutexLocker locker(&mutex);
    if (cache.isEmpty()) {
        const beaconprobe::CpuSummary cpu =
            beaconprobe::parseCpuInfo(QString::fromUtf8(readSmallFile(QStringLiteral("/proc/cpuinfo"))));
        if (!cpu.read)
            qWarning() << "get cpu info failed.";
        else if (!cpu.counted)
            qWarning() << "get cpu cores info failed.";
        cache = beaconprobe::processorString(cpu);
    }
    return cache;
}

QString memoryModules()
{
    static const QString &cache = *new QString(beaconprobe::joinMemoryModules(beaconprobe::parseDmiMemoryDevices(
        QString::fromUtf8(dmidecode({QStringLiteral("-t"), QStringLiteral("17")})))));
    return cache;
}

namespace {

struct AdapterFacts
{
    QString names;
    QString driverVersion;
};

QString sysfsHex(const QString &path)
{
    return QString::fromLatin1(readSmallFile(path)).trimmed().remove(QStringLiteral("0x"));
}

// Display devices the kernel's DRM layer knows, for machines without lspci.
QList<beaconprobe::GpuAdapter> drmAdapters()
{
    QList<beaconprobe::GpuAdapter> adapters;
    const QDir drm(QStringLiteral("/sys/class/drm"));
    const QStringList cards = drm.entryList({QStringLiteral("card*")}, QDir::Dirs | QDir::System, QDir::Name);
    for (const QString &card : cards) {
        if (card.contains(QLatin1Char('-')))
            continue; // connectors such as card0-HDMI-A-1
        const QString device = drm.filePath(card) + QStringLiteral("/device");
        if (!QFileInfo::exists(device + QStringLiteral("/vendor")))
            continue;
        beaconprobe::GpuAdapter adapter;
        adapter.slot = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
        const QString vendor = sysfsHex(device + QStringLiteral("/vendor"));
        const QString id = sysfsHex(device + QStringLiteral("/device"));
        adapter.vendorId = vendor.toUInt(nullptr, 16);
        adapter.deviceId = id.toUInt(nullptr, 16);
        const QString driver = QFileInfo(QFileInfo(device + QStringLiteral("/driver")).canonicalFilePath()).fileName();
        adapter.description = QStringLiteral("%1 [%2:%3]").arg(driver, vendor, id);
        if (!beaconprobe::isSoftwareRenderer(adapter))
            adapters << adapter;
    }
    return adapters;
}

AdapterFacts probeAdapters()
{
    AdapterFacts facts;
    const QByteArray lspci = runConsoleCommand(QStringLiteral("lspci"),
                                               {QStringLiteral("-mm"), QStringLiteral("-nn"), QStringLiteral("-D")});
    const QList<beaconprobe::GpuAdapter> adapters =
        lspci.isEmpty() ? drmAdapters() : beaconprobe::parseLspci(QString::fromUtf8(lspci));
    int index = 0;
    for (const beaconprobe::GpuAdapter &adapter : adapters) {
        const QString device = QStringLiteral("/sys/bus/pci/devices/") + adapter.slot;
        facts.driverVersion = beaconprobe::formatDriverVersion(
            QString::fromLatin1(readSmallFile(device + QStringLiteral("/driver/module/version"))));
        const qulonglong vram = readSmallFile(device + QStringLiteral("/mem_info_vram_total")).trimmed().toULongLong();
        const qulonglong shared = readSmallFile(device + QStringLiteral("/mem_info_gtt_total")).trimmed().toULongLong();
        if (!facts.names.isEmpty())
            facts.names += QLatin1Char(';');
        facts.names += adapter.description;
        qInfo() << "Available Video Adapters:";
        qInfo().noquote() << QString::asprintf("\tAdapter %d: %s", index, adapter.description.toUtf8().constData());
        qInfo().noquote() << "\t  Dedicated VRAM:" << vram;
        qInfo().noquote() << "\t  Shared VRAM:   " << shared;
        qInfo().noquote() << "\t  Driver Version:" << facts.driverVersion;
        ++index;
    }
    return facts;
}

// lspci is a console tool like the others: it runs once per process.
const AdapterFacts &adapterFacts()
{
    static const AdapterFacts &facts = *new AdapterFacts(probeAdapters());
    return facts;
}

} // namespace

QString gpuModel()
{
    return adapterFacts().names;
}

QString gpuDriverVersion()
{
    return adapterFacts().driverVersion;
}

namespace {

// Screens belong to the GUI thread: a monitor that goes away is deleted there
// while another thread might still read it. Other threads get the facts last
// taken on the GUI thread, and every such read asks it for a fresh look.
struct ScreenCache
{
    QMutex mutex;
    ScreenFacts facts;
};

ScreenCache &screenCache()
{
    static ScreenCache &cache = *new ScreenCache;
    return cache;
}

QGuiApplication *guiApplication()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance());
}

ScreenFacts readPrimaryScreen()
{
    ScreenFacts facts;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return facts;
    facts.width = primary->size().width();
    facts.height = primary->size().height();
    facts.density = int(primary->devicePixelRatio() * primary->physicalDotsPerInch());
    return facts;
}

ScreenFacts refreshScreenCache()
{
    const ScreenFacts facts = readPrimaryScreen();
    ScreenCache &cache = screenCache();
    QMutexLocker locker(&cache.mutex);
    cache.facts = facts;
    return facts;
}

void refreshScreenCacheLater()
{
    if (QGuiApplication *app = guiApplication())
        QMetaObject::invokeMethod(
            app, [] { refreshScreenCache(); }, Qt::QueuedConnection);
}

} // namespace

ScreenFacts screen()
{
    QGuiApplication *app = guiApplication();
    if (!app)
        return ScreenFacts();
    if (QThread::currentThread() == app->thread())
        return refreshScreenCache();
    refreshScreenCacheLater();
    ScreenCache &cache = screenCache();
    QMutexLocker locker(&cache.mutex);
    return cache.facts;
}

void primeScreen()
{
    QGuiApplication *app = guiApplication();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        refreshScreenCache();
    else
        refreshScreenCacheLater();
}

static platform::DiskSpace applicationVolume()
{
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return platform::diskSpace(dir.toStdString());
}

QString diskTotalMiB()
{
    const platform::DiskSpace space = applicationVolume();
    return space.ok ? QString::number(space.totalBytes / 1048576) : QStringLiteral("0");
}

QString diskFreeMiB()
{
    const platform::DiskSpace space = applicationVolume();
    return space.ok ? QString::number(space.availableBytes / 1048576) : QStringLiteral("0");
}

QString processMemoryMiB()
{
    return QString::number(platform::processWorkingSet() >> 20);
}

QString totalMemoryMiB()
{
    return QString::number(platform::totalPhysicalMemory() >> 20);
}

static std::atomic<bool> s_warm{false};

void warmUp()
{
    boardSerial();
    processorId();
    systemProductUuid();
    diskSerials();
    memoryModules();
    systemSoftware();
    processorString();
    gpuModel();
    computerName();
    deviceUuid();
    s_warm.store(true, std::memory_order_release);
}

bool isWarm()
{
    return s_warm.load(std::memory_order_acquire);
}

} // namespace deviceprobe
