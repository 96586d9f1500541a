/*
 * Runs the forced-update state machine: checkVersion() asks the service, and onCheckAnswer() keeps
 * the package URL and MD5 and opens the update dialog. Then beginToUpdate() switches to the
 * progress view and starts the download, and beginToVerify(), beginToUnzip() and beginToFinal()
 * follow in turn, with beginToRetryMsg() taking the failures they report. Each property setter
 * emits its change signal only when the value differs, and those signals drive the QML views.
 * Steps report to the beacon service with _reportData from the last accepted answer. The final
 * step only marks a restart as pending; beginToRestart() starts the update helper and asks the
 * launcher to quit.
 */
#include "update-object.h"

#include "common/common.h"
#include "common/http-helper.h"
#include "qmlcpputils.h"

#include <libbeacon.h>
#include <platform/process.h>
#include <platform/system.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>

namespace {

const char kUpdateDialog[] = "qrc:/ui/qml/view/UpdateDialog.qml";
const char kStartUpdate[] = "qrc:/ui/qml/view/StartUpdate.qml";

// The views name the steps as UpdateStep.Type.Downloading and so on; the type
// is known to QML before any view is loaded.
void registerUpdateStep()
{
    qmlRegisterType<UpdateStep>("com.ui", 1, 0, "UpdateStep");
}
// Q_COREAPP_STARTUP_FUNCTION runs it from QCoreApplication's constructor, so no caller has to
// remember to register the type.
Q_COREAPP_STARTUP_FUNCTION(registerUpdateStep)

QString shortVersion()
{
    return QString::fromLatin1(qCommon::kLauncherVersion);
}

void report(const QString &event, const QString &result, const QJsonObject &params, const QString &extra)
{
    libbeacon::ins()->report2(event, result, params, extra);
}

QString uiText(const char *source)
{
    // Looked up in the "ui" translation context; a source with no translation comes back
    // unchanged.
    return QCoreApplication::translate("ui", source);
}

} // namespace

UpdateObject::UpdateObject(QObject *parent)
    : QObject(parent)
    , _currentVersion(QStringLiteral("v") + QString::fromLatin1(qCommon::kLauncherFullVersion))
    , _progressText(QStringLiteral("0%"))
{
    // Derives the cache directory as well: an application directory D gives D/downloadCache.
    setInstallDir(QCoreApplication::applicationDirPath());
    _pollingTimer = new QTimer(this);
    _pollingTimer->setInterval(kPollingIntervalMs);
    connect(_pollingTimer, &QTimer::timeout, this, [this] {
        // Until the first answer is in, its request is still the check.
        if (!_isFirstCheck)
            checkVersion();
    });
}

void UpdateObject::setInstallDir(const QString &dir)
{
    _installDir = dir;
    _downloadCacheDir = dir + QStringLiteral("/downloadCache");
}

void UpdateObject::setCurrentVersion(const QString &value)
{
    if (_currentVersion == value)
        return;
    _currentVersion = value;
    emit currentVersionChanged();
}

void UpdateObject::setUpdateStep(UpdateStep::Type value)
{
    if (_updateStep == value)
        return;
    _updateStep = value;
    emit updateStepChanged();
}

void UpdateObject::setProgressValue(double value)
{
    if (_progressValue == value)
        return;
    _progressValue = value;
    emit progressValueChanged();
}

void UpdateObject::setSpeedText(const QString &value)
{
    if (_speedText == value)
        return;
    _speedText = value;
    emit speedTextChanged();
}

void UpdateObject::setProgressText(const QString &value)
{
    if (_progressText == value)
        return;
    _progressText = value;
    emit progressTextChanged();
}

void UpdateObject::setDownloadBytesText(const QString &value)
{
    if (_downloadBytesText == value)
        return;
    _downloadBytesText = value;
    emit downloadBytesTextChanged();
}

void UpdateObject::setContentMsgText(const QString &value)
{
    if (_contentMsgText == value)
        return;
    _contentMsgText = value;
    emit contentMsgTextChanged();
}

void UpdateObject::setUpdateContent(const QString &value)
{
    if (_updateContent == value)
        return;
    _updateContent = value;
    emit updateContentChanged();
}

void UpdateObject::setCheckResourcesStatusText(const QString &value)
{
    if (_checkResourcesStatusText == value)
        return;
    _checkResourcesStatusText = value;
    emit checkResourcesStatusTextChanged();
}

