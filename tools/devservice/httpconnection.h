#pragma once

#include "httprequest.h"
#include "httpresponse.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <functional>

// One client connection: reads HTTP/1.x requests one after the other (keep-alive
// and pipelining), hands each complete request to the handler and writes its
// answer, either whole (respond) or streamed (beginResponse, writeBody,
// finishResponse). The next request is read only after the current one has been
// answered. Writes one log line per answered request.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const HttpRequest &, HttpConnection *)>;

    static constexpr qsizetype MaxHeadBytes = 64 * 1024;
    static constexpr qsizetype MaxBodyBytes = 64 * 1024 * 1024;

    HttpConnection(QTcpSocket *socket, Handler handler, QObject *parent = nullptr);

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
    void dispatch();
    void fail(int status, const QString &message);
    void writeHead(int status, QList<HttpResponse::Header> headers, qint64 contentLength);
    void completeRequest(int status, qint64 bodyBytes, const QString &note);
    void logLine(int status, qint64 bodyBytes, const QString &note) const;

    QPointer<QTcpSocket> _socket;
    Handler _handler;
    QByteArray _buffer;
    State _state = State::Head;
    HttpRequest _request;
    qint64 _bodyExpected = 0;
    bool _keepAlive = true;
    bool _continueSent = false;
    QElapsedTimer _elapsed;
    // Streamed answer in progress.
    int _streamStatus = 0;
    qint64 _streamLength = 0;
    qint64 _streamWritten = 0;
    bool _streaming = false;
};
