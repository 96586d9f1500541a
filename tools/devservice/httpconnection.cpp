/*
 * Runs one client connection as a state machine: Head, then Body or Chunked, then Handling, then
 * back to Head for keep-alive or on to Closing. onReadyRead appends socket input to _buffer, and
 * processInput drives readHead, readLength and readChunked until dispatch hands a complete request
 * to the handler. The handler answers through respond or the streaming calls, and completeRequest
 * resets for the next pipelined request. Body bytes are reserved in the shared BodyBudget before
 * buffering and returned on completion, abort or destruction. fail answers with an error and
 * always closes afterwards.
 */
#include "httpconnection.h"

#include "bodybudget.h"

#include <QDebug>

#include <cctype>

namespace {

// Header names and the method must be non-empty runs of these characters, so a name with a space,
// or a folded line starting with whitespace, is refused.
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
    // Case-insensitive element match: "Keep-Alive, Upgrade" contains "upgrade".
    for (const QByteArray &part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The comma-separated elements of every header of that name, in order.
QList<QByteArray> headerElements(const HttpRequest &request, const QByteArray &name)
{
    QList<QByteArray> elements;
    for (const HttpRequest::Header &h : request.headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // Empty elements are kept: "chunked," yields two elements, so readLength refuses it with
        // 501, and an empty Content-Length element fails isDigits.
        for (const QByteArray &part : h.second.split(','))
            elements.append(part.trimmed());
    }
    return elements;
}

bool isDigits(const QByteArray &s)
{
    // Empty, signed or space-padded lengths are all refused.
    if (s.isEmpty())
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A chunk size: hex digits only (no sign, no "0x"). Values beyond `cap`
// come back as cap + 1, so no digit string can overflow.
bool parseChunkSize(const QByteArray &text, qint64 cap, qint64 *size)
{
    if (text.isEmpty())
        return false;
    qint64 value = 0;
    for (char c : text) {
        const int digit = hexValue(c);
        if (digit < 0)
            return false;
        // Accumulation stops once the value exceeds cap, so it stays at most 16 * cap + 15.
        // Example: twenty "F"s come back as cap + 1, which readChunked answers with 413.
        if (value <= cap)
            value = value * 16 + digit;
    }
    *size = qMin(value, cap + 1);
    return true;
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, Handler handler, BodyBudget *budget, int idleTimeoutMs,
                               QObject *parent)
    : QObject(parent)
    , _socket(socket)
    , _handler(std::move(handler))
    , _budget(budget)
{
    // Owned by the connection from here on; _socket is a QPointer, so it reads as null if the
    // socket is destroyed first.
    socket->setParent(this);
    // Input beyond this stays with the kernel until it is read: a client
    // cannot make the service buffer more than that outside the body budget.
    socket->setReadBufferSize(ReadBufferBytes);
    _request.peer = socket->peerAddress();
    _lastActivity.start();
    _idleTimer.setSingleShot(true);
    // A zero interval would fire immediately, so at least 1 ms.
    _idleTimer.setInterval(qMax(1, idleTimeoutMs));
    connect(&_idleTimer, &QTimer::timeout, this, &HttpConnection::onIdleTimeout);
    _idleTimer.start();
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::bytesSent);
    // Disconnect during Handling is logged with status 0, because the handler's answer can no
    // longer arrive.
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (_state == State::Handling)
            logLine(0, _streamWritten, QStringLiteral("client went away"));
        _state = State::Closing;
        finish();
    });
    // Deferred so that bytes already buffered before these connections existed are still
    // processed.
    QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

HttpConnection::~HttpConnection()
{
    // Covers deletion without finish(), so the shared budget never keeps bytes taken here.
    releaseBudget();
}

void HttpConnection::finish()
{
    // Runs once: later calls from disconnected, close or abortResponse do nothing, and closed is
    // emitted only once.
    if (_finished)
        return;
    _finished = true;
    _idleTimer.stop();
    releaseBudget();
    emit closed();
    // Deferred deletion keeps `this` valid for callers still on the stack, such as the handler.
    deleteLater();
}

void HttpConnection::close(const QString &note)
{
    if (_finished)
        return;
    qInfo().noquote() << QStringLiteral("%1 %2").arg(_request.peer.toString(), note);
    if (_state == State::Handling)
        logLine(_streaming ? _streamStatus : 0, _streamWritten, note);
    _state = State::Closing;
    if (_socket)
        _socket->abort();
    finish();
}

bool HttpConnection::takeBudget(qint64 bytes)
{
    if (!_budget->take(bytes))
        return false;
    // Summed per request so releaseBudget returns exactly what this connection took.
    _budgetTaken += bytes;
    return true;
}

void HttpConnection::releaseBudget()
{
    _budget->give(_budgetTaken);
    _budgetTaken = 0;
    // Resetting the flag means a chunk whose budget was released will be charged again before it
    // is buffered.
    _chunkTaken = false;
}

void HttpConnection::restartIdleTimer()
{
    _idleTimer.start();
}

void HttpConnection::onIdleTimeout()
{
    switch (_state) {
    case State::Handling:
        // The handler's working time is not limited here; dispatch also stops the timer.
        return;
    case State::Closing:
        // The client does not take the last answer: drop it.
        close(QStringLiteral("connection closed: the client does not read"));
        return;
    case State::Head:
        if (_buffer.isEmpty()) {
            // Between requests: close quietly, as any server does.
            _state = State::Closing;
            if (_socket)
                _socket->disconnectFromHost();
            // The timer is restarted so that the Closing case above aborts if the graceful close
            // does not finish.
            restartIdleTimer();
            return;
        }
        break;
    case State::Body:
    case State::Chunked:
        break;
    }
    // A partial head, an incomplete body or an unfinished chunked body all get 408 and a close.
    fail(408, QStringLiteral("request not complete after %1 ms").arg(_idleTimer.interval()));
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
        // Input after the close decision is discarded so it cannot fill the read buffer.
        _socket->readAll();
        return;
    }
    // Input that comes while a request is being answered is read after the
    // answer (completeRequest comes back here).
    if (_state == State::Handling)
        return;
    const QByteArray input = _socket->readAll();
    if (!input.isEmpty()) {
        _lastActivity.restart();
        // A head gets the idle timeout from its first byte on, however slowly
        // the rest trickles in; a body gets it anew with every piece.
        if (_state != State::Head || _buffer.isEmpty())
            restartIdleTimer();
        _buffer.append(input);
    }
    processInput();
}

