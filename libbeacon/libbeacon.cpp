#include "libbeacon.h"

#include "deviceinfo.h"
#include "deviceprobes.h"
#include "networkinfo.h"
#include "reporthttprequest.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <random>

libbeacon::ActiveEnFunc libbeacon::_activeEnFunc = nullptr;
libbeacon::CurlFunc libbeacon::_curlfunc = nullptr;

namespace {

const int kStopTimeoutMs = 2000;
const int kRequestTimeoutSeconds = 15;

std::atomic<quint32> sequenceCounter{1};

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

// Never destroyed: records are stamped on any thread, the worker's included,
// which may still run while the exit handlers do.
const QString &sessionId()
{
    static const QString &id = *new QString(newUuidText());
    return id;
}

qint64 newEventId()
{
    // Seeded from the system's random source (getrandom); the default
    // std::random_device may use RDSEED, which costs tens of microseconds on
    // virtual machines and report calls come from the GUI thread.
    std::mt19937_64 generator(QRandomGenerator::system()->generate64());
    return qint64((generator() >> 1) % (quint64(1) << 52));
}

// When and in which order a record was reported; the rest of its stamp is
// made when the worker builds it.
struct Stamp
{
    quint32 seqid = 0;
    qint64 msecs = 0;
};

Stamp takeStamp()
{
    return {sequenceCounter.fetch_add(1), QDateTime::currentMSecsSinceEpoch()};
}

void packEventHeader(QJsonObject &record, const Stamp &stamp)
{
    // Local time of the report call; the zone lookup behind it is slow, which
    // is why it is left to the worker for queued records.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(stamp.msecs);
    const QString text =
        QStringLiteral("%1 %2").arg(when.date().toString(Qt::ISODate), when.time().toString(Qt::ISODate));
    const int offset = when.offsetFromUtc();
    record.insert(QStringLiteral("requestid"), newUuidText());
    record.insert(QStringLiteral("uuid"), newUuidText());
    record.insert(QStringLiteral("sessionid"), sessionId());
    record.insert(QStringLiteral("eventid"), newEventId());
    record.insert(QStringLiteral("seqid"), qint64(stamp.seqid));
    record.insert(QStringLiteral("dteventtime"), text);
    record.insert(QStringLiteral("eventtime"), text);
    record.insert(QStringLiteral("eventtimestamp"), stamp.msecs);
    record.insert(QStringLiteral("timezone"), offset / 3600);
    record.insert(QStringLiteral("timezoneoffset"), -offset / 60);
}

// Qt's default category: what qDebug() writes to. Hosts that drop debug
// output turn it off there, and then nothing is formatted for it.
bool debugLogged()
{
    return QLoggingCategory::defaultCategory()->isDebugEnabled();
}

// The activation record, whichever report call made it (report2's params may name it too).
bool isActivation(const QJsonObject &record)
{
    return record.value(QStringLiteral("part_event")).toString() == QLatin1String("SDKRouterEventActive");
}

void writeVersion(const libbeacon::VersionInfo &info, QJsonObject &record)
{
    record.insert(QStringLiteral("launcherversion"), info.launcherversion);
    record.insert(QStringLiteral("clientversion"), info.clientversion);
    record.insert(QStringLiteral("resourceversion"), info.resourceversion);
}

void writeChannel(const libbeacon::ChannelInfo &info, QJsonObject &record)
{
    record.insert(QStringLiteral("platid"), info.platid);
    record.insert(QStringLiteral("subplatid"), info.subplatid);
    record.insert(QStringLiteral("forceupdatepackage"), info.forceupdatepackage);
    record.insert(QStringLiteral("cachedadinfo"), info.cachedadinfo);
    record.insert(QStringLiteral("adplatid"), info.adplatid);
    record.insert(QStringLiteral("sdkversion"), info.sdkversion);
    record.insert(QStringLiteral("sdkchannel"), info.sdkchannel);
    record.insert(QStringLiteral("vgameappid"), info.vgameappid);
    record.insert(QStringLiteral("appid"), info.appid);
    record.insert(QStringLiteral("adtagname"), info.adtagname);
    record.insert(QStringLiteral("packagename"), info.packagename);
    record.insert(QStringLiteral("installexename"), info.installexename);
    record.insert(QStringLiteral("islauncher"), info.islauncher);
    record.insert(QStringLiteral("campid"), info.campid);
}

} // namespace

// Owns the instance for the life of the process. At exit the worker gets a
// bounded time to end; a worker stuck in a host sender is left to the exit.
class BeaconHolder
{
public:
    libbeacon *instance = new libbeacon;
    ~BeaconHolder()
    {
        if (instance->shutdown(kStopTimeoutMs))
            delete instance;
    }
};

libbeacon *libbeacon::ins()
{
    static BeaconHolder holder;
    return holder.instance;
}

