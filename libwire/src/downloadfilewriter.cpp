/*
 * Keeps one writer thread for all downloads. It is started on first use under a mutex and stopped
 * when the application shuts down. Each writer is moved to that thread and works through a
 * QSaveFile, answering with opened, written and closed signals that the download task counts and
 * acts on.
 */
#include "downloadfilewriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QThread>

namespace libwire {

namespace {

QMutex threadMutex;
QThread *sharedThread = nullptr;

// Ends the writer thread with the application; writes still queued then are
// of downloads nobody waits for any more.
void stopWriterThread()
{
    QMutexLocker lock(&threadMutex);
    if (!sharedThread)
        return;
    sharedThread->quit();
    sharedThread->wait();
    delete sharedThread;
    sharedThread = nullptr;
}

} // namespace

QThread *DownloadFileWriter::writerThread()
{
    QMutexLocker lock(&threadMutex);
    if (!sharedThread) {
        sharedThread = new QThread;
        sharedThread->setObjectName(QStringLiteral("libwire-download-writer"));
        sharedThread->start();
        // Registered once, together with the thread, so the thread is quit and joined when the
        // QCoreApplication object is destroyed.
        qAddPostRoutine(stopWriterThread);
    }
    return sharedThread;
}

DownloadFileWriter *DownloadFileWriter::create(const QString &filePath)
{
    auto *writer = new DownloadFileWriter(filePath);
    writer->moveToThread(writerThread());
    return writer;
}

DownloadFileWriter::DownloadFileWriter(const QString &filePath)
    : _filePath(filePath)
{
    _file.setFileName(filePath);
    // Without the direct-write fallback, a temporary file that cannot be created makes open fail
    // instead of writing straight into the target.
    _file.setDirectWriteFallback(false);
}

void DownloadFileWriter::open()
{
    const QString dir = QFileInfo(_filePath).absolutePath();
    if (!QDir().mkpath(dir)) {
        emit opened(QStringLiteral("cannot create the folder %1").arg(dir));
        return;
    }
    emit opened(_file.open(QIODevice::WriteOnly) ? QString() : _file.errorString());
}

void DownloadFileWriter::write(const QByteArray &chunk)
{
    // After the first error, later chunks are not written, yet written still reports each chunk's
    // size, so the sender's count of bytes waiting for the disk drops back to zero.
    if (_error.isEmpty() && (!_file.isOpen() || _file.write(chunk) != chunk.size()))
        _error = _file.isOpen() ? _file.errorString() : QStringLiteral("the file is not open");
    emit written(chunk.size(), _error);
}

void DownloadFileWriter::commit()
{
    if (_error.isEmpty() && _file.isOpen() && _file.commit()) {
        emit closed(true, QString());
        deleteLater();
        return;
    }
    if (_error.isEmpty())
        _error = _file.errorString();
    discard();
}

void DownloadFileWriter::discard()
{
    if (_file.isOpen()) {
        _file.cancelWriting();
        _file.commit(); // with writing cancelled this only removes the temporary file
    }
    emit closed(false, _error);
    deleteLater();
}

} // namespace libwire
