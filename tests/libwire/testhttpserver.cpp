/*
 * Serves HTTP/1.1 on a loopback port so tests can script each answer and record each request.
 * Incoming bytes are buffered per connection until a full request is parsed; the request is stored
 * and handed to the handler, whose Response is either sent at once or held until release().
 * respond() writes the status line and headers, and pump() then feeds the body in chunks, driven
 * again by each bytesWritten signal and by optional interval timers. Per-connection state (buffer,
 * held, paused, sent, stored response) ties these steps together.
 */
#include "testhttpserver.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent)
{
    // Each accepted socket is set up in onNewConnection(), so nothing is served before listen()
    // succeeds.
    connect(&_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
}

TestHttpServer::~TestHttpServer()
{
    qDeleteAll(_connections);
}

bool TestHttpServer::listen()
{
    // Port 0 lets the system pick a free port; baseUrl() reads the chosen one back.
    return _server.listen(QHostAddress::LocalHost, 0);
}

QString TestHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort());
}

void TestHttpServer::release(const Response &response)
{
    // Only connections parked by a handler with hold set and still having a socket are answered;
    // all of them get the same response.
    for (Connection *connection : std::as_const(_connections)) {
        if (connection->held && connection->socket) {
            connection->held = false;
            respond(connection, response);
        }
    }
}

void TestHttpServer::onNewConnection()
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        auto *connection = new Connection;
        connection->socket = socket;
        _connections.append(connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Each flush of written bytes calls pump() again, which is what keeps the body flowing
        // after the first chunk.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, connection] { pump(connection); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Parenting to the server deletes any socket still open when the server goes.
        socket->setParent(this);
    }
}

void TestHttpServer::onReadyRead(QTcpSocket *socket)
{
    Connection *connection = nullptr;
    // Linear search; if two entries share the socket, the last one wins.
    for (Connection *c : std::as_const(_connections)) {
        if (c->socket == socket)
            connection = c;
    }
    if (!connection)
        return;
    connection->buffer += socket->readAll();
    // Returns until the blank line ending the headers has arrived; later readyRead calls append
    // and retry.
    const qsizetype headerEnd = connection->buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    // Splits on '\n' only; trimmed() below strips the '\r' left on each line.
    const QList<QByteArray> lines = connection->buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // A missing or unparsable Content-Length gives 0, so such a request has no body.
    const qint64 length = request.headers.value("content-length").toLongLong();
    // Waits for the whole body: with headerEnd 40 and length 10, at least 54 bytes must be
    // buffered.
    if (connection->buffer.size() < headerEnd + 4 + length)
        return;
    request.body = connection->buffer.mid(headerEnd + 4, length);
    // Drops only this request's bytes, so anything after it stays buffered.
    connection->buffer.remove(0, headerEnd + 4 + length);
    _requests.append(request);

    const Response response = _handler ? _handler(request) : Response();
    if (response.hold)
        connection->held = true;
    else
        respond(connection, response);
}

void TestHttpServer::respond(Connection *connection, const Response &response)
{
    QTcpSocket *socket = connection->socket;
    if (!socket)
        return;
    // Stored because pump() reads the response on later calls, after this argument is gone.
    connection->response = response;
    connection->sent = 0;
    // A raw answer is sent verbatim and the connection closed, skipping the status line and the
    // body pump.
    if (!response.raw.isEmpty()) {
        socket->write(response.raw);
        socket->disconnectFromHost();
        return;
    }
    // A positive streamBytes overrides the body, so generated bodies need no buffer.
    const qint64 length = response.streamBytes > 0 ? response.streamBytes : response.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    // announcedLength lets the header state a size different from what is actually sent.
    if (response.announceLength)
        head +=
            "Content-Length: " + QByteArray::number(response.announcedLength >= 0 ? response.announcedLength : length) +
            "\r\n";
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    // Closing after the body lets the client read to end of stream when no length is announced.
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    pump(connection);
}

void TestHttpServer::pump(Connection *connection)
{
    QTcpSocket *socket = connection->socket;
    const Response &response = connection->response;
    // Stops while more than 256 KiB is queued; the next bytesWritten resumes it, bounding memory
    // for huge streams.
    if (!socket || connection->held || connection->paused || socket->bytesToWrite() > 256 * 1024)
        return;
    const qint64 length = response.streamBytes > 0 ? response.streamBytes : response.body.size();
    // Disconnects only once everything is flushed; otherwise a later bytesWritten comes back here.
    if (connection->sent >= length) {
        if (socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
        return;
    }
    // Aborting rather than closing makes the client see a broken connection at exactly dropAfter
    // bytes.
    if (response.dropAfter >= 0 && connection->sent >= response.dropAfter) {
        socket->abort();
        return;
    }
    // Example: length 1000, sent 0, chunkSize 16384 gives end 1000; dropAfter clamps end so the
    // abort falls on that offset.
    qint64 end = std::min(length, connection->sent + response.chunkSize);
    if (response.dropAfter >= 0)
        end = std::min(end, response.dropAfter);
    QByteArray chunk;
    if (response.streamBytes > 0) {
        chunk.resize(end - connection->sent);
        for (qint64 i = connection->sent; i < end; ++i)
            chunk[i - connection->sent] = streamByte(i);
    } else {
        chunk = response.body.mid(connection->sent, end - connection->sent);
    }
    connection->sent = end;
    socket->write(chunk);
    if (response.chunkIntervalMs > 0) {
        // Hold the next chunk back; bytesWritten must not pump early.
        connection->paused = true;
        // The timer captures the raw Connection pointer, which the server deletes only in its
        // destructor.
        QTimer::singleShot(response.chunkIntervalMs, this, [this, connection] {
            connection->paused = false;
            pump(connection);
        });
    }
}
