/*
 * Streams a package file through an HttpConnection in chunks paced by backpressure. The head with
 * the full size goes out first; pump() then writes until the connection holds HighWater unsent
 * bytes or the limit is reached, and each bytesSent signal calls pump() again. Slow mode sends one
 * step per timer tick instead, and fail mode stops at half and aborts. The object is a child of
 * the connection and deletes itself on completion, on error or when the connection closes.
 */
#include "packagetransfer.h"

namespace {
constexpr qint64 ChunkBytes = 64 * 1024;
constexpr qint64 HighWater = 256 * 1024;
constexpr int SlowSteps = 100;
constexpr int SlowTickMs = 100;
} // namespace

PackageTransfer::PackageTransfer(HttpConnection *connection, const QString &filePath, Mode mode)
    : QObject(connection)
    , _connection(connection)
    , _file(filePath)
    , _mode(mode)
{
    _timer.setInterval(SlowTickMs);
    connect(&_timer, &QTimer::timeout, this, &PackageTransfer::pump);
    // In slow mode drained bytes trigger no further sending, so only the timer sets the pace.
    connect(connection, &HttpConnection::bytesSent, this, [this] {
        if (_mode != Mode::Slow)
            pump();
    });
    connect(connection, &HttpConnection::closed, this, [this] {
        _timer.stop();
        deleteLater();
    });
}

void PackageTransfer::start()
{
    if (!_file.open(QIODevice::ReadOnly)) {
        _connection->respond(
            HttpResponse::error(500, QStringLiteral("cannot read the package: %1").arg(_file.errorString())));
        deleteLater();
        return;
    }
    _size = _file.size();
    _limit = _mode == Mode::Fail ? _size / 2 : _size;
    // Rounds up so that 100 steps cover the whole file: a 1050-byte file gets 11-byte steps and
    // finishes on the 96th tick; an empty file still gets a 1-byte step.
    _step = qMax<qint64>(1, (_size + SlowSteps - 1) / SlowSteps);
    // Content-Length is always the full size, even in fail mode, so the client there receives a
    // body shorter than announced.
    _connection->beginResponse(
        200,
        {{"Content-Type", "application/x-7z-compressed"},
         {"Content-Disposition", "attachment; filename=\"" + _file.fileName().section('/', -1).toUtf8() + '"'},
         {"Cache-Control", "no-store"}},
        _size);
    if (_mode == Mode::Slow)
        _timer.start();
    pump();
}

void PackageTransfer::pump()
{
    if (!_connection || !_file.isOpen())
        return;
    const qint64 perRound = _mode == Mode::Slow ? _step : ChunkBytes;
    // In slow mode one round writes at most one step; otherwise writing continues in 64 KiB chunks
    // until the queue reaches HighWater.
    while (_sent < _limit && _connection->pendingBytes() < HighWater) {
        const QByteArray chunk = _file.read(qMin(perRound, _limit - _sent));
        // An empty read before the limit means the file ended early or could not be read; the
        // response is aborted because its head already promised more bytes.
        if (chunk.isEmpty()) {
            _connection->abortResponse(QStringLiteral("package read error: %1").arg(_file.errorString()));
            _file.close();
            _timer.stop();
            deleteLater();
            return;
        }
        _connection->writeBody(chunk);
        _sent += chunk.size();
        if (_mode == Mode::Slow)
            break;
    }
    // More follows on the next bytesSent signal or timer tick.
    if (_sent < _limit)
        return;
    _file.close();
    _timer.stop();
    deleteLater();
    // In fail mode a 1000-byte file sends 500 bytes and then aborts, with the head still promising
    // 1000.
    if (_mode == Mode::Fail)
        _connection->abortResponse(
            QStringLiteral("download failed on purpose after %1 of %2 bytes").arg(_sent).arg(_size));
    else
        _connection->finishResponse(_mode == Mode::Slow ? QStringLiteral("slow download") : QString());
}
