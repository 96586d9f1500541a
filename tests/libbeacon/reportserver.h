#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

struct CapturedRequest
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    // Percent-decoded value of one form field of the body.
    QByteArray formValue(const QByteArray &key) const;
    // The form keys in the order they appear.
    QList<QByteArray> formKeys() const;
};

// A minimal HTTP/1.1 server on 127.0.0.1 that records every request. It can
// answer at once, hold its answers until released, or never answer.
class ReportServer : public QObject
{
    Q_OBJECT

public:
    enum Mode { Answer, Hold, Silent };

    explicit ReportServer(QObject *parent = nullptr);
    bool listen();
    QString baseUrl() const;
    void setMode(Mode mode) { _mode = mode; }
    // Answers every held request.
    void release();

    QList<CapturedRequest> requests;

private:
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket);

    QTcpServer _server;
    Mode _mode = Answer;
    QMap<QTcpSocket *, QByteArray> _buffers;
    QList<QPointer<QTcpSocket>> _held;
};
