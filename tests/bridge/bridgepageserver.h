#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A small HTTP server on 127.0.0.1 for the bridge tests. "/qwebchannel.js"
// is Qt's channel client; every other path is a page that connects to the
// "bridge" object, records what native code sends it in `msgs` and
// `events`, and titles itself "ready" once the channel is up.
class BridgePageServer : public QTcpServer
{
    Q_OBJECT
public:
    BridgePageServer();

    bool start();
    QString url(const QString &path) const;

private:
    void serve(QTcpSocket *socket);

    QHash<QTcpSocket *, QByteArray> _buffers;
    QByteArray _channelScript;
};
