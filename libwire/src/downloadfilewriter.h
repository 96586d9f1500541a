#pragma once

#include <QObject>
#include <QSaveFile>

class QThread;

namespace libwire {

// The file side of one download: a temporary file beside the target, written
// and renamed into place on libwire's writer thread, so that the thread that
// started the download never waits for the disk. Its slots are posted to it
// in order; each answers with a signal. After `commit` or `discard` it
// answers `closed` and deletes itself.
class DownloadFileWriter : public QObject
{
    Q_OBJECT

public:
    // Made on any thread; lives on the writer thread from then on.
    static DownloadFileWriter *create(const QString &filePath);

    void open();
    void write(const QByteArray &chunk);
    // Flushes, syncs and renames the temporary file to the target.
    void commit();
    // Removes the temporary file; the target is left as it was.
    void discard();

signals:
    // An empty error means success.
    void opened(const QString &error);
    void written(qint64 bytes, const QString &error);
    void closed(bool committed, const QString &error);

private:
    explicit DownloadFileWriter(const QString &filePath);
    static QThread *writerThread();

    QString _filePath;
    QSaveFile _file;
    QString _error; // the first write error; later writes are dropped
};

} // namespace libwire
