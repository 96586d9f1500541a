#include "httpconnection.h"

#include <QDebug>
#include <QTimer>

#include <cctype>

namespace {

bool isToken(const QByteArray &s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || QByteArray("!#$%&'*+-.^_`|~").contains(c)))
            return false;
    }
    return true;
}

bool headerHasToken(const QByteArray &value, const QByteArray &token)
{
    for (const QByteArray &part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, Handler handler, QObject *parent)
    : QObject(parent)
    , _socket(socket)
    , _handler(std::move(handler))
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::bytesSent);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (_state == State::Handling)
            logLine(0, _streamWritten, QStringLiteral("client went away"));
        _state = State::Closing;
        emit closed();
        deleteLater();
    });
    QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

bool HttpConnection::isConnected() const
{
    return _socket && _socket->state() == QAbstractSocket::ConnectedState && _state != State::Closing;
}

qint64 HttpConnection::pendingBytes() const
{
    return _socket ? _socket->bytesToWrite() : 0;
}

void HttpConnection::onReadyRead()
{
    if (!_socket)
        return;
    if (_state == State::Closing) {
        _socket->readAll();
        return;
    }
    _buffer.append(_socket->readAll());
    // A client that keeps sending while its request is being answered gets
    // nothing buffered beyond one more request of the largest size.
    if (_state == State::Handling && _buffer.size() > MaxHeadBytes + MaxBodyBytes) {
        abortResponse(QStringLiteral("client flooded the connection"));
        return;
    }
    processInput();
}

void HttpConnection::processInput()
{
    while (_state != State::Handling && _state != State::Closing) {
        if (_state == State::Head) {
            if (!readHead())
                return;
        } else if (_state == State::Body) {
            const qint64 need = _bodyExpected - _request.body.size();
            const qint64 take = qMin<qint64>(need, _buffer.size());
            _request.body.append(_buffer.left(take));
            _buffer.remove(0, take);
            if (_request.body.size() < _bodyExpected)
                return;
            dispatch();
        } else if (_state == State::Chunked) {
            if (!readChunked())
                return;
        }
    }
}

bool HttpConnection::readHead()
{
    // Tolerate stray line breaks between pipelined requests.
    while (_buffer.startsWith("\r\n"))
        _buffer.remove(0, 2);
    const qsizetype end = _buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (_buffer.size() > MaxHeadBytes)
            fail(431, QStringLiteral("request head too large"));
        return false;
    }
    if (end > MaxHeadBytes) {
        fail(431, QStringLiteral("request head too large"));
        return false;
    }
    const QByteArray head = _buffer.left(end);
    _buffer.remove(0, end + 4);

    _request = HttpRequest();
    _request.peer = _socket->peerAddress();
    _elapsed.start();
    _continueSent = false;

    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> start = lines.first().trimmed().split(' ');
    if (start.size() != 3 || !isToken(start[0]) || !start[1].startsWith('/')) {
        fail(400, QStringLiteral("malformed request line"));
        return false;
    }
    _request.method = start[0];
    _request.target = start[1];
    _request.version = start[2];
    if (_request.version != "HTTP/1.1" && _request.version != "HTTP/1.0") {
        fail(505, QStringLiteral("unsupported HTTP version"));
        return false;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon))) {
            fail(400, QStringLiteral("malformed header line"));
            return false;
        }
        _request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    const QByteArray connection = _request.header("Connection");
    _keepAlive = _request.version == "HTTP/1.1" ? !headerHasToken(connection, "close")
                                                : headerHasToken(connection, "keep-alive");

    const QByteArray transfer = _request.header("Transfer-Encoding");
    if (!transfer.isEmpty()) {
        if (!headerHasToken(transfer, "chunked")) {
            fail(501, QStringLiteral("unsupported transfer encoding"));
            return false;
        }
        _state = State::Chunked;
    } else if (_request.hasHeader("Content-Length")) {
        bool ok = false;
        const QByteArray value = _request.header("Content-Length");
        const qint64 length = value.toLongLong(&ok);
        if (!ok || length < 0 || value.startsWith('+')) {
            fail(400, QStringLiteral("malformed Content-Length"));
            return false;
        }
        if (length > MaxBodyBytes) {
            fail(413, QStringLiteral("request body too large"));
            return false;
        }
        _bodyExpected = length;
        _request.body.reserve(length);
        _state = State::Body;
    } else {
        _bodyExpected = 0;
        _state = State::Body;
    }

    if (_state != State::Body || _bodyExpected > _buffer.size()) {
        if (headerHasToken(_request.header("Expect"), "100-continue") && !_continueSent) {
            _continueSent = true;
            _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
    }
    return true;
}