libbeacon::libbeacon()
    : QObject(nullptr)
{
    _thread = new QThread;
    _thread->setObjectName(QStringLiteral("libbeacon"));
    moveToThread(_thread);
    _thread->start(QThread::InheritPriority);
    // The console probes are slow the first time; run them here rather than
    // on whichever thread asks first.
    QMetaObject::invokeMethod(
        this, [] { deviceprobe::warmUp(); }, Qt::QueuedConnection);
    // Records are completed on the worker, which only reads what the GUI
    // thread saw of the screen.
    deviceprobe::primeScreen();
}

libbeacon::~libbeacon()
{
    delete _thread;
}

bool libbeacon::shutdown(int timeoutMs)
{
    {
        QMutexLocker locker(&_guard);
        _stopped = true;
    }
    _thread->quit();
    return _thread->wait(timeoutMs);
}

void libbeacon::resetInfo(const HttpInfo &info)
{
    QMutexLocker locker(&_settingsGuard);
    _httpInfo = info;
}

libbeacon::HttpInfo libbeacon::curInfo() const
{
    QMutexLocker locker(&_settingsGuard);
    return _httpInfo;
}

void libbeacon::setLanguage(const QString &lang)
{
    QMutexLocker locker(&_settingsGuard);
    _httpInfo.lang = lang;
}

void libbeacon::resetChannelInfo(const ChannelInfo &info)
{
    QMutexLocker locker(&_settingsGuard);
    _channelInfo = info;
}

libbeacon::ChannelInfo libbeacon::curChannelInfo() const
{
    QMutexLocker locker(&_settingsGuard);
    return _channelInfo;
}

void libbeacon::resetVersionInfo(const VersionInfo &info)
{
    QMutexLocker locker(&_settingsGuard);
    _versionInfo = info;
}

libbeacon::VersionInfo libbeacon::curVersionInfo() const
{
    QMutexLocker locker(&_settingsGuard);
    return _versionInfo;
}

void libbeacon::resetUserAgent(const QString &ua)
{
    QMutexLocker locker(&_settingsGuard);
    _userAgent = ua;
}

void libbeacon::resetSystemType(const QString &type)
{
    QMutexLocker locker(&_settingsGuard);
    _systemType = type;
}

void libbeacon::setDoid(const QString &doid)
{
    QMutexLocker locker(&_settingsGuard);
    _doid = doid;
}

void libbeacon::enqueue(std::function<QJsonObject()> fields)
{
    // The caller pays only for the sequence number, the clock and the queue:
    // the record's fields, its identifiers and its time texts are built by the
    // worker from what is taken here, so they come out as if built now.
    QMutexLocker locker(&_guard);
    const bool wasEmpty = queuedCount() == 0;
    const Stamp stamp = takeStamp();
    QList<QueuedRecord> &level = reportQueue[0];
    // The hook is read here, under the guard that stop() clears it under, and
    // travels with the record: the worker never reads the shared pointer, so a
    // record taken off the queue before stop() is still enciphered as reported.
    level.append({std::move(fields), stamp.seqid, stamp.msecs, _activeEnFunc});
    if (wasEmpty && !_stopped)
        QMetaObject::invokeMethod(this, &libbeacon::doReport, Qt::QueuedConnection);
    if (debugLogged())
        qDebug() << "libbeacon insert report, level:" << 0 << "count:" << level.size();
}

void libbeacon::report(const QString &partEvent, int actionCode, const QString &extra)
{
    enqueue([partEvent, actionCode, extra] {
        QJsonObject record;
        record.insert(QStringLiteral("part_event"), partEvent);
        record.insert(QStringLiteral("actioncode"), actionCode);
        record.insert(QStringLiteral("extra"), extra);
        return record;
    });
}

void libbeacon::report2(const QString &partEvent, const QString &actionResult, const QJsonObject &params,
                        const QString &extra)
{
    enqueue([partEvent, actionResult, params, extra] {
        QJsonObject record;
        record.insert(QStringLiteral("part_event"), partEvent);
        record.insert(QStringLiteral("actionresult"), actionResult);
        record.insert(QStringLiteral("extra"), extra);
        for (auto it = params.constBegin(); it != params.constEnd(); ++it)
            record.insert(it.key(), it.value());
        return record;
    });
}

void libbeacon::reportActive()
{
    enqueue([] {
        QJsonObject record;
        record.insert(QStringLiteral("part_event"), QStringLiteral("SDKRouterEventActive"));
        return record;
    });
}

void libbeacon::reportUI(const QString &modelName, const QString &pageName, ActionType type, const QString &elementName,
                         const QString &eventResult, const QString &extra, int timeOnPages)
{
    static const QMetaEnum actionTypes = QMetaEnum::fromType<ActionType>();
    const char *typeKey = actionTypes.valueToKey(type);
    enqueue([modelName, pageName, typeKey, elementName, eventResult, extra, timeOnPages] {
        QJsonObject record;
        record.insert(QStringLiteral("part_event"), QStringLiteral("launcherUIEvent"));
        record.insert(QStringLiteral("modelname"), modelName);
        record.insert(QStringLiteral("pagename"), pageName);
        record.insert(QStringLiteral("actiontype"), QString::fromLatin1(typeKey).toLower());
        record.insert(QStringLiteral("elementname"), elementName);
        record.insert(QStringLiteral("timeonpages"), timeOnPages);
        record.insert(QStringLiteral("eventresult"), eventResult);
        record.insert(QStringLiteral("extra"), extra);
        return record;
    });
}

