#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

// Stands in for the launcher's native side of the page bridge: records every
// request the page sends through bridge.handle and answers through
// window.onNativeMessage the way the launcher does.
class RecordingBridge : public QObject
{
    Q_OBJECT
public:
    explicit RecordingBridge(QObject *parent = nullptr);

    QList<QJsonObject> requests() const { return _requests; }
    // The last request for `method`, or an empty object.
    QJsonObject last(const QString &method) const;
    // Methods answered later by the test rather than at once; "method#action"
    // names one action of the postMessage feature.
    void setDeferred(const QStringList &methods) { _deferred = methods; }
    // Methods answered like a launcher that does not know them.
    void setUnsupported(const QStringList &methods) { _unsupported = methods; }
    // Immediate answer data (already percent-encoded) for a method.
    void setData(const QString &method, const QString &data) { _data.insert(method, data); }

    // Sends a reply for `handleId` (compact JSON, keys in alphabetical order);
    // `msg` defaults to "Succeed" or "Failed".
    void reply(const QString &handleId, bool success, const QString &data, const QString &msg = {});
    void event(const QString &name, const QJsonObject &payload);

public slots:
    void handle(QString param);

signals:
    void runJavaScript(const QString &script);

private:
    QList<QJsonObject> _requests;
    QStringList _deferred;
    QStringList _unsupported;
    QHash<QString, QString> _data;
};