QString UpdateObject::packageFileName(const QString &url)
{
    // Split before decoding: an encoded "/" or "\" is part of the name, and
    // then the name is refused rather than followed.
    const QString encodedPath = QUrl(url).path(QUrl::FullyEncoded);
    // For ".../pkg%2Fx.zip" the last encoded segment is "pkg%2Fx.zip", which decodes to
    // "pkg/x.zip" and is refused by the loop below. With no "/" at all, lastIndexOf gives -1 and
    // mid(0) keeps the whole path.
    const QString segment = encodedPath.mid(encodedPath.lastIndexOf(QLatin1Char('/')) + 1);
    const QString name = QUrl::fromPercentEncoding(segment.toUtf8());
    // A URL path ending in "/" leaves an empty segment and is refused here.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c == QChar(0x7f) || QStringLiteral("/\\:*?\"<>|").contains(c))
            return QString();
    }
    return name;
}

void UpdateObject::pollingCheck(bool open)
{
    // Stored even without a timer, so onCheckAnswer() can still drop answers that arrive after
    // polling was switched off.
    _pollingOpen = open;
    if (!_pollingTimer)
        return;
    if (open) {
        // Opening again while polling runs neither checks again nor restarts the interval.
        if (_pollingTimer->isActive())
            return;
        // Checks at once rather than waiting a full interval for the first answer.
        checkVersion();
        _pollingTimer->start();
    } else {
        _pollingTimer->stop();
    }
}

void UpdateObject::checkVersion()
{
    // One request at a time: a tick or call made while a check is outstanding is dropped, not
    // queued, until onCheckAnswer() clears the flag.
    if (_isRunningCheck) {
        qInfo() << "UpdateObject::checkVersion is repeat";
        return;
    }
    _isRunningCheck = true;
    qRequest::checkLauncherPkgUpdate(this, [this](int code, const QByteArray &body) { onCheckAnswer(code, body); });
}

void UpdateObject::onCheckAnswer(int code, const QByteArray &body)
{
    _isRunningCheck = false;
    qDebug() << "_isRunningCheck:" << _isFirstCheck;
    // The first answer counts even when polling was switched off meanwhile;
    // a late polling answer does not.
    if (!_isFirstCheck && !_pollingOpen)
        return;
    // Once the forced-update dialog is open, later answers change nothing, so the URL and MD5
    // being installed stay fixed.
    if (_updateDialogShown) {
        qInfo() << "UpdateObject::checkVersion UpdateDialog already shown";
        return;
    }

    const qRequest::ResponseResult result = qRequest::ResponseResult::parse(code, body);
    if (result.ok) {
        const QJsonObject data = result.data.toObject();
        const bool forceUpdate = data.value(QStringLiteral("force_update")).toBool(false);
        const QString minVersion = data.value(QStringLiteral("min_version")).toString();
        const QJsonObject extra = data.value(QStringLiteral("extra")).toObject();
        // An answer without "extra" leaves both empty: the empty URL then fails in
        // beginToDownload(), and the empty MD5 fails in beginToVerify().
        _downloadUrl = extra.value(QStringLiteral("url")).toString();
        _packageMd5 = extra.value(QStringLiteral("file_md5")).toString();
        setUpdateContent(data.value(QStringLiteral("update_content")).toString());
        // The target version is min_version only for a forced update, otherwise the running
        // version; every later report of this update reuses this object.
        _reportData = QJsonObject{{"cloudappversion", shortVersion()},
                                  {"cloudapptargetversion", forceUpdate ? minVersion : shortVersion()}};
        QJsonObject params = _reportData;
        params.insert(QStringLiteral("needupdate"), forceUpdate ? 0 : 1);
        // Answers that do not force an update are reported only on the first check, so polling
        // does not report every ten minutes.
        if (_isFirstCheck || forceUpdate)
            report(QStringLiteral("cloudCheckForceUpdate"), QStringLiteral("success"), params, QString());
        if (forceUpdate) {
            _updateDialogShown = true;
            if (_pollingTimer) {
                qInfo() << "new version has been detected, polling stopped.";
                // Polling stops for good here, and _updateDialogShown turns away any answer still
                // in flight.
                _pollingTimer->stop();
            }
            QMLCppUtils::instance()->setModalDialogSource(QString::fromLatin1(kUpdateDialog));
        }
    } else {
        if (_isFirstCheck)
            report(QStringLiteral("cloudCheckForceUpdate"), QStringLiteral("fail"),
                   QJsonObject{{"cloudappversion", shortVersion()}}, result.errorText());
        // A failed check, a polling one included, shows its error as a two-second toast.
        QMLCppUtils::instance()->showToast(result.errorText(), 2000);
    }
    // Each first answer reaches this line, because both early returns above need an earlier answer
    // to have been handled.
    _isFirstCheck = false;
}