QJsonObject libbeacon::packInfo(bool full)
{
    QJsonObject record;
    packEventHeader(record, takeStamp());
    if (full)
        packInfoEx(record);
    else
        packInfoExSimple(record);
    return record;
}

void libbeacon::applicationStateChanged(Qt::ApplicationState state)
{
    Q_UNUSED(state);
}

void libbeacon::stop()
{
    {
        QMutexLocker locker(&_guard);
        _activeEnFunc = nullptr;
        qDebug() << "libbeacon remainder report:" << queuedCount();
        _stopped = true;
        _thread->quit();
    }
    // Waiting outside the guard keeps reporting threads from stalling; the
    // worker owns no lock it would need to finish.
    if (!_thread->wait(kStopTimeoutMs))
        qWarning() << "libbeacon worker still busy after" << kStopTimeoutMs << "ms";
}

int libbeacon::queuedCount() const
{
    int count = 0;
    for (const QList<QueuedRecord> &level : reportQueue)
        count += level.size();
    return count;
}

void libbeacon::doReport()
{
    QueuedRecord next;
    {
        QMutexLocker locker(&_guard);
        if (_stopped)
            return;
        bool found = false;
        for (auto it = reportQueue.end(); it != reportQueue.begin();) {
            --it;
            if (!it->isEmpty()) {
                next = it->takeFirst();
                found = true;
                break;
            }
        }
        if (!found)
            return;
        if (queuedCount() > 0)
            QMetaObject::invokeMethod(this, &libbeacon::doReport, Qt::QueuedConnection);
    }
    // Building, probes and the send run without the guard, so report calls
    // from the GUI thread never wait for them.
    QJsonObject record = next.fields();
    packEventHeader(record, {next.seqid, next.msecs});
    packInfoEx(record);
    doRequest(record, next.cipher);
    if (debugLogged())
        qDebug() << "libbeacon report data:" << record;
}

void libbeacon::packInfoEx(QJsonObject &record)
{
    DeviceInfo device;
    device.fill();
    QMutexLocker locker(&_settingsGuard);
    device.doid = _doid;
    if (!_systemType.isEmpty())
        device.systemtype = _systemType;
    device.useragent = _userAgent;
    const VersionInfo version = _versionInfo;
    const ChannelInfo channel = _channelInfo;
    locker.unlock();
    NetworkInfo network;
    network.fill();
    writeVersion(version, record);
    writeChannel(channel, record);
    device.writeTo(record);
    network.writeTo(record);
}

void libbeacon::packInfoExSimple(QJsonObject &record)
{
    DeviceInfo device;
    QMutexLocker locker(&_settingsGuard);
    device.systemtype = _systemType.isEmpty() ? QStringLiteral("Windows") : _systemType;
    device.useragent = _userAgent;
    const VersionInfo version = _versionInfo;
    const ChannelInfo channel = _channelInfo;
    locker.unlock();
    writeVersion(version, record);
    writeChannel(channel, record);
    device.writeTo(record);
}

void libbeacon::doRequest(const QJsonObject &record, ActiveEnFunc cipher)
{
    auto *request = new ReportHttpRequest(ReportHttpRequest::Post, kRequestTimeoutSeconds);
    const QString url = curInfo().host + QStringLiteral("/v1/log/sendtlog");
    const bool active = isActivation(record);
    QString text = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    if (active && cipher) {
        QString encoded;
        cipher(text, encoded);
        text = encoded;
    }
    QJsonObject params;
    params.insert(QStringLiteral("tlog"), text);
    params.insert(QStringLiteral("app"), QStringLiteral("rivad"));
    params.insert(QStringLiteral("format"), QStringLiteral("json"));
    request->setUrl(url);
    request->setParams(params);
    request->setEncrypted(active);
    request->doTask();
}

QString libbeacon::deviceId()
{
    return deviceprobe::deviceUuid();
}

QString libbeacon::vireoDeviceId()
{
    return deviceprobe::deviceUuid();
}

QString libbeacon::boardId()
{
    return deviceprobe::boardSerial();
}

QString libbeacon::cpuId()
{
    return deviceprobe::processorId();
}

QString libbeacon::hdSerialNumber()
{
    return deviceprobe::diskSerials();
}

QString libbeacon::machineGuid()
{
    return deviceprobe::machineGuid();
}

QString libbeacon::productId()
{
    return deviceprobe::productId();
}

QString libbeacon::macAddress()
{
    return deviceprobe::macAddress();
}

QString libbeacon::computerName()
{
    return deviceprobe::computerName();
}

QString libbeacon::systemSoftware()
{
    return deviceprobe::systemSoftware();
}
