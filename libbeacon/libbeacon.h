#pragma once

#include "libbeacon_global.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>

class QThread;

// Telemetry: stamps events, queues them and posts them from a worker thread,
// each completed with channel, version, device and network facts.
class LIBBEACON_EXPORT libbeacon : public QObject
{
    Q_OBJECT

public:
    struct HttpInfo
    {
        QString host; // scheme, host and optional port, no trailing slash
        QString clientid;
        QString signkey;
        QString lang;
    };

    struct ChannelInfo
    {
        qint32 platid = -1;
        qint32 subplatid = 0;
        qint32 forceupdatepackage = 0;
        QString cachedadinfo;
        QString adplatid;
        QString sdkversion;
        QString sdkchannel;
        QString vgameappid;
        QString appid;
        QString adtagname;
        QString packagename;
        QString installexename;
        QString islauncher = QStringLiteral("1");
        QString campid;
    };

    struct VersionInfo
    {
        QString launcherversion;
        QString clientversion;
        QString resourceversion;
    };

    enum ActionType { Open = 0, Click = 1, Appear = 2, Unappear = 3, Hover = 4, Router = 5 };
    Q_ENUM(ActionType)

    // Encrypts the activation record's text (plain in, cipher text out). The
    // host sets it before reportActive(), on the thread that calls it; each
    // activation record keeps the hook it was reported under.
    typedef void (*ActiveEnFunc)(const QString &plain, QString &out);
    // Sends one request instead of the library's own transport.
    typedef void (*CurlFunc)(const QString &url, const QString &body, const QString &requestId);

    static ActiveEnFunc _activeEnFunc;
    static CurlFunc _curlfunc;

    static libbeacon *ins();

    libbeacon(const libbeacon &) = delete;
    libbeacon &operator=(const libbeacon &) = delete;

    void resetInfo(const HttpInfo &info);
    HttpInfo curInfo() const;
    void setLanguage(const QString &lang);
    void resetChannelInfo(const ChannelInfo &info);
    ChannelInfo curChannelInfo() const;
    void resetVersionInfo(const VersionInfo &info);
    VersionInfo curVersionInfo() const;
    void resetUserAgent(const QString &ua);
    void resetSystemType(const QString &type);
    void setDoid(const QString &doid);

    void report(const QString &partEvent, int actionCode, const QString &extra);
    void report2(const QString &partEvent, const QString &actionResult, const QJsonObject &params,
                 const QString &extra);
    void reportActive();
    void reportUI(const QString &modelName, const QString &pageName, ActionType type, const QString &elementName,
                  const QString &eventResult, const QString &extra, int timeOnPages);
    QJsonObject packInfo(bool full);
    void applicationStateChanged(Qt::ApplicationState state);
    void stop();

    QString deviceId();
    QString vireoDeviceId();
    QString boardId();
    QString cpuId();
    QString hdSerialNumber();
    QString machineGuid();
    QString productId();
    QString macAddress();
    QString computerName();
    QString systemSoftware();

public slots:
    void doReport();

protected:
    int queuedCount() const;
    void packInfoEx(QJsonObject &record);
    void packInfoExSimple(QJsonObject &record);
    // `cipher` enciphers an activation record: the hook installed when it was
    // reported, which stop() clearing the hook meanwhile does not take away.
    void doRequest(const QJsonObject &record, ActiveEnFunc cipher);

private:
    friend class BeaconHolder;
    libbeacon();
    ~libbeacon() override;

    // A record waiting to be sent: its caller fields (built by the worker),
    // its sequence number, the time it was reported, and the activation-record
    // cipher that was installed then.
    struct QueuedRecord
    {
        std::function<QJsonObject()> fields;
        quint32 seqid = 0;
        qint64 msecs = 0;
        ActiveEnFunc cipher = nullptr;
    };

    void enqueue(std::function<QJsonObject()> fields);
    // Ends the worker; true when it finished within `timeoutMs`.
    bool shutdown(int timeoutMs);

    QThread *_thread = nullptr;
    QMutex _guard;
    mutable QMutex _settingsGuard;
    HttpInfo _httpInfo;
    ChannelInfo _channelInfo;
    VersionInfo _versionInfo;
    QString _doid;
    QString _userAgent;
    QString _systemType;
    QMap<int, QList<QueuedRecord>> reportQueue;
    bool _stopped = false;
};