void UpdateObject::beginToUpdate()
{
    // Resets the progress fields before the progress view opens, so it does not show the 100% that
    // beginToRetryMsg() left.
    report(QStringLiteral("startCloudForceUpdate"), QString(), _reportData, QString());
    setProgressValue(0);
    setSpeedText(QString());
    setProgressText(QStringLiteral("0%"));
    setDownloadBytesText(QString());
    // Replacing the modal source swaps the update dialog for the progress view.
    QMLCppUtils::instance()->setModalDialogSource(QString::fromLatin1(kStartUpdate));
    beginToDownload(_downloadUrl);
}

void UpdateObject::beginToDownload(QString url)
{
    const QString name = packageFileName(url);
    setUpdateStep(UpdateStep::Type::Downloading);
    if (name.isEmpty()) {
        // A name that is no plain file name could reach outside the cache.
        const QString error = QStringLiteral("invalid package file name in url: \"%1\"").arg(url);
        qWarning() << "UpdateObject::beginToDownload" << error;
        // Deferred to the event loop, so downloadFailed() runs after this call has returned, as it
        // does for a download that really failed.
        QTimer::singleShot(0, this, [this, error] { downloadFailed(error); });
        return;
    }
    const QString target = _downloadCacheDir + QLatin1Char('/') + name;
    // Removes a file of the same name left by an earlier attempt before the new download writes
    // it.
    QFile::remove(target);
    QDir().mkpath(_downloadCacheDir);
    qRequest::download(
        url, target, this,
        [this](int code, const QString &, const QString &result) { onDownloadFinished(code, result); },
        [this](const QString &, qint64 received, qint64 total) { onDownloadProgress(received, total); },
        [this](const QString &, qint64 bytesPerSecond) { setSpeedText(qCommon::rateText(bytesPerSecond)); });
}

void UpdateObject::onDownloadProgress(qint64 received, qint64 total)
{
    // An unknown total of 0 leaves the progress as it is instead of dividing by zero.
    if (total == 0)
        return;
    // E.g. 1 of 3 bytes gives ratio 0.3333 after rounding to four places and the text "33%".
    const float ratio = float(received) / float(total);
    setProgressValue(QString::number(ratio, 'f', 4).toDouble());
    setProgressText(QString::number(float(received) * 100 / float(total), 'f', 0) + QLatin1Char('%'));
    setDownloadBytesText(QStringLiteral("%1 / %2").arg(qCommon::bytesText(received, 0), qCommon::bytesText(total, 0)));
}

void UpdateObject::onDownloadFinished(int code, const QString &result)
{
    // 9997 is reported as "user cancel"; the view is left in the step it shows.
    if (code == 9997) {
        report(QStringLiteral("endCloudPatchUpdate"), QStringLiteral("fail"), _reportData,
               QStringLiteral("user cancel"));
        return;
    }
    // With 200 the result is taken as the saved file's path; with any other code it is the error
    // text.
    if (code == 200) {
        beginToVerify(result);
        return;
    }
    downloadFailed(result);
}

void UpdateObject::downloadFailed(const QString &error)
{
    report(QStringLiteral("endCloudPatchUpdate"), QStringLiteral("fail"), _reportData, error);
    beginToRetryMsg(uiText("Launcher Download Failed"));
}

void UpdateObject::beginToVerify(QString file)
{
    qInfo() << "beginToVerify." << file;
    setUpdateStep(UpdateStep::Type::Verifying);
    // The digest is computed on a pool thread so a large package does not block the UI; the
    // finished handler runs on this object's thread and deletes the watcher.
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, file] {
        watcher->deleteLater();
        const QString md5 = watcher->result();
        // An unreadable file and a missing digest must not pass as a match.
        if (!md5.isEmpty() && md5 == _packageMd5) {
            beginToUnzip(file);
            return;
        }
        report(QStringLiteral("endCloudPatchUpdate"), QStringLiteral("fail"), _reportData, QStringLiteral("md5 error"));
        qWarning() << "version zip md5 error.";
        QFile::remove(file);
        beginToRetryMsg(uiText("Launcher Verify Failed"));
    });
    watcher->setFuture(QtConcurrent::run(qCommon::fileMd5, file));
}

