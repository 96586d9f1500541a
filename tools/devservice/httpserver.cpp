#include "httpserver.h"

#include <QTcpSocket>

HttpServer::HttpServer(HttpConnection::Handler handler, QObject *parent)
    : QObject(parent)
    , _handler(std::move(handler))
{
    connect(&_server, &QTcpServer::newConnection, this, &HttpServer::acceptPending);
}

bool HttpServer::listen(quint16 port)
{
    return _server.listen(QHostAddress::LocalHost, port);
}

quint16 HttpServer::port() const
{
    return _server.serverPort();
}

QString HttpServer::errorString() const
{
    return _server.errorString();
}

void HttpServer::acceptPending()
{
    while (QTcpSocket *socket = _server.nextPendingConnection())
        new HttpConnection(socket, _handler, this);
}
