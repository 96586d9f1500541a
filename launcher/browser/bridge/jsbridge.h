#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebChannel>

#include <functional>

class QWebEnginePage;

// A bridge feature: fills `reply` and returns false for an immediate answer,
// or returns true when it answers itself (now or later through sigReturnJs).
using BridgeFeatureHandler =
    std::function<bool(QString &reply, const QString &url, const QJsonObject &args, const QString &handleId)>;

// Inserts or replaces a feature of the process-wide table.
void registerBridgeFeature(const QString &name, BridgeFeatureHandler handler);
// The handler registered under exactly `name`, or an empty function.
BridgeFeatureHandler bridgeFeature(const QString &name);

// `text` as it goes into a log record: page-supplied text is cut to its first
// 2048 characters, followed by its full length.
QString clippedForLog(const QString &text);

// The page's native counterpart, published in a QWebChannel as "bridge".
class QtBridgeHandler : public QObject
{
    Q_OBJECT
public:
    QtBridgeHandler(QObject *parent, QWebEnginePage *page);

    void attachUrl(const QString &url);
    QString attachedUrl() const { return _url; }
    void callbackJsEvent(const QJsonObject &reply);
    void invokeJsEvent(const QString &key, const QJsonObject &param);
    QWebChannel *channel() const { return _channel; }

    // Set for the bridge of a launcher tab (payment and other embedded pages).
    void setInTab(bool inTab) { _inTab = inTab; }
    bool inTab() const { return _inTab; }

    // The handler whose page call is being handled right now (GUI thread),
    // null outside handle(). Features that answer later park their waiting
    // state on it, so that it goes when the page goes.
    static QtBridgeHandler *caller();

    void onReturnJs(bool success, const QString &originUrl, const QString &data, const QString &handleId);

signals:
    void runJavaScript(const QString &script);
    void invoke(const QString &key, const QJsonObject &param);

public slots:
    void handle(QString param);

private:
    // Logs the reply (compact JSON text) and runs it in the page.
    void sendReply(const QString &replyJson);

    QString _url;
    QPointer<QWebChannel> _channel;
    QPointer<QWebEnginePage> _page;
    bool _inTab = false;
};
