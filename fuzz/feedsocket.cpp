/*
 * Serves a fixed input to a reader piece by piece and collects everything written, with no network
 * behind the socket.
 */
#include "feedsocket.h"

#include <cstring>

FeedSocket::FeedSocket(const QByteArray &input, qsizetype piece, QByteArray *sink)
    : _input(input)
    , _piece(qMax<qsizetype>(1, piece))
    , _sink(sink)
{
    setSocketState(QAbstractSocket::ConnectedState);
    setOpenMode(QIODevice::ReadWrite | QIODevice::Unbuffered);
    _readable = qMin(_piece, _input.size());
}

bool FeedSocket::deliverMore()
{
    if (_readable >= _input.size() || state() != QAbstractSocket::ConnectedState)
        return false;
    _readable = qMin(_readable + _piece, _input.size());
    emit readyRead();
    return true;
}

qint64 FeedSocket::readData(char *data, qint64 maxSize)
{
    // Reads stop at the end of what has been delivered, returning 0 once the reader has caught up.
    const qint64 n = qMin<qint64>(maxSize, _readable - _read);
    if (n > 0)
        std::memcpy(data, _input.constData() + _read, size_t(n));
    _read += n;
    return n;
}

qint64 FeedSocket::writeData(const char *data, qint64 size)
{
    _sink->append(data, size);
    return size;
}
