/*
 * Fakes the native side of a page bridge for tests. handle parses each JSON request string and
 * records it, then answers at once or leaves it for the test to answer later. reply and event turn
 * answers and events into calls to window.onNativeMessage and window.onNativeEvent. Those calls
 * leave only as runJavaScript signals, for whatever runs the page to execute.
 */
#include "recordingbridge.h"

#include <QJsonDocument>

RecordingBridge::RecordingBridge(QObject *parent)
    : QObject(parent)
{
}

QJsonObject RecordingBridge::last(const QString &method) const
{
    // Walks from the newest request backwards, so the most recent request for the method wins.
    for (auto it = _requests.crbegin(); it != _requests.crend(); ++it) {
        if (it->value("method").toString() == method)
            return *it;
    }
    return {};
}

void RecordingBridge::handle(QString param)
{
    const QJsonObject request = QJsonDocument::fromJson(param.toUtf8()).object();
    _requests.append(request);
    const QString method = request.value("method").toString();
    const QString action = request.value("args").toObject().value("action").toString();
    // Unsupported is checked before deferred. Deferring can name a whole method or one action of
    // it: deferring "m#a" holds only requests of m whose args.action is a. A held request is
    // recorded but gets no answer here. A method with no setData entry is answered with an empty
    // data string.
    if (_unsupported.contains(method))
        reply(request.value("handleId").toString(), false, QString(), QStringLiteral("Unsupported feature"));
    else if (!_deferred.contains(method) && !_deferred.contains(method + QLatin1Char('#') + action))
        reply(request.value("handleId").toString(), true, _data.value(method));
}

void RecordingBridge::reply(const QString &handleId, bool success, const QString &data, const QString &msg)
{
    const QJsonObject answer{{"data", data},
                             {"handleId", handleId},
                             {"msg", !msg.isEmpty() ? msg
                                     : success      ? QStringLiteral("Succeed")
                                                    : QStringLiteral("Failed")},
                             {"ret", success ? 0 : -1}};
    // Compact form keeps the answer on one line inside the script string.
    const QString text = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    emit runJavaScript(QStringLiteral("window.onNativeMessage('%1');").arg(text));
}

void RecordingBridge::event(const QString &name, const QJsonObject &payload)
{
    const QString text = QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    emit runJavaScript(QStringLiteral("window.onNativeEvent('%1','%2');").arg(name, text));
}
