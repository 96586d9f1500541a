#pragma once

#include "callbacktarget.h"
#include "libwire.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

class QNetworkReply;

namespace libwire {

// One download streamed into a temporary file beside its target, renamed into
// place only when it has completed. Lives on the issuing thread.
class DownloadTask : public QObject
{
    Q_OBJECT

public:
    static QString start(const QString &url, const QString &filePath, QObject *context, FinishedCallback onFinished,
                         ProgressCallback onProgress, SpeedCallback onSpeed);
    // Cancels a running task from any thread; unknown ids are ignored.
    static void cancel(const QString &taskId);

    ~DownloadTask() override;

private:
    DownloadTask(const QString &url, const QString &filePath, QObject *context, FinishedCallback onFinished,
                 ProgressCallback onProgress, SpeedCallback onSpeed);

    void begin();
    void onReadyRead();
    void onProgress(qint64 received, qint64 total);
    void onSpeedTick();
    void onStalled();
    void onFinished();
    void cancelNow();
    void abandon();
    void fail(int code, const QString &text);
    void dropFile();
    void finish(int code, const QString &result);

    QString _id;
    QString _url;
    QString _filePath;
    CallbackTarget _target;
    FinishedCallback _onFinished;
    ProgressCallback _onProgress;
    SpeedCallback _onSpeed;
    QSaveFile _file;
    QPointer<QNetworkReply> _reply;
    QTimer _speedTimer;
    QTimer _stallTimer;
    qint64 _bytesThisSecond = 0;
    bool _done = false;
};

} // namespace libwire
