#pragma once

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>

// A small HTTP server for test pages: serves `pages` by path (anything else
// gets a plain page) and records every request head.
class PageServer : public QTcpServer
{
public:
    PageServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

    // The path of a request head, without its query.
    static QByteArray pathOf(const QByteArray &head) { return head.split(' ').value(1).split('?').first(); }
    // The head of the last request for `path`, empty when there was none.
    QByteArray lastRequest(const QByteArray &path) const
    {
        for (qsizetype i = requests.size() - 1; i >= 0; --i)
            if (pathOf(requests.at(i)) == path)
                return requests.at(i);
        return QByteArray();
    }
    int count(const QByteArray &path) const
    {
        int n = 0;
        for (const QByteArray &request : requests)
            n += pathOf(request) == path ? 1 : 0;
        return n;
    }
    static QByteArray header(const QByteArray &head, const QByteArray &name)
    {
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return QByteArray();
    }

    QHash<QByteArray, QByteArray> pages;
    // Extra header lines (each ending in CRLF) and content types, by path.
    QHash<QByteArray, QByteArray> extraHeaders;
    QHash<QByteArray, QByteArray> contentTypes;
    QList<QByteArray> requests;

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = _buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        _buffers.remove(socket);
        requests << head;
        const QByteArray path = pathOf(head);
        const QByteArray body = pages.value(path, "<html><head><title>plain</title></head>"
                                                  "<body>plain page</body></html>");
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + contentTypes.value(path, "text/html; charset=utf-8") +
                      "\r\n" + extraHeaders.value(path) +
                      "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
    QHash<QTcpSocket *, QByteArray> _buffers;
};
