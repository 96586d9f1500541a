/*
 * Turns launcher configuration and device facts into libwire calls and reads their answers.
 * initConfig copies the core data, language, version and host lists into libwire's setup. The
 * request functions post fixed paths with bodies built here and hand libwire's code and body to
 * the caller's callback, which can pass them to ResponseResult::parse. riskHdGet alone gathers its
 * body on a pool thread first.
 */
#include "http-helper.h"

#include "app-config.h"
#include "common.h"

#include <libbeacon.h>
#include <libwire.h>

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <limits>

namespace qRequest {

ResponseResult ResponseResult::parse(int code, const QByteArray &body)
{
    ResponseResult result;
    result.code = code;
    // A transport failure keeps its own code rather than 9994, and ok stays false.
    if (code != 200) {
        result.info = QCoreApplication::translate("ui", "Failed By NetError");
        return result;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        result.code = 9994;
        result.info = QStringLiteral("Data format error");
        return result;
    }
    // A valid document that is not an object reads as an empty object. When there is no "code"
    // key, the result keeps the transport code 200, so ok stays false.
    const QJsonObject o = doc.object();
    result.requestId = o.value(QStringLiteral("request_id")).toString();
    if (o.contains(QStringLiteral("code"))) {
        // Only a whole number can say "success"; a code of any other kind
        // ("E500", 0.5, true, 1e12) is a malformed answer, never a success.
        const QJsonValue codeValue = o.value(QStringLiteral("code"));
        const double number = codeValue.toDouble();
        if (!codeValue.isDouble() || number != std::trunc(number) || number < std::numeric_limits<qint32>::min() ||
            number > std::numeric_limits<qint32>::max()) {
            qWarning() << "ResponseResult: answer code is not an integer:" << codeValue;
            result.code = 9994;
            result.info = QStringLiteral("Data format error");
            return result;
        }
        result.code = static_cast<qint32>(number);
    }
    result.info = o.value(QStringLiteral("info")).toString();
    result.data = o.value(QStringLiteral("data"));
    // A missing "data" becomes null, so callers never see undefined.
    if (result.data.isUndefined())
        result.data = QJsonValue();
    result.ok = result.code == 0;
    return result;
}

QString ResponseResult::errorText() const
{
    // For example, "[9994] Data format error".
    return QStringLiteral("[%1] %2").arg(code).arg(info);
}

QMap<int, QString> hostMap(const QStringList &hosts)
{
    QMap<int, QString> map;
    // libwire gets a map only for exactly three hosts; any other count hands it an empty map.
    if (hosts.size() != 3) {
        qWarning() << "host error." << hosts.size();
        return map;
    }
    for (int i = 0; i < 3; ++i)
        map.insert(i, hosts.at(i));
    return map;
}

void initConfig()
{
    const qCommon::AppCoreData data = qCommon::AppConfig::instance()->appCoreData();
    libwire::AppConfig config;
    config.appId = data.appId;
    config.appKey = data.appKey;
    config.aesKey = data.aesKey;
    config.clientId = data.clientId;
    config.sdkChannel = data.sdkChannel;
    config.language = qCommon::AppConfig::instance()->languageName();
    config.version = QString::fromLatin1(qCommon::kLauncherVersion);
    config.computerName = libbeacon::ins()->computerName();
    config.systemSoftware = libbeacon::ins()->systemSoftware();
    config.bffHosts = hostMap(data.bffHosts);
    config.riskHosts = hostMap(data.riskHosts);
    // An environment outside 0..2, such as -1 or 5, falls back to 2 before the cast to
    // libwire::RunEnv.
    const int env = data.hostEnv >= 0 && data.hostEnv <= 2 ? data.hostEnv : 2;
    libwire::init(static_cast<libwire::RunEnv>(env), config, QString());
    libwire::setXDeviceId(libbeacon::ins()->deviceId());
}

namespace {

QJsonObject deviceInformation()
{
    libbeacon *beacon = libbeacon::ins();
    return QJsonObject{{"os", "pc"},
                       {"device_id", beacon->deviceId()},
                       {"board_id", beacon->boardId()},
                       {"guid", beacon->machineGuid()},
                       {"mac_address", beacon->macAddress()},
                       {"hd_serial_number", beacon->hdSerialNumber()},
                       {"cpu_id", beacon->cpuId()},
                       {"product_id_pc", beacon->productId()},
                       {"vireo_device_pc", beacon->vireoDeviceId()}};
}

} // namespace

void riskHdGet(const QString &doid, QObject *context, Callback callback)
{
    // The device facts may run console probes the first time: they are
    // gathered on a pool thread and the request leaves from the context's
    // thread once they are known.
    auto *watcher = new QFutureWatcher<QJsonObject>(context);
    // The watcher is a child of context and the connection uses context as receiver. If context is
    // destroyed first, the watcher goes with it and no request is sent. The lambda copies doid and
    // callback because it runs after riskHdGet has returned.
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, doid, context, callback] {
        const QJsonObject information = watcher->result();
        // deleteLater rather than delete, because the watcher is still emitting finished.
        watcher->deleteLater();
        const QJsonObject body{{"third_device_id", QJsonObject{{"sdk_DOID", doid}}}, {"information", information}};
        libwire::RiskPost(QStringLiteral("/v1/risk/hd/get"), body, context, callback, true, 5);
    });
    // The connection is made before the future is set, so its finished signal cannot be missed.
    watcher->setFuture(QtConcurrent::run(deviceInformation));
}

void commonInit(QObject *context, Callback callback)
{
    libwire::Post2(QStringLiteral("/v1/user/common/init"), QJsonObject(), context, std::move(callback), false, 15);
}

void riskBizInit(QObject *context, Callback callback)
{
    libwire::RiskPost2(QStringLiteral("/v1/risk/biz/init"), QJsonObject(), context, std::move(callback), false);
}

void checkLauncherPkgUpdate(QObject *context, Callback callback)
{
    const qCommon::AppCoreData data = qCommon::AppConfig::instance()->appCoreData();
    // The version sent is the short kLauncherVersion, not kLauncherFullVersion. The configured
    // common parameters travel as a separate argument.
    QJsonObject body{{"launcher_app_id", data.launcherAppId},
                     {"launcher_client_id", data.launcherClientId},
                     {"version", QString::fromLatin1(qCommon::kLauncherVersion)}};
    libwire::PostEx(QStringLiteral("/v1/accessories/gameconfig/checklauncherpkgupdate"), body, data.comParams, context,
                    std::move(callback), 15);
}

QString download(const QString &url, const QString &filePath, QObject *context,
                 std::function<void(int, const QString &, const QString &)> onFinished,
                 std::function<void(const QString &, qint64, qint64)> onProgress,
                 std::function<void(const QString &, qint64)> onSpeed)
{
    // Returns whatever libwire::Download returns. The progress and speed callbacks may be empty,
    // as the header's defaults allow.
    return libwire::Download(url, filePath, context, std::move(onFinished), std::move(onProgress), std::move(onSpeed));
}

} // namespace qRequest
