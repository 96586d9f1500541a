#include "bridgepageserver.h"

#include <QFile>
#include <QTcpSocket>

namespace {

const char kBridgePage[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>loading</title>
<script src="/qwebchannel.js"></script></head><body><script>
window.msgs = [];
window.events = [];
window.onNativeMessage = function (text) { window.msgs.push(text); };
window.onNativeEvent = function (key, text) { window.events.push([key, text]); };
new QWebChannel(qt.webChannelTransport, function (channel) {
  window.bridge = channel.objects.bridge;
  document.title = 'ready';
});
</script></body></html>
)html";

} // namespace

BridgePageServer::BridgePageServer()
{
    QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (script.open(QIODevice::ReadOnly))
        _channelScript = script.readAll();
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                _buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

bool BridgePageServer::start()
{
    return !_channelScript.isEmpty() && listen(QHostAddress::LocalHost);
}

QString BridgePageServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void BridgePageServer::serve(QTcpSocket *socket)
{
    QByteArray &buffer = _buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QByteArray path = requestLine.value(1);
    buffer.clear();

    const bool script = path == "/qwebchannel.js";
    const QByteArray body = script ? _channelScript : QByteArray(kBridgePage);
    const QByteArray type = script ? "application/javascript" : "text/html; charset=utf-8";
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}
