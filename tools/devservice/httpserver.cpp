#include "httpserver.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>

namespace {

// Descriptors kept free for everything else the service opens: its state
// files, the package, 7za's pipes, Qt's own.
constexpr int ReservedFiles = 32;
constexpr int MinConnections = 8;

} // namespace

HttpServer::HttpServer(HttpConnection::Handler handler, QObject *parent)
    : QObject(parent)
    , _handler(std::move(handler))
    , _budget(_limits.bodyBudget)
{
    connect(&_server, &QTcpServer::newConnection, this, &HttpServer::acceptPending);
    connect(&_server, &QTcpServer::acceptError, this, &HttpServer::onAcceptError);
}

HttpServer::~HttpServer()
{
    // Connections give their share of the body budget back when they go:
    // they must go while the budget is still there.
    qDeleteAll(findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly));
}

void HttpServer::setLimits(const Limits &limits)
{
    _limits = limits;
    _budget = BodyBudget(limits.bodyBudget);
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

int HttpServer::effectiveMaxConnections() const
{
    int cap = qMax(1, _limits.maxConnections);
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const qint64 room = qint64(files.rlim_cur) - ReservedFiles;
        cap = int(qMin<qint64>(cap, qMax<qint64>(MinConnections, room)));
    }
    return cap;
}

void HttpServer::acceptPending()
{
    const int cap = effectiveMaxConnections();
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        _connections.removeAll(nullptr);
        if (_connections.size() >= cap && !evictIdle()) {
            refuse(socket);
            continue;
        }
        auto *connection = new HttpConnection(socket, _handler, &_budget, _limits.idleTimeoutMs, this);
        _connections.append(connection);
    }
}

void HttpServer::onAcceptError(QAbstractSocket::SocketError error)
{
    // Out of descriptors (other files took them): make room and go on
    // accepting, rather than stay deaf for good.
    qWarning().noquote()
        << QStringLiteral("cannot accept a connection (%1): %2").arg(int(error)).arg(_server.errorString());
    evictIdle();
    QTimer::singleShot(100, this, [this] { _server.resumeAccepting(); });
}

bool HttpServer::evictIdle()
{
    HttpConnection *oldest = nullptr;
    for (const QPointer<HttpConnection> &connection : std::as_const(_connections)) {
        if (connection && connection->isReading() && (!oldest || connection->idleMs() > oldest->idleMs()))
            oldest = connection;
    }
    if (!oldest)
        return false;
    _connections.removeAll(oldest);
    oldest->close(QStringLiteral("idle connection closed to make room for a new one"));
    return true;
}

void HttpServer::refuse(QTcpSocket *socket)
{
    qWarning().noquote() << QStringLiteral("%1 refused: all %2 connections are busy")
                                .arg(socket->peerAddress().toString())
                                .arg(effectiveMaxConnections());
    const QByteArray body = R"({"code":503,"info":"too many connections, try again later"})";
    socket->write("HTTP/1.1 503 Service Unavailable\r\nServer: devservice\r\nContent-Type: application/json\r\n"
                  "Retry-After: 1\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that reads nothing does not keep the descriptor either.
    QTimer::singleShot(5000, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
}
