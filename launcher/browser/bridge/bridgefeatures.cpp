#include "bridgefeatures.h"

#include "browser.h"
#include "browserwindow.h"
#include "common/app-config.h"
#include "common/doid.h"
#include "jsbridge.h"

#include <deviceprobes.h>
#include <libbeacon.h>

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSize>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Set by the first positive agreement of this process.
bool s_agreementApproved = false;

// Replies that carry structured data send its JSON text percent-encoded over
// the UTF-8 bytes; the page decodes it with decodeURIComponent.
QString percentEncoded(const QJsonObject &object, QJsonDocument::JsonFormat format)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(QJsonDocument(object).toJson(format))));
}

QString doidReply()
{
    return percentEncoded(QJsonObject{{"doid", readStoredDoid()}}, QJsonDocument::Indented);
}

// A decimal integer carried as a JSON string; 0 for anything else.
int decimalText(const QJsonValue &value)
{
    if (!value.isString())
        return 0;
    bool ok = false;
    const int number = value.toString().toInt(&ok, 10);
    return ok ? number : 0;
}

// Replies a page may keep waiting at once, per feature. The ordinary flows
// wait for one or two; a page that asks again and again gets its oldest
// requests dropped instead of growing the launcher's memory.
constexpr int kMaxWaitingReplies = 16;

// Holds the waiting replies of calls that did not come through a page's
// bridge (none in the shipped launcher; features called directly).
QObject *detachedOwner()
{
    static QObject *owner = new QObject;
    return owner;
}

// Answers `handleId` of the page attached to `url` the first time `signal`
// fires. The waiting state is a child of the asking page's bridge, so it goes
// with the page; at most kMaxWaitingReplies wait per page and feature, the
// oldest is dropped (unanswered, with a warning) to make room. The connection
// is dropped before answering, so a second emission in the same turn of the
// event loop cannot answer twice.
template <typename Signal, typename MakeData>
void answerLater(const char *feature, Signal signal, const QString &url, const QString &handleId, MakeData makeData)
{
    QObject *owner = QtBridgeHandler::caller();
    if (!owner)
        owner = detachedOwner();
    const QString name = QStringLiteral("waiting:") + QLatin1String(feature);
    const QList<QObject *> waiting = owner->findChildren<QObject *>(name, Qt::FindDirectChildrenOnly);
    for (qsizetype i = 0; i + kMaxWaitingReplies <= waiting.size(); ++i) {
        qWarning() << "too many waiting replies for" << feature << "from" << clippedForLog(url)
                   << ", the oldest is dropped:" << clippedForLog(waiting.at(i)->property("handleId").toString());
        delete waiting.at(i);
    }
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    auto *context = new QObject(owner);
    context->setObjectName(name);
    context->setProperty("handleId", handleId);
    QObject::connect(config, signal, context, [config, signal, context, url, handleId, makeData](auto... args) {
        QObject::disconnect(config, signal, context, nullptr);
        context->setObjectName(QString());
        context->deleteLater();
        emit config->sigReturnJs(true, url, makeData(args...), handleId);
    });
}

// The parsed JSON text of `params`; false when it is empty or not JSON.
bool parseParams(const QString &params, QJsonObject &object)
{
    if (params.isEmpty())
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(params.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    object = doc.object();
    return true;
}

void openPay(const QString &params, const QString &handleId)
{
    QString payUrl;
    QString currentUrl;
    QJsonObject object;
    if (parseParams(params, object)) {
        payUrl = object.value(QStringLiteral("url")).toString();
        currentUrl = object.value(QStringLiteral("currentUrl")).toString();
    }
    if (currentUrl.isEmpty())
        currentUrl = payUrl;

    BrowserWindow *window = Browser::window();
    if (payUrl.isEmpty() || !window)
        qWarning() << "RetJsPostMessageHandle error, url:" << clippedForLog(payUrl) << "browserWindow:" << window;
    else
        window->onOpenNewTab(payUrl);

    // Armed even when no tab opened: a result from any page still answers.
    answerLater("openPay", &qCommon::AppConfig::sigJSExecFinished, currentUrl, handleId,
                [](const QJsonObject &result) { return percentEncoded(result, QJsonDocument::Indented); });
    qInfo() << "RetJsPostMessageHandle wait vuvazozare://webview/pay/result";
}

void addAllowlist(const QString &params)
{
    QJsonObject object;
    if (!parseParams(params, object)) {
        qWarning() << "RetJsPostMessageHandle embeddedWebviewAllowlist empty.";
        return;
    }
    // An empty prefix would let every URL open inside the launcher, so only
    // non-empty strings are taken.
    QStringList urls;
    const QJsonArray array = object.value(QStringLiteral("urls")).toArray();
    for (const QJsonValue &value : array) {
        const QString url = value.toString();
        if (!value.isString() || url.isEmpty()) {
            qWarning() << "RetJsPostMessageHandle embeddedWebviewAllowlist skips entry:"
                       << clippedForLog(
                              QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)));
            continue;
        }
        urls << url;
    }
    qCommon::AppConfig::instance()->addEmbeddedWebviewAllowlist(urls);
}

} // namespace

