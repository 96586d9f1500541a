#pragma once

#include "httpconnection.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>

// Streams one package file as the answer of a GET, with its Content-Length so
// the client can show progress. Slow mode trickles the file out in 100 steps
// over ten seconds whatever its size; fail mode sends the first half and drops
// the connection.
class PackageTransfer : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Normal, Slow, Fail };

    PackageTransfer(HttpConnection *connection, const QString &filePath, Mode mode);
    // Starts the answer; the object deletes itself when done.
    void start();

private:
    void pump();

    QPointer<HttpConnection> _connection;
    QFile _file;
    Mode _mode;
    qint64 _size = 0;
    qint64 _sent = 0;
    qint64 _limit = 0; // bytes to send before stopping (fail mode: half)
    qint64 _step = 0;  // slow mode: bytes per tick
    QTimer _timer;
};
