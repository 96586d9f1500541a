/*
 * Acts as a minimal HTTP server on the loopback interface for request tests. It records each
 * complete request, replies with the answer set for its path or a 404, then closes the connection.
 * Incoming bytes gather per socket in _buffers until the header block and the Content-Length body
 * have arrived. The buffer is dropped once the request is recorded or the peer disconnects.
 */
#include "recordingserver.h"

#include <QTcpSocket>

RecordingServer::RecordingServer()
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        // Drains every pending connection, since one signal may cover several.
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                _buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

bool RecordingServer::start()
{
    // Any free port; url reads it back.
    return listen(QHostAddress::LocalHost);
}

QString RecordingServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void RecordingServer::setAnswer(const QByteArray &path, int status, const QByteArray &body,
                                const QByteArray &contentType)
{
    // A later call for the same path replaces the earlier answer.
    _answers.insert(path, {status, body, contentType});
}

QList<RecordedRequest> RecordingServer::requestsTo(const QByteArray &path) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &request : requests)
        if (request.path == path)
            found << request;
    return found;
}

void RecordingServer::serve(QTcpSocket *socket)
{
    QByteArray &buffer = _buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    // Headers are not complete yet; wait for more data.
    if (end < 0)
        return;
    RecordedRequest request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    // The query is cut off, so /a?b=1 is recorded as /a.
    request.path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        // Lines without a colon, or starting with one, are skipped; names are trimmed and
        // lowercased.
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // A missing or unparsable Content-Length counts as 0.
    const qsizetype length = request.headers.value("content-length").toLongLong();
    // The body starts 4 bytes after end: with end 100 and length 5, at least 109 bytes are needed.
    if (buffer.size() < end + 4 + length)
        return;
    request.body = buffer.mid(end + 4, length);
    _buffers.remove(socket);
    requests << request;

    const Answer answer = _answers.value(request.path, {404, QByteArray("no such path"), QByteArray("text/plain")});
    socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\nContent-Type: " + answer.contentType +
                  "\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + answer.body);
    // One request per connection, matching the Connection: close header.
    socket->disconnectFromHost();
}