void UpdateObject::beginToUnzip(QString file)
{
    qInfo() << "beginToUnzip.";
    setCheckResourcesStatusText(uiText("Software Update"));
    setProgressText(QStringLiteral("0%"));
    setProgressValue(0);
    // Unpacks beside the package, into the cache directory the update helper moves files from.
    const QString destination = QFileInfo(file).absolutePath();
    qCommon::unCompressed(
        file, destination, this,
        [this, file](int exitCode, QProcess::ExitStatus status) { onUnzipFinished(file, exitCode, status); },
        [this](int percent) { onUnzipProgress(percent); });
}

void UpdateObject::onUnzipProgress(int percent)
{
    if (percent < 0 || percent > 100)
        return;
    // Extraction fills the bar only to 95%, and beginToFinal() sets 100%; 50% unpacked shows
    // "47.5%" and value 0.475.
    const double value = percent * 0.95;
    setProgressValue(value / 100);
    setProgressText(QString::number(value) + QLatin1Char('%'));
    qInfo() << "UpdateObject uncompressed progress" << percent;
}

void UpdateObject::onUnzipFinished(const QString &file, int exitCode, int status)
{
    // The package is deleted whatever the outcome, so a retry downloads it again.
    QFile::remove(file);
    if (exitCode == 0 && status == QProcess::NormalExit) {
        report(QStringLiteral("endCloudPatchUpdate"), QStringLiteral("success"), _reportData, QString());
        qInfo() << "UpdateObject uncompressed success.";
        beginToFinal(true, uiText("Version Update Successful"));
        return;
    }
    report(QStringLiteral("endCloudPatchUpdate"), QStringLiteral("fail"), _reportData, QStringLiteral("unzip error"));
    beginToRetryMsg(uiText("Launcher Verify Failed"));
    qInfo() << "UpdateObject uncompressed failed. Retry..." << exitCode << QProcess::ExitStatus(status);
}

void UpdateObject::beginToFinal(bool success, QString msg)
{
    qInfo() << "beginToFinal." << success << msg;
    if (success) {
        setProgressValue(1);
        setProgressText(QStringLiteral("100%"));
    }
    // Tells onPreExit() that the helper still has to run if the launcher closes on this view.
    _restartPending = true;
    setContentMsgText(msg);
    setUpdateStep(UpdateStep::Type::Finish);
}

void UpdateObject::beginToRetryMsg(QString msg)
{
    // The bar is filled on failure as well; beginToUpdate() resets it when an update starts.
    setProgressValue(1);
    setProgressText(QStringLiteral("100%"));
    setContentMsgText(msg);
    setUpdateStep(UpdateStep::Type::Retry);
}

void UpdateObject::beginToRestart(bool enableRestart)
{
    // Cleared first, so an onPreExit() that follows the quit below does not start the helper a
    // second time.
    _restartPending = false;
    const QString program = QDir::toNativeSeparators(_installDir + QLatin1Char('/') +
                                                     QString::fromStdString(platform::programName("update.exe")));
    qInfo() << "restart app...:" << program;
    qInfo() << "restart:" << enableRestart;
    // The helper does nothing without --update, and with --restart it starts the launcher again
    // after the swap.
    std::vector<std::string> arguments{"--update"};
    if (enableRestart)
        arguments.push_back("--restart");
    platform::process::startDetached(program.toStdString(), arguments);
    // Quits right after the start, because the helper waits for the launcher's processes to end
    // and then kills those still running before it swaps files.
    emit QMLCppUtils::instance()->sigQuit();
}

void UpdateObject::onPreExit()
{
    qInfo() << "UpdateObject::onPreExit UpdateStep:" << _updateStep;
    // Only a finished update that was not yet handed over starts the helper here, and without a
    // restart.
    if (_updateStep == UpdateStep::Type::Finish && _restartPending)
        beginToRestart(false);
}
