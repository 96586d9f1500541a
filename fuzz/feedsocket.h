#pragma once

#include <QByteArray>
#include <QTcpSocket>

// A connected TCP socket without a network: reads give the bytes it was fed,
// at most `piece` bytes per readyRead, and whatever is written goes to `sink`
// (which outlives the socket: the connection under test owns and deletes it).
class FeedSocket : public QTcpSocket
{
public:
    FeedSocket(const QByteArray &input, qsizetype piece, QByteArray *sink);

    // Makes the next piece readable and announces it; false when all input
    // has been delivered.
    bool deliverMore();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QByteArray _input;
    qsizetype _piece;
    qsizetype _readable = 0; // end of the part delivered so far
    qsizetype _read = 0;     // bytes taken by the reader
    QByteArray *_sink;
};
