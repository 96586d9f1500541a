#pragma once

#include "callbacktarget.h"
#include "libwire.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkReply;

namespace libwire {

class DownloadFileWriter;

// One download streamed into a temporary file beside its target, renamed into
// place only when it has completed. The transfer and the callbacks live on
// the issuing thread; the file is written on libwire's writer thread.
class DownloadTask : public QObject
{
    Q_OBJECT

public:
    static QString start(const QString &url, const QString &filePath, QObject *context, FinishedCallback onFinished,
                         ProgressCallback onProgress, SpeedCallback onSpeed, qint64 maxBytes);
    // Cancels a running task from any thread; unknown ids are ignored.
    static void cancel(const QString &taskId);

    ~DownloadTask() override;

private:
    DownloadTask(const QString &url, const QString &filePath, QObject *context, FinishedCallback onFinished,
                 ProgressCallback onProgress, SpeedCallback onSpeed, qint64 maxBytes);

    void begin();
    void onOpened(const QString &error);
    void onWritten(qint64 bytes, const QString &error);
    void onClosed(bool committed, const QString &error);
    void onMetaData();
    void onReadyRead();
    bool withinLimit(qint64 moreBytes);
    void onProgress(qint64 received, qint64 total);
    void onSpeedTick();
    void onStalled();
    void onFinished();
    void cancelNow();
    void abandon();
    void fail(int code, const QString &text);
    void closeFile(bool commit);
    void finish(int code, const QString &result);

    QString _id;
    QString _url;
    QString _filePath;
    CallbackTarget _target;
    FinishedCallback _onFinished;
    ProgressCallback _onProgress;
    SpeedCallback _onSpeed;
    DownloadFileWriter *_writer = nullptr; // until it has answered `closed`
    bool _closing = false;                 // commit or discard posted
    qint64 _unwritten = 0;                 // bytes handed to the writer, not yet written
    qint64 _maxBytes = 0;                  // the largest body taken
    qint64 _received = 0;                  // body bytes read from the reply so far
    int _failCode = 0;                     // the outcome reported once the file is discarded
    QString _failText;
    QPointer<QNetworkReply> _reply;
    QTimer _speedTimer;
    QTimer _stallTimer;
    qint64 _bytesThisSecond = 0;
    bool _done = false;
};

} // namespace libwire
