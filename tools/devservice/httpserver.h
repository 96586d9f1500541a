#pragma once

#include "httpconnection.h"

#include <QObject>
#include <QTcpServer>

// Listens on the loopback interface only and gives every accepted connection
// its own HttpConnection with the shared request handler.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpServer(HttpConnection::Handler handler, QObject *parent = nullptr);

    // Port 0 picks a free port. Returns false (with errorString) when the port is taken.
    bool listen(quint16 port);
    quint16 port() const;
    QString errorString() const;

private:
    void acceptPending();

    QTcpServer _server;
    HttpConnection::Handler _handler;
};
