#include "reportserver.h"

#include <QHostAddress>

// Returns the first field whose key matches, or an empty array when none does.
QByteArray CapturedRequest::formValue(const QByteArray &key) const
{
    for (const QByteArray &pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        if (eq >= 0 && pair.left(eq) == key)
            return QByteArray::fromPercentEncoding(pair.mid(eq + 1));
    }
    return QByteArray();
}

QList<QByteArray> CapturedRequest::formKeys() const
{
    QList<QByteArray> keys;
    // A pair without '=' has index -1, and left(-1) gives the whole pair as the key.
    for (const QByteArray &pair : body.split('&'))
        keys << pair.left(pair.indexOf('='));
    return keys;
}

ReportServer::ReportServer(QObject *parent)
    : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                _buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

bool ReportServer::listen()
{
    return _server.listen(QHostAddress::LocalHost);
}

QString ReportServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort());
}

void ReportServer::onReadyRead(QTcpSocket *socket)
{
    // The buffer persists per socket, so a request split over several reads is joined here.
    QByteArray &buffer = _buffers[socket];
    buffer += socket->readAll();
    // Loops so that several requests arriving in one read are each taken out in turn.
    for (;;) {
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Lines are split on '\n' and trimmed, so the trailing '\r' of each line is dropped.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        CapturedRequest request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A missing Content-Length reads as 0, so the request has no body.
        const int length = request.headers.value("content-length").toInt();
        // An incomplete body leaves the buffer as it is, and the header is parsed again on the
        // next read.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        requests << request;
        // In Silent mode the request is recorded and never answered.
        if (_mode == Answer)
            answer(socket);
        else if (_mode == Hold)
            _held << socket;
    }
}

void ReportServer::answer(QTcpSocket *socket)
{
    // Every answer is the same fixed JSON body, and the connection stays open after it.
    const QByteArray body = R"({"code":0,"info":"ok"})";
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

void ReportServer::release()
{
    // The list is copied and cleared first, so each held request is answered once and a later
    // release answers only requests held after this one.
    const QList<QPointer<QTcpSocket>> held = _held;
    _held.clear();
    for (const QPointer<QTcpSocket> &socket : held) {
        // A socket deleted after disconnecting leaves a null QPointer and is skipped.
        if (socket)
            answer(socket);
    }
}
