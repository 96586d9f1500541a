#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// One request as the server received it; header names in lower case.
struct RecordedRequest
{
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
};

// A small HTTP/1.1 server on 127.0.0.1 that keeps every request it receives
// and answers each path with what the test set for it (404 otherwise). One
// request per connection.
class RecordingServer : public QTcpServer
{
    Q_OBJECT
public:
    RecordingServer();

    bool start();
    QString url(const QString &path = QString()) const;

    void setAnswer(const QByteArray &path, int status, const QByteArray &body,
                   const QByteArray &contentType = "application/json; charset=utf-8");
    void clearAnswers() { _answers.clear(); }

    QList<RecordedRequest> requestsTo(const QByteArray &path) const;
    QList<RecordedRequest> requests;

private:
    struct Answer
    {
        int status = 404;
        QByteArray body;
        QByteArray contentType;
    };
    void serve(QTcpSocket *socket);

    QHash<QByteArray, Answer> _answers;
    QHash<QTcpSocket *, QByteArray> _buffers;
};