void HttpConnection::processInput()
{
    // dispatch and fail both set Handling, which ends this loop until completeRequest resumes
    // reading.
    while (_state != State::Handling && _state != State::Closing) {
        if (_state == State::Head) {
            if (!readHead())
                return;
        } else if (_state == State::Body) {
            // With no Content-Length, _bodyExpected is 0, so the request is dispatched at once.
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
        // The size limit is checked both before the terminator arrives and after, so the buffer
        // never grows far past it waiting for "\r\n\r\n".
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
    // _request is reset for each head, so the peer is set again.
    _request.peer = _socket->peerAddress();
    _elapsed.start();
    _continueSent = false;

    const QList<QByteArray> lines = head.split('\n');
    // Split on single spaces: "GET  / HTTP/1.1" gives four parts and a 400.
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
        // A colon at index 0 or none at all is refused, as is a name with characters outside the
        // token set.
        if (colon <= 0 || !isToken(line.left(colon))) {
            fail(400, QStringLiteral("malformed header line"));
            return false;
        }
        _request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    const QByteArray connection = _request.header("Connection");
    // HTTP/1.1 is persistent unless "close" is listed; HTTP/1.0 only when "keep-alive" is.
    _keepAlive = _request.version == "HTTP/1.1" ? !headerHasToken(connection, "close")
                                                : headerHasToken(connection, "keep-alive");

    const QList<QByteArray> expect = headerElements(_request, "Expect");
    for (const QByteArray &e : expect) {
        // Any expectation other than 100-continue, including an empty element, gets 417.
        if (e.compare("100-continue", Qt::CaseInsensitive) != 0) {
            fail(417, QStringLiteral("unsupported expectation"));
            return false;
        }
    }
    if (!readLength())
        return false;

    // Head done: the body, if any, gets the idle timeout anew.
    restartIdleTimer();
    // The interim answer goes out only while body bytes are still missing. Example: Content-Length
    // 10 with none buffered sends it; all 10 arriving with the head, or a length of 0, does not.
    if (!expect.isEmpty() && (_state != State::Body || _bodyExpected > _buffer.size()) && !_continueSent) {
        _continueSent = true;
        _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    return true;
}

// How the body is framed. Anything two readers could frame differently (two
// lengths, a length beside chunked, an encoding other than chunked alone) is
// refused and the connection closed, so no request can hide in another's body.
bool HttpConnection::readLength()
{
    const QList<QByteArray> transfer = headerElements(_request, "Transfer-Encoding");
    const QList<QByteArray> lengths = headerElements(_request, "Content-Length");
    if (!transfer.isEmpty() && !lengths.isEmpty()) {
        fail(400, QStringLiteral("Transfer-Encoding together with Content-Length"));
        return false;
    }
    if (!transfer.isEmpty()) {
        // "gzip, chunked" gives two elements and is refused with 501 instead of being decoded.
        if (transfer.size() != 1 || transfer.first().compare("chunked", Qt::CaseInsensitive) != 0) {
            fail(501, QStringLiteral("unsupported transfer encoding"));
            return false;
        }
        _bodyExpected = 0;
        _chunkTaken = false;
        _state = State::Chunked;
        return true;
    }
    qint64 length = 0;
    for (const QByteArray &value : lengths) {
        if (!isDigits(value)) {
            fail(400, QStringLiteral("malformed Content-Length"));
            return false;
        }
        // Repeats must be byte-identical: "5, 5" passes, "5, 05" is refused.
        if (value != lengths.first()) {
            fail(400, QStringLiteral("conflicting Content-Length values"));
            return false;
        }
    }
    if (!lengths.isEmpty()) {
        // More digits than any allowed body has is too large, whatever the value.
        length = lengths.first().size() > 18 ? MaxBodyBytes + 1 : lengths.first().toLongLong();
        if (length > MaxBodyBytes) {
            fail(413, QStringLiteral("request body too large"));
            return false;
        }
        // The whole body is reserved before any of it is read, so the budget bounds buffered
        // bodies across connections.
        if (!takeBudget(length)) {
            fail(503, QStringLiteral("too many request bodies in flight, try again later"), {{"Retry-After", "1"}});
            return false;
        }
    }
    _bodyExpected = length;
    _request.body.reserve(length);
    _state = State::Body;
    return true;
}

bool HttpConnection::readChunked()
{
    for (;;) {
        const qsizetype lineEnd = _buffer.indexOf("\r\n");
        if (lineEnd < 0) {
            // A size line is never longer than 1024 bytes without its CRLF.
            if (_buffer.size() > 1024)
                fail(400, QStringLiteral("malformed chunk size"));
            return false;
        }
        QByteArray sizeText = _buffer.left(lineEnd);
        // Chunk extensions after ";" are dropped together with trailing blanks before the size.
        const qsizetype ext = sizeText.indexOf(';');
        if (ext >= 0) {
            sizeText.truncate(ext);
            while (sizeText.endsWith(' ') || sizeText.endsWith('\t'))
                sizeText.chop(1);
        }
        qint64 size = 0;
        if (!parseChunkSize(sizeText, MaxBodyBytes, &size)) {
            fail(400, QStringLiteral("malformed chunk size"));
            return false;
        }
        if (size == 0) {
            // Trailer lines up to an empty line; their content is ignored.
            const qsizetype trailerEnd = _buffer.indexOf("\r\n\r\n", lineEnd);
            // "0\r\n\r\n": lineEnd is 1 and the four bytes from it are "\r\n\r\n", so 5 bytes are
            // cut. Otherwise trailers run to the first blank line.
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
        // readChunked re-parses the same size line each time more data arrives. The flag charges
        // the budget once per chunk. Example: a 0x1000 chunk with 100 bytes present takes 4096
        // bytes once and waits.
        if (!_chunkTaken) {
            if (!takeBudget(size)) {
                fail(503, QStringLiteral("too many request bodies in flight, try again later"), {{"Retry-After", "1"}});
                return false;
            }
            _chunkTaken = true;
        }
        // Waits for the size line, the data and the closing CRLF together.
        if (_buffer.size() < lineEnd + 2 + size + 2)
            return false;
        if (_buffer.mid(lineEnd + 2 + size, 2) != "\r\n") {
            fail(400, QStringLiteral("malformed chunk"));
            return false;
        }
        _request.body.append(_buffer.mid(lineEnd + 2, size));
        _buffer.remove(0, lineEnd + 2 + size + 2);
        _chunkTaken = false;
    }
}

void HttpConnection::dispatch()
{
    // The handler may answer later; idle timing resumes in completeRequest or abortResponse.
    _idleTimer.stop();
    _state = State::Handling;
    _streaming = false;
    _streamWritten = 0;
    _handler(_request, this);
}

void HttpConnection::fail(int status, const QString &message, const QList<HttpResponse::Header> &headers)
{
    // An error answer always ends the connection, because unread input after it may belong to a
    // body.
    _keepAlive = false;
    if (_state != State::Handling) {
        // A head rejected before parsing has not started the clock, so it is started here for the
        // log line.
        if (!_elapsed.isValid())
            _elapsed.start();
        _idleTimer.stop();
        // respond only writes in Handling, so the state is forced here.
        _state = State::Handling;
    }
    HttpResponse response = HttpResponse::error(status, message);
    for (const auto &h : headers)
        response.setHeader(h.first, h.second);
    respond(response);
}

void HttpConnection::writeHead(int status, QList<HttpResponse::Header> headers, qint64 contentLength)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + HttpResponse::reasonPhrase(status) + "\r\n";
    head += "Server: devservice\r\n";
    head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    head += _keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    for (const auto &h : headers) {
        // Framing headers come only from this function, so a handler cannot send a length that
        // differs from the body written.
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
    // HEAD gets the head with the real length but no body bytes.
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
    // Bytes beyond the promised length are cut. Example: length 100, 90 written, a 20-byte chunk
    // writes 10.
    const qint64 room = _streamLength - _streamWritten;
    const QByteArray part = chunk.left(room);
    _streamWritten += part.size();
    // HEAD counts bytes as written without sending them, so finishResponse still sees the full
    // length.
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
    // Logged with status 0 when no streamed answer had started.
    logLine(_streaming ? _streamStatus : 0, _streamWritten, note);
    _streaming = false;
    _state = State::Closing;
    // The budget is returned now, not at deletion, since the request is over.
    releaseBudget();
    restartIdleTimer();
    // What was written still goes out; then the connection closes short of the
    // promised length, which the client sees as a broken transfer.
    _socket->disconnectFromHost();
}

void HttpConnection::completeRequest(int status, qint64 bodyBytes, const QString &note)
{
    logLine(status, bodyBytes, note);
    releaseBudget();
    _lastActivity.restart();
    restartIdleTimer();
    // disconnectFromHost flushes pending output first; the disconnected handler then calls finish.
    if (!_keepAlive) {
        _state = State::Closing;
        _socket->disconnectFromHost();
        return;
    }
    _state = State::Head;
    // Only the peer survives the reset, for log lines before the next head.
    const QHostAddress peer = _request.peer;
    _request = HttpRequest();
    _request.peer = peer;
    // Go on with pipelined input after the current call stack has unwound.
    QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

void HttpConnection::logLine(int status, qint64 bodyBytes, const QString &note) const
{
    // The target is cut to 200 characters, so one log line stays bounded whatever the client sent.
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