bool HttpConnection::readChunked()
{
    for (;;) {
        const qsizetype lineEnd = _buffer.indexOf("\r\n");
        if (lineEnd < 0) {
            if (_buffer.size() > 1024)
                fail(400, QStringLiteral("malformed chunk size"));
            return false;
        }
        QByteArray sizeText = _buffer.left(lineEnd);
        const qsizetype ext = sizeText.indexOf(';');
        if (ext >= 0)
            sizeText.truncate(ext);
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            fail(400, QStringLiteral("malformed chunk size"));
            return false;
        }
        if (size == 0) {
            // Trailer lines up to an empty line; their content is ignored.
            const qsizetype trailerEnd = _buffer.indexOf("\r\n\r\n", lineEnd);
            if (_buffer.mid(lineEnd, 4) == "\r\n\r\n" || trailerEnd >= 0) {
                const qsizetype cut = _buffer.mid(lineEnd, 4) == "\r\n\r\n" ? lineEnd + 4 : trailerEnd + 4;
                _buffer.remove(0, cut);
                dispatch();
                return true;
            }
            // Trailers are headers: held to the same limit.
            if (_buffer.size() > MaxHeadBytes)
                fail(431, QStringLiteral("chunked trailer too large"));
            return false;
        }
        // Compared this way round, a huge size cannot overflow the sum.
        if (size > MaxBodyBytes - _request.body.size()) {
            fail(413, QStringLiteral("request body too large"));
            return false;
        }
        if (_buffer.size() < lineEnd + 2 + size + 2)
            return false;
        if (_buffer.mid(lineEnd + 2 + size, 2) != "\r\n") {
            fail(400, QStringLiteral("malformed chunk"));
            return false;
        }
        _request.body.append(_buffer.mid(lineEnd + 2, size));
        _buffer.remove(0, lineEnd + 2 + size + 2);
    }
}

void HttpConnection::dispatch()
{
    _state = State::Handling;
    _streaming = false;
    _streamWritten = 0;
    _handler(_request, this);
}

void HttpConnection::fail(int status, const QString &message)
{
    _keepAlive = false;
    if (_state != State::Handling) {
        if (!_elapsed.isValid())
            _elapsed.start();
        _state = State::Handling;
    }
    respond(HttpResponse::error(status, message));
}

void HttpConnection::writeHead(int status, QList<HttpResponse::Header> headers, qint64 contentLength)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + HttpResponse::reasonPhrase(status) + "\r\n";
    head += "Server: devservice\r\n";
    head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    head += _keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    for (const auto &h : headers) {
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
            h.first.compare("Connection", Qt::CaseInsensitive) == 0)
            continue;
        head += h.first + ": " + h.second + "\r\n";
    }
    head += "\r\n";
    _socket->write(head);
}

void HttpConnection::respond(const HttpResponse &response)
{
    if (!_socket || _state != State::Handling || _streaming)
        return;
    writeHead(response.status, response.headers, response.body.size());
    if (_request.method != "HEAD")
        _socket->write(response.body);
    completeRequest(response.status, response.body.size(), response.note);
}

void HttpConnection::beginResponse(int status, const QList<HttpResponse::Header> &headers, qint64 contentLength)
{
    if (!_socket || _state != State::Handling || _streaming)
        return;
    _streaming = true;
    _streamStatus = status;
    _streamLength = contentLength;
    _streamWritten = 0;
    writeHead(status, headers, contentLength);
}

void HttpConnection::writeBody(const QByteArray &chunk)
{
    if (!_socket || !_streaming)
        return;
    const qint64 room = _streamLength - _streamWritten;
    const QByteArray part = chunk.left(room);
    _streamWritten += part.size();
    if (_request.method != "HEAD")
        _socket->write(part);
}

void HttpConnection::finishResponse(const QString &note)
{
    if (!_socket || !_streaming)
        return;
    _streaming = false;
    if (_streamWritten < _streamLength) {
        // The promised length was not reached: the client must not mistake the
        // next answer for the rest of this one.
        abortResponse(QStringLiteral("short body"));
        return;
    }
    completeRequest(_streamStatus, _streamWritten, note);
}

void HttpConnection::abortResponse(const QString &note)
{
    if (!_socket || _state == State::Closing)
        return;
    logLine(_streaming ? _streamStatus : 0, _streamWritten, note);
    _streaming = false;
    _state = State::Closing;
    // What was written still goes out; then the connection closes short of the
    // promised length, which the client sees as a broken transfer.
    _socket->disconnectFromHost();
}

void HttpConnection::completeRequest(int status, qint64 bodyBytes, const QString &note)
{
    logLine(status, bodyBytes, note);
    if (!_keepAlive) {
        _state = State::Closing;
        _socket->disconnectFromHost();
        return;
    }
    _state = State::Head;
    _request = HttpRequest();
    // Go on with pipelined input after the current call stack has unwound.
    QTimer::singleShot(0, this, &HttpConnection::processInput);
}

void HttpConnection::logLine(int status, qint64 bodyBytes, const QString &note) const
{
    QString line = QStringLiteral("%1 %2 %3 -> %4 %5B %6ms")
                       .arg(_request.peer.toString(), QString::fromLatin1(_request.method),
                            QString::fromLatin1(_request.target).left(200))
                       .arg(status)
                       .arg(bodyBytes)
                       .arg(_elapsed.isValid() ? _elapsed.elapsed() : 0);
    if (!note.isEmpty())
        line += QStringLiteral(" (") + note + QLatin1Char(')');
    qInfo().noquote() << line;
}
