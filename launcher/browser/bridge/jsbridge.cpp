#include "jsbridge.h"

#include <QHash>
#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace {

QHash<QString, BridgeFeatureHandler> &featureTable()
{
    static QHash<QString, BridgeFeatureHandler> table;
    return table;
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject makeReply(int ret, const QString &msg, const QString &handleId, const QString &data)
{
    return QJsonObject{{"ret", ret}, {"msg", msg}, {"handleId", handleId}, {"data", data}};
}

} // namespace

void registerBridgeFeature(const QString &name, BridgeFeatureHandler handler)
{
    featureTable().insert(name, std::move(handler));
}

BridgeFeatureHandler bridgeFeature(const QString &name)
{
    return featureTable().value(name);
}

QtBridgeHandler::QtBridgeHandler(QObject *parent, QWebEnginePage *page)
    : QObject(parent)
{
    _channel = new QWebChannel(page);
    _channel->registerObject(QStringLiteral("bridge"), this);
    if (parent) {
        QWebChannel *channel = _channel;
        connect(parent, &QObject::destroyed, channel, [channel, this] {
            qInfo() << "unregister Bridge Handler...";
            channel->deregisterObject(this);
        });
    }
    connect(this, &QtBridgeHandler::runJavaScript, page,
            [page](const QString &script) { page->runJavaScript(script, QWebEngineScript::MainWorld); });
    connect(this, &QtBridgeHandler::invoke, this, &QtBridgeHandler::invokeJsEvent);
}

void QtBridgeHandler::attachUrl(const QString &url)
{
    if (_url.isEmpty()) {
        _url = url;
        qInfo() << "bridge handler attach url" << url;
    } else {
        qWarning() << "bridge handler repeated attach, _url:" << _url << "url:" << url;
    }
}

void QtBridgeHandler::handle(QString param)
{
    qInfo() << "js call:" << param;
    if (param.isEmpty())
        return;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(param.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "QtBridgeHandler::handle param error";
        return;
    }
    const QJsonObject request = doc.object();
    const QString method = request.value(QStringLiteral("method")).toString();
    const QString handleId = request.value(QStringLiteral("handleId")).toString();
    const QJsonObject args = request.value(QStringLiteral("args")).toObject();
    qInfo() << "js call from url:" << _url << "args:" << args << "handleId:" << handleId;

    const BridgeFeatureHandler handler = bridgeFeature(method);
    if (handler) {
        QString reply;
        if (!handler(reply, _url, args, handleId))
            callbackJsEvent(makeReply(0, QStringLiteral("Succeed"), handleId, reply));
        return;
    }
    const QJsonObject reply = makeReply(-1, QStringLiteral("Unsupported feature"), handleId, QString());
    qWarning().noquote()
        << QStringLiteral("Not supported birdge, func: %1, _url: %2, reply:%3").arg(method, _url, compact(reply));
    callbackJsEvent(reply);
}

void QtBridgeHandler::callbackJsEvent(const QJsonObject &reply)
{
    qInfo() << "callbackJsEvent, originUrl:" << _url << "param:" << reply;
    emit runJavaScript(QStringLiteral("window.onNativeMessage('%1');").arg(compact(reply)));
}

void QtBridgeHandler::invokeJsEvent(const QString &key, const QJsonObject &param)
{
    qInfo() << "invokeJsEvent:" << key << param;
    emit runJavaScript(QStringLiteral("window.onNativeEvent('%1','%2');").arg(key, compact(param)));
}

void QtBridgeHandler::onReturnJs(bool success, const QString &originUrl, const QString &data, const QString &handleId)
{
    if (originUrl != _url)
        return;
    callbackJsEvent(success ? makeReply(0, QStringLiteral("Succeed"), handleId, data)
                            : makeReply(-1, QStringLiteral("Failed"), handleId, data));
}
