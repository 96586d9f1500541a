#include "downloadtask.h"

#include "downloadfilewriter.h"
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
// Reading from the network pauses while this much waits for the disk.
constexpr qint64 MaxUnwritten = 16 * 1024 * 1024;

QMutex registryMutex;
QHash<QString, DownloadTask *> registry;

} // namespace

QString DownloadTask::start(const QString &url, const QString &filePath, QObject *context, FinishedCallback onFinished,
                            ProgressCallback onProgress, SpeedCallback onSpeed, qint64 maxBytes)
{
    auto *task = new DownloadTask(url, filePath, context, std::move(onFinished), std::move(onProgress),
                                  std::move(onSpeed), maxBytes);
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
                           ProgressCallback onProgress, SpeedCallback onSpeed, qint64 maxBytes)
    : _id(QUuid::createUuid().toString(QUuid::Id128))
    , _url(url)
    , _filePath(QFileInfo(filePath).absoluteFilePath())
    , _target(context)
    , _onFinished(std::move(onFinished))
    , _onProgress(std::move(onProgress))
    , _onSpeed(std::move(onSpeed))
    , _maxBytes(maxBytes)
{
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
    // The request goes out only once the file is open.
    _writer = DownloadFileWriter::create(_filePath);
    connect(_writer, &DownloadFileWriter::opened, this, &DownloadTask::onOpened);
    connect(_writer, &DownloadFileWriter::written, this, &DownloadTask::onWritten);
    connect(_writer, &DownloadFileWriter::closed, this, &DownloadTask::onClosed);
    QMetaObject::invokeMethod(_writer, &DownloadFileWriter::open, Qt::QueuedConnection);
}

void DownloadTask::onOpened(const QString &error)
{
    if (_done || _closing)
        return;
    if (!error.isEmpty()) {
        fail(CodeFileError, QStringLiteral("cannot write file: %1: %2").arg(_filePath, error));
        return;
    }
    QNetworkRequest request{QUrl(_url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // A redirect loop ends here rather than after Qt's default of 50.
    request.setMaximumRedirectsAllowed(MaxDownloadRedirects);
    _reply = NetworkAccess::forCurrentThread()->get(request);
    _reply->setReadBufferSize(ReadBufferSize);
    connect(_reply, &QNetworkReply::metaDataChanged, this, &DownloadTask::onMetaData);
    connect(_reply, &QNetworkReply::readyRead, this, &DownloadTask::onReadyRead);
    connect(_reply, &QNetworkReply::downloadProgress, this, &DownloadTask::onProgress);
    connect(_reply, &QNetworkReply::finished, this, &DownloadTask::onFinished);
    _speedTimer.start();
    _stallTimer.start();
}

void DownloadTask::onWritten(qint64 bytes, const QString &error)
{
    _unwritten -= bytes;
    if (_done || _closing)
        return;
    if (!error.isEmpty()) {
        fail(CodeFileError, QStringLiteral("cannot write file: %1: %2").arg(_filePath, error));
        return;
    }
    // Reading resumes once the disk has caught up.
    if (_reply && _reply->bytesAvailable() > 0)
        onReadyRead();
}

void DownloadTask::onClosed(bool committed, const QString &error)
{
    _writer = nullptr;
    if (_done)
        return;
    if (_failCode != 0)
        finish(_failCode, _failText);
    else if (committed)
        finish(200, _filePath);
    else
        finish(CodeFileError, QStringLiteral("cannot write file: %1: %2").arg(_filePath, error));
}

void DownloadTask::onReadyRead()
{
    if (_done || _closing || !_reply || !_writer)
        return;
    _stallTimer.start();
    // Left in the reply, whose bounded buffer then holds the connection back.
    if (_unwritten >= MaxUnwritten)
        return;
    const QByteArray chunk = _reply->readAll();
    if (chunk.isEmpty() || !withinLimit(chunk.size()))
        return;
    _bytesThisSecond += chunk.size();
    _unwritten += chunk.size();
    QMetaObject::invokeMethod(
        _writer, [writer = _writer, chunk] { writer->write(chunk); }, Qt::QueuedConnection);
}

void DownloadTask::onMetaData()
{
    if (_done || _closing || !_reply)
        return;
    // A body announced larger than the limit is refused before any of it is
    // written. Error answers are judged by their status instead.
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    if (status.toInt() >= 200 && status.toInt() <= 299 && length.isValid() && length.toLongLong() > _maxBytes)
        fail(CodeBadAnswer, QStringLiteral("download too large: %1 bytes announced, at most %2 taken")
                                .arg(length.toLongLong())
                                .arg(_maxBytes));
}

// Counts `moreBytes` into the body; false (and the download failed) once the
// body has grown beyond the limit: a server that never stops sending does
// not fill the disk.
bool DownloadTask::withinLimit(qint64 moreBytes)
{
    _received += moreBytes;
    if (_received <= _maxBytes)
        return true;
    fail(CodeBadAnswer, QStringLiteral("download too large: more than %1 bytes").arg(_maxBytes));
    return false;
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
    // The whole body is in memory now: hand the rest to the writer at once.
    if (reply->bytesAvailable() > 0 && _writer) {
        const QByteArray rest = reply->readAll();
        if (!withinLimit(rest.size()))
            return;
        _bytesThisSecond += rest.size();
        _unwritten += rest.size();
        QMetaObject::invokeMethod(
            _writer, [writer = _writer, rest] { writer->write(rest); }, Qt::QueuedConnection);
    }
    _speedTimer.stop();
    _stallTimer.stop();
    closeFile(true);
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
        // A commit already under way completes: the download was whole.
        if (!_closing)
            closeFile(false);
    }
    deleteLater();
}

void DownloadTask::fail(int code, const QString &text)
{
    if (_done || _failCode != 0)
        return;
    _speedTimer.stop();
    _stallTimer.stop();
    if (QNetworkReply *reply = _reply) {
        _reply.clear();
        reply->abort();
        reply->deleteLater();
    }
    if (!_writer) {
        finish(code, text);
        return;
    }
    // Reported once the temporary file is gone.
    _failCode = code;
    _failText = text;
    if (!_closing)
        closeFile(false);
}

void DownloadTask::closeFile(bool commit)
{
    if (!_writer || _closing)
        return;
    _closing = true;
    if (commit)
        QMetaObject::invokeMethod(_writer, &DownloadFileWriter::commit, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(_writer, &DownloadFileWriter::discard, Qt::QueuedConnection);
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
