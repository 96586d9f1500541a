#pragma once

#include "bodybudget.h"
#include "httpconnection.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

// Listens on the loopback interface only and gives every accepted connection
// its own HttpConnection with the shared request handler. Holds the limits
// that keep one misbehaving client from taking the service from the others.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        // Open connections at most; fewer when the process may not open that
        // many files (see effectiveMaxConnections).
        int maxConnections = 512;
        // Silence allowed between requests and while a body arrives; a request
        // head must arrive whole within this time of its first byte.
        int idleTimeoutMs = 30000;
        // Request bytes all connections together may buffer at once.
        qint64 bodyBudget = 128 * 1024 * 1024;
    };

    explicit HttpServer(HttpConnection::Handler handler, QObject *parent = nullptr);
    ~HttpServer() override;

    // Takes effect for connections accepted afterwards.
    void setLimits(const Limits &limits);
    // Port 0 picks a free port. Returns false (with errorString) when the port is taken.
    bool listen(quint16 port);
    quint16 port() const;
    QString errorString() const;
    // The connection cap in force: the configured one, held below the
    // process's open-file limit so that accepting never runs out of descriptors.
    int effectiveMaxConnections() const;

private:
    void acceptPending();
    void onAcceptError(QAbstractSocket::SocketError error);
    // Closes the reading connection that has been idle longest; false when
    // every connection is answering or closing.
    bool evictIdle();
    void refuse(QTcpSocket *socket);

    QTcpServer _server;
    HttpConnection::Handler _handler;
    Limits _limits;
    BodyBudget _budget;
    QList<QPointer<HttpConnection>> _connections;
};
