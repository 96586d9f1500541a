#pragma once

#include "httprequest.h"
#include "httpresponse.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

class BodyBudget;

// One client connection: reads HTTP/1.x requests one after the other (keep-alive
// and pipelining), hands each complete request to the handler and writes its
// answer, either whole (respond) or streamed (beginResponse, writeBody,
// finishResponse). The next request is read only after the current one has been
// answered; meanwhile further input stays in the socket. Framing is strict
// (one Content-Length, no Content-Length beside chunked, plain hex chunk
// sizes); a request it cannot frame is refused and the connection closed.
// Bodies are buffered only within the shared budget. A connection silent for
// the idle timeout (or a head that takes longer) is closed, with 408 when a
// request was under way. Writes one log line per answered request.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const HttpRequest &, HttpConnection *)>;

    static constexpr qsizetype MaxHeadBytes = 64 * 1024;
    static constexpr qsizetype MaxBodyBytes = 64 * 1024 * 1024;
    // Input read from the socket at a time; the kernel holds the rest.
    static constexpr qsizetype ReadBufferBytes = 256 * 1024;

    HttpConnection(QTcpSocket *socket, Handler handler, BodyBudget *budget, int idleTimeoutMs,
                   QObject *parent = nullptr);
    ~HttpConnection() override;

    void respond(const HttpResponse &response);

    // Streamed answer with a fixed Content-Length; for HEAD the body is dropped.
    void beginResponse(int status, const QList<HttpResponse::Header> &headers, qint64 contentLength);
    void writeBody(const QByteArray &chunk);
    void finishResponse(const QString &note = {});
    // Drops the connection in the middle of an answer.
    void abortResponse(const QString &note);

    // Bytes handed to the socket and not yet sent.
    qint64 pendingBytes() const;
    bool isConnected() const;
    // Reading a request or waiting for one: neither answering nor closing.
    bool isReading() const { return _state != State::Handling && _state != State::Closing; }
    // Milliseconds since the client last sent something or was last answered.
    qint64 idleMs() const { return _lastActivity.elapsed(); }
    // Drops the connection now (a request under way is not answered).
    void close(const QString &note);

signals:
    // The socket sent some bytes; a streaming writer may write more.
    void bytesSent();
    // The client went away or the connection was closed.
    void closed();

private:
    enum class State { Head, Body, Chunked, Handling, Closing };

    void onReadyRead();
    void processInput();
    bool readHead();
    bool readChunked();
    bool readLength();
    bool takeBudget(qint64 bytes);
    void releaseBudget();
    void onIdleTimeout();
    void restartIdleTimer();
    void finish();
    void dispatch();
    void fail(int status, const QString &message, const QList<HttpResponse::Header> &headers = {});
    void writeHead(int status, QList<HttpResponse::Header> headers, qint64 contentLength);
    void completeRequest(int status, qint64 bodyBytes, const QString &note);
    void logLine(int status, qint64 bodyBytes, const QString &note) const;

    QPointer<QTcpSocket> _socket;
    Handler _handler;
    BodyBudget *_budget;
    qint64 _budgetTaken = 0;
    QTimer _idleTimer;
    QElapsedTimer _lastActivity;
    bool _finished = false;
    QByteArray _buffer;
    State _state = State::Head;
    HttpRequest _request;
    qint64 _bodyExpected = 0;
    // Budget already taken for the chunk whose size line heads the buffer.
    bool _chunkTaken = false;
    bool _keepAlive = true;
    bool _continueSent = false;
    QElapsedTimer _elapsed;
    // Streamed answer in progress.
    int _streamStatus = 0;
    qint64 _streamLength = 0;
    qint64 _streamWritten = 0;
    bool _streaming = false;
};