bool RetJsGetDeviceInfoHandle(QString &reply, const QString &url, const QJsonObject &, const QString &handleId)
{
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    const bool agreed = config->isAgreed();
    libbeacon *beacon = libbeacon::ins();
    // The reduced description reads no probe, and once the library's worker
    // has run the console tools the full one only reads caches: both answer
    // at once. Before that the full description would wait here for those
    // tools, so it is made on a pool thread and sent as a late reply.
    // packInfo() is safe off the GUI thread: the worker calls it for every
    // record; the probe caches are initialised under locks, the settings are
    // copied under the library's guard, and the screen figures are the ones
    // the GUI thread last took.
    if (!agreed || deviceprobe::isWarm()) {
        reply = percentEncoded(beacon->packInfo(agreed), QJsonDocument::Compact);
        return false;
    }
    qInfo() << "RetJsGetDeviceInfoHandle waits for the device probes, handleId:" << handleId;
    QtConcurrent::run([beacon] {
        return percentEncoded(beacon->packInfo(true), QJsonDocument::Compact);
    }).then(config, [config, url, handleId](const QString &data) {
        emit config->sigReturnJs(true, url, data, handleId);
    });
    return true;
}

bool RetJsSetOrientationHandle(QString &, const QString &, const QJsonObject &args, const QString &)
{
    if (!qCommon::AppConfig::instance()->isAgreed()) {
        qWarning() << "RetJsSetOrientationHandle ignore, because not receive agree!";
        return false;
    }
    BrowserWindow *window = Browser::window();
    if (!window)
        return false;
    const int orientation = args.value(QStringLiteral("orientation")).toInt(0);
    const int width = decimalText(args.value(QStringLiteral("screenWidth")));
    const int height = decimalText(args.value(QStringLiteral("screenHeight")));
    window->setOrientation(orientation == 1, QSize(width, height));
    return false;
}

bool RetJsendAgreementHandle(QString &, const QString &url, const QJsonObject &args, const QString &handleId)
{
    const bool agree = args.value(QStringLiteral("agree")).toBool(false);
    qInfo() << "RetJsendAgreementHandle agree:" << agree;
    if (!agree) {
        QCoreApplication::quit();
        return false;
    }
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    if (s_agreementApproved) {
        qInfo() << "already approved, repeat received.";
        emit config->sigReturnJs(true, url, doidReply(), handleId);
        return true;
    }
    // Armed before sigAgree(), so an identifier that is ready while the
    // consent is still being handled is answered too.
    answerLater("sendAgreement", &qCommon::AppConfig::sigDoidFinished, url, handleId, [] { return doidReply(); });
    s_agreementApproved = true;
    config->setAgreed(true);
    emit config->sigAgree();
    return true;
}

bool RetJsPostMessageHandle(QString &, const QString &, const QJsonObject &args, const QString &handleId)
{
    qInfo() << "RetJsPostMessageHandle:"
            << clippedForLog(QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
    const QString params = args.value(QStringLiteral("params")).toString();
    const QString action = args.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("openPay")) {
        openPay(params, handleId);
        return true;
    }
    if (action == QLatin1String("embeddedWebviewAllowlist")) {
        addAllowlist(params);
        return false;
    }
    qWarning() << "RetJsPostMessageHandle not support action." << clippedForLog(action);
    return false;
}

bool RetJsPayResultHandle(QString &, const QString &url, const QJsonObject &args, const QString &)
{
    qInfo() << "RetJsPayResultHandle:"
            << clippedForLog(QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    emit config->sigJSExecFinished(args);
    emit config->sigCloseWhenReturn(url);
    return false;
}

void registerBridgeFeatures()
{
    registerBridgeFeature(QStringLiteral("vuvazozare://getDeviceInfo"), RetJsGetDeviceInfoHandle);
    registerBridgeFeature(QStringLiteral("vuvazozare://setOrientation"), RetJsSetOrientationHandle);
    registerBridgeFeature(QStringLiteral("vuvazozare://sendAgreement"), RetJsendAgreementHandle);
    registerBridgeFeature(QStringLiteral("vuvazozare://webview/postMessage"), RetJsPostMessageHandle);
    registerBridgeFeature(QStringLiteral("vuvazozare://webview/pay/result"), RetJsPayResultHandle);
}
