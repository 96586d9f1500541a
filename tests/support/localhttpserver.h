#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <optional>

class QTcpSocket;

// One request as the server received it.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target;                     // as in the request line, query included
    QByteArray path;                       // the target without its query
    QByteArray head;                       // request line and header lines, as sent
    QHash<QByteArray, QByteArray> headers; // names in lower case; the first of repeated names
    QByteArray body;

    // The value of header `name` (any case), empty when it was not sent.
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// What the server answers a request with.
struct HttpAnswer
{
    int status = 200; // negative: keep the connection open and never answer
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8"; // empty: no Content-Type line
    QByteArray extraHeaders;                                    // further header lines, each ending in CRLF
    int delayMs = 0;                                            // wait this long before answering
    QByteArray raw; // when not empty: sent as it is instead of an HTTP answer (garbage, a cut-off answer)
};

// A small HTTP/1.1 server on 127.0.0.1 for tests. It keeps every request it
// receives (head and body, complete by Content-Length) and answers each path
// with what the test set for it; other paths get the fallback answer (404
// unless set). One request per connection; answers are never cached.
class LocalHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    using Handler = std::function<std::optional<HttpAnswer>(const RecordedRequest &)>;

    LocalHttpServer();

    // Listens on 127.0.0.1, on `port` or any free one.
    bool start(quint16 port = 0);
    QString url(const QString &path = QString()) const;
    // The same server under another origin ("localhost" for "127.0.0.1"),
    // for pages the launcher must treat as foreign.
    QString foreignUrl(const QString &path = QString()) const;

    void setAnswer(const QByteArray &path, const HttpAnswer &answer);
    void setAnswer(const QByteArray &path, int status, const QByteArray &body,
                   const QByteArray &contentType = "application/json; charset=utf-8",
                   const QByteArray &extraHeaders = QByteArray());
    void clearAnswers() { _answers.clear(); }
    void setFallback(const HttpAnswer &answer) { _fallback = answer; }
    // Asked first for every request; no answer from it falls back to the
    // answers by path.
    void setHandler(Handler handler) { _handler = std::move(handler); }

    QList<RecordedRequest> requestsTo(const QByteArray &path) const;
    int count(const QByteArray &path) const;
    // The last request for `path`; an empty one when there was none.
    RecordedRequest lastRequestTo(const QByteArray &path) const;

    QList<RecordedRequest> requests;

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const HttpAnswer &answer);

    QHash<QByteArray, HttpAnswer> _answers;
    HttpAnswer _fallback{404, "no such path", "text/plain", QByteArray(), 0};
    Handler _handler;
    QHash<QTcpSocket *, QByteArray> _buffers;
};
