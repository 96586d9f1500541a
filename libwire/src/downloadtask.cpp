#include "downloadtask.h"

#include "networkaccess.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>

namespace libwire {

namespace {

constexpr int StallSeconds = 60;
constexpr qint64 ReadBufferSize = 256 * 1024;

QMutex registryMutex;
QHash<QString, DownloadTask *> registry;

} // namespace

QString DownloadTask::start(const QString &url, const QString &filePath, QObject *context, FinishedCallback onFinished,
                            ProgressCallback onProgress, SpeedCallback onSpeed)
{
    auto *task =
        new DownloadTask(url, filePath, context, std::move(onFinished), std::move(onProgress), std::move(onSpeed));
    // Started from the event loop, so that even an immediate failure answers
    // after Download() has returned the task id.
    QMetaObject::invokeMethod(task, &DownloadTask::begin, Qt::QueuedConnection);
    return task->_id;
}

void DownloadTask::cancel(const QString &taskId)
{
    QMutexLocker lock(&registryMutex);
    // The destructor takes the same lock, so the task cannot go away between
    // the look-up and the posting; a task deleted later drops the event.
    if (DownloadTask *task = registry.value(taskId))
        QMetaObject::invokeMethod(task, &DownloadTask::cancelNow, Qt::QueuedConnection);
}

DownloadTask::DownloadTask(const QString &url, const QString &filePath, QObject *context, FinishedCallback onFinished,
                           ProgressCallback onProgress, SpeedCallback onSpeed)
    : _id(QUuid::createUuid().toString(QUuid::Id128))
    , _url(url)
    , _filePath(QFileInfo(filePath).absoluteFilePath())
    , _target(context)
    , _onFinished(std::move(onFinished))
    , _onProgress(std::move(onProgress))
    , _onSpeed(std::move(onSpeed))
    , _file(_filePath)
{
    _file.setDirectWriteFallback(false);
    _speedTimer.setInterval(1000);
    _stallTimer.setSingleShot(true);
    _stallTimer.setInterval(StallSeconds * 1000);
    connect(&_speedTimer, &QTimer::timeout, this, &DownloadTask::onSpeedTick);
    connect(&_stallTimer, &QTimer::timeout, this, &DownloadTask::onStalled);
    if (context)
        connect(context, &QObject::destroyed, this, &DownloadTask::abandon);
    QMutexLocker lock(&registryMutex);
    registry.insert(_id, this);
}

DownloadTask::~DownloadTask()
{
    QMutexLocker lock(&registryMutex);
    registry.remove(_id);
}

void DownloadTask::begin()
{
    if (_done)
        return;
    if (!_target.alive()) {
        abandon();
        return;
    }
    const QUrl url(_url);
    // Only web downloads: a URL from a service answer must not copy local
    // files or reach other schemes.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        finish(CodeNetwork, QStringLiteral("network error: not an http(s) URL: \"%1\"").arg(_url));
        return;
    }
    const QString dir = QFileInfo(_filePath).absolutePath();
    if (!QDir().mkpath(dir)) {
        fail(CodeFileError, QStringLiteral("cannot write file: %1: cannot create the folder %2").arg(_filePath, dir));
        return;
    }
    if (!_file.open(QIODevice::WriteOnly)) {
        fail(CodeFileError, QStringLiteral("cannot write file: %1: %2").arg(_filePath, _file.errorString()));
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    _reply = NetworkAccess::forCurrentThread()->get(request);
    _reply->setReadBufferSize(ReadBufferSize);
    connect(_reply, &QNetworkReply::readyRead, this, &DownloadTask::onReadyRead);
    connect(_reply, &QNetworkReply::downloadProgress, this, &DownloadTask::onProgress);
    connect(_reply, &QNetworkReply::finished, this, &DownloadTask::onFinished);
    _speedTimer.start();
    _stallTimer.start();
}

void DownloadTask::onReadyRead()
{
    if (_done || !_reply)
        return;
    _stallTimer.start();
    const QByteArray chunk = _reply->readAll();
    _bytesThisSecond += chunk.size();
    if (_file.write(chunk) != chunk.size())
        fail(CodeFileError, QStringLiteral("cannot write file: %1: %2").arg(_filePath, _file.errorString()));
}

void DownloadTask::onProgress(qint64 received, qint64 total)
{
    if (_done || !_onProgress || !_target.alive())
        return;
    // The body of an error answer is no progress of the download.
    const QVariant status = _reply ? _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        return;
    const ProgressCallback callback = _onProgress;
    const QString id = _id;
    const qint64 knownTotal = total > 0 ? total : 0;
    _target.run([callback, id, received, knownTotal] { callback(id, received, knownTotal); });
}

void DownloadTask::onSpeedTick()
{
    const qint64 bytes = _bytesThisSecond;
    _bytesThisSecond = 0;
    if (_done || !_onSpeed || !_target.alive())
        return;
    const SpeedCallback callback = _onSpeed;
    const QString id = _id;
    _target.run([callback, id, bytes] { callback(id, bytes); });
}

void DownloadTask::onStalled()
{
    fail(CodeTimeout, QStringLiteral("download stalled: no data for %1 seconds").arg(StallSeconds));
}

void DownloadTask::onFinished()
{
    if (_done || !_reply)
        return;
    QNetworkReply *reply = _reply;
    _reply.clear();
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const bool transportError = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    if (!status.isValid() || transportError) {
        fail(CodeNetwork, QStringLiteral("network error: %1").arg(reply->errorString()));
        return;
    }
    const int code = status.toInt();
    if (code < 200 || code > 299) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        fail(code, QStringLiteral("HTTP %1 %2").arg(code).arg(reason).trimmed());
        return;
    }
    if (reply->bytesAvailable() > 0)
        onReadyRead();
    if (_done)
        return;
    if (!_file.commit()) {
        fail(CodeFileError, QStringLiteral("cannot write file: %1: %2").arg(_filePath, _file.errorString()));
        return;
    }
    finish(200, _filePath);
}

void DownloadTask::cancelNow()
{
    fail(CodeCancelled, QStringLiteral("cancelled"));
}

void DownloadTask::abandon()
{
    if (!_done) {
        _done = true;
        _speedTimer.stop();
        _stallTimer.stop();
        if (QNetworkReply *reply = _reply) {
            _reply.clear();
            reply->abort();
            reply->deleteLater();
        }
        dropFile();
    }
    deleteLater();
}

void DownloadTask::fail(int code, const QString &text)
{
    if (_done)
        return;
    if (QNetworkReply *reply = _reply) {
        _reply.clear();
        reply->abort();
        reply->deleteLater();
    }
    dropFile();
    finish(code, text);
}

void DownloadTask::dropFile()
{
    if (_file.isOpen()) {
        _file.cancelWriting();
        _file.commit(); // with writing cancelled this only removes the temporary file
    }
}

void DownloadTask::finish(int code, const QString &result)
{
    if (_done)
        return;
    _done = true;
    _speedTimer.stop();
    _stallTimer.stop();
    if (FinishedCallback callback = std::move(_onFinished)) {
        const QString id = _id;
        _target.run([callback, code, id, result] { callback(code, id, result); });
    }
    deleteLater();
}

} // namespace libwire
