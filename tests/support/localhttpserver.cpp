/*
 * Serves HTTP over QTcpServer with one request per connection. Each accepted socket feeds serve,
 * which gathers bytes per socket in _buffers until the head and a Content-Length body are
 * complete. It then records the request and takes its answer from the handler, else from the
 * answers by path, else from the fallback. answer writes the reply and closes the connection, at
 * once or after the answer's delay. A socket marked "answered" has any further bytes dropped, and
 * a disconnected socket loses its buffer and is deleted later.
 */
#include "localhttpserver.h"

#include <QTcpSocket>
#include <QTimer>

LocalHttpServer::LocalHttpServer()
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        // nextPendingConnection gives null once the queue is empty, so one signal can take several
        // connections.
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // Dropping the buffer keeps the hash from holding a socket that is about to be
                // deleted.
                _buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

bool LocalHttpServer::start(quint16 port)
{
    return listen(QHostAddress::LocalHost, port);
}

QString LocalHttpServer::url(const QString &path) const
{
    // serverPort is 0 until start succeeds, so a URL made earlier names port 0.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

QString LocalHttpServer::foreignUrl(const QString &path) const
{
    return QStringLiteral("http://localhost:%1%2").arg(serverPort()).arg(path);
}

void LocalHttpServer::setAnswer(const QByteArray &path, const HttpAnswer &answer)
{
    _answers.insert(path, answer);
}

void LocalHttpServer::setAnswer(const QByteArray &path, int status, const QByteArray &body,
                                const QByteArray &contentType, const QByteArray &extraHeaders)
{
    // Setting the same path again replaces the earlier answer. Here the delay is always 0 and raw
    // is empty.
    _answers.insert(path, {status, body, contentType, extraHeaders, 0});
}

QList<RecordedRequest> LocalHttpServer::requestsTo(const QByteArray &path) const
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &request : requests)
        if (request.path == path)
            found << request;
    return found;
}

int LocalHttpServer::count(const QByteArray &path) const
{
    int n = 0;
    for (const RecordedRequest &request : requests)
        n += request.path == path ? 1 : 0;
    return n;
}

RecordedRequest LocalHttpServer::lastRequestTo(const QByteArray &path) const
{
    // The loop walks backwards so the newest match comes first. With no match, the default request
    // has every field empty.
    for (qsizetype i = requests.size() - 1; i >= 0; --i)
        if (requests.at(i).path == path)
            return requests.at(i);
    return RecordedRequest();
}

void LocalHttpServer::serve(QTcpSocket *socket)
{
    // The buffer is removed when a request completes, so this drops everything sent after the
    // first request, including while a delayed or hanging answer is pending.
    if (!_buffers.contains(socket) && socket->property("answered").toBool()) {
        socket->readAll(); // one request per connection
        return;
    }
    QByteArray &buffer = _buffers[socket];
    buffer += socket->readAll();
    // The head ends at the first blank line, and nothing is parsed until it has arrived.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    RecordedRequest request;
    request.head = buffer.left(end);
    const QList<QByteArray> lines = request.head.split('\n');
    // value() gives empty arrays for missing parts, so a malformed request line records an empty
    // method or target instead of failing.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    const qsizetype query = request.target.indexOf('?');
    request.path = query < 0 ? request.target : request.target.left(query);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Lines keep their '\r', which trimmed removes. A line with no colon is skipped, and for a
        // repeated name only the first value is kept.
        const qsizetype colon = lines.at(i).indexOf(':');
        const QByteArray name = lines.at(i).left(colon).trimmed().toLower();
        if (colon > 0 && !request.headers.contains(name))
            request.headers.insert(name, lines.at(i).mid(colon + 1).trimmed());
    }
    // A missing or non-numeric Content-Length reads as 0, and a negative one is raised to 0.
    const qsizetype length = qMax<qsizetype>(0, request.headers.value("content-length").toLongLong());
    // For example, a 60-byte head gives end 60, so with Content-Length 11 the request is complete
    // once 60 + 4 + 11 = 75 bytes have arrived.
    if (buffer.size() < end + 4 + length)
        return;
    // Bytes beyond the declared length go away with the buffer.
    request.body = buffer.mid(end + 4, length);
    _buffers.remove(socket);
    socket->setProperty("answered", true);
    requests << request;

    std::optional<HttpAnswer> chosen;
    if (_handler)
        chosen = _handler(request);
    if (!chosen)
        chosen = _answers.value(request.path, _fallback);
    // The request stays recorded, but nothing is written and the connection stays open.
    if (chosen->status < 0)
        return; // a server that hangs
    if (chosen->delayMs > 0) {
        const HttpAnswer delayed = *chosen;
        // The timer is bound to the socket, so it is dropped if the socket goes first. The answer
        // is copied because chosen ends with this call.
        QTimer::singleShot(delayed.delayMs, socket, [this, socket, delayed] { answer(socket, delayed); });
        return;
    }
    answer(socket, *chosen);
}

void LocalHttpServer::answer(QTcpSocket *socket, const HttpAnswer &answer)
{
    // A raw answer ignores the status, headers and body.
    if (!answer.raw.isEmpty()) {
        socket->write(answer.raw);
        socket->disconnectFromHost();
        return;
    }
    // Clients go by the status code; the reason phrase is the same for all.
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n";
    if (!answer.contentType.isEmpty())
        reply += "Content-Type: " + answer.contentType + "\r\n";
    // extraHeaders are written as given, so each line must already end in CRLF.
    reply += answer.extraHeaders;
    reply += "Content-Length: " + QByteArray::number(answer.body.size()) +
             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + answer.body;
    socket->write(reply);
    // disconnectFromHost closes after the pending bytes are written, which lets the client see the
    // end of the reply.
    socket->disconnectFromHost();
}
