#pragma once

#include "update-step.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

// Keeps the launcher up to date: asks the service every ten minutes whether a
// newer package is due, shows the forced-update dialog, downloads the package
// into "downloadCache" beside the program, checks its MD5, unpacks it there
// and hands over to the update helper. Published to the overlay's QML as
// `updateObject`; its properties drive the update views.
class UpdateObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentVersion READ currentVersion WRITE setCurrentVersion NOTIFY currentVersionChanged)
    Q_PROPERTY(UpdateStep::Type updateStep READ updateStep WRITE setUpdateStep NOTIFY updateStepChanged)
    Q_PROPERTY(double progressValue READ progressValue WRITE setProgressValue NOTIFY progressValueChanged)
    Q_PROPERTY(QString speedText READ speedText WRITE setSpeedText NOTIFY speedTextChanged)
    Q_PROPERTY(QString progressText READ progressText WRITE setProgressText NOTIFY progressTextChanged)
    Q_PROPERTY(
        QString downloadBytesText READ downloadBytesText WRITE setDownloadBytesText NOTIFY downloadBytesTextChanged)
    Q_PROPERTY(QString contentMsgText READ contentMsgText WRITE setContentMsgText NOTIFY contentMsgTextChanged)
    Q_PROPERTY(QString updateContent READ updateContent WRITE setUpdateContent NOTIFY updateContentChanged)
    Q_PROPERTY(QString checkResourcesStatusText READ checkResourcesStatusText WRITE setCheckResourcesStatusText NOTIFY
                   checkResourcesStatusTextChanged)

public:
    static constexpr int kPollingIntervalMs = 600000;

    explicit UpdateObject(QObject *parent = nullptr);

    QString currentVersion() const { return _currentVersion; }
    void setCurrentVersion(const QString &value);
    UpdateStep::Type updateStep() const { return _updateStep; }
    void setUpdateStep(UpdateStep::Type value);
    double progressValue() const { return _progressValue; }
    void setProgressValue(double value);
    QString speedText() const { return _speedText; }
    void setSpeedText(const QString &value);
    QString progressText() const { return _progressText; }
    void setProgressText(const QString &value);
    QString downloadBytesText() const { return _downloadBytesText; }
    void setDownloadBytesText(const QString &value);
    QString contentMsgText() const { return _contentMsgText; }
    void setContentMsgText(const QString &value);
    QString updateContent() const { return _updateContent; }
    void setUpdateContent(const QString &value);
    QString checkResourcesStatusText() const { return _checkResourcesStatusText; }
    void setCheckResourcesStatusText(const QString &value);

    // The installation the package is for: "downloadCache" and the update
    // helper are looked for there. The application directory unless set.
    void setInstallDir(const QString &dir);
    QString downloadCacheDir() const { return _downloadCacheDir; }
    // The polling timer, for whoever needs to see or speed up its ticks.
    QTimer *pollingTimer() const { return _pollingTimer; }

    // The file name a package URL is stored under: the last segment of its
    // path, fully decoded. Empty when that is no plain file name (empty, "."
    // or "..", or holding a separator, a drive colon or a control character),
    // so that no answer can make the download write outside the cache.
    static QString packageFileName(const QString &url);

signals:
    void currentVersionChanged();
    void updateStepChanged();
    void progressValueChanged();
    void speedTextChanged();
    void progressTextChanged();
    void downloadBytesTextChanged();
    void contentMsgTextChanged();
    void updateContentChanged();
    void checkResourcesStatusTextChanged();

public slots:
    void checkVersion();
    void pollingCheck(bool open);
    void onPreExit();

protected slots:
    void beginToUpdate();
    void beginToDownload(QString url);
    void beginToVerify(QString file);
    void beginToUnzip(QString file);
    void beginToFinal(bool success, QString msg);
    void beginToRetryMsg(QString msg);
    void beginToRestart(bool enableRestart = true);

private slots:
    // The callbacks of the download and the extraction.
    void onDownloadProgress(qint64 received, qint64 total);
    void onUnzipProgress(int percent);

private:
    void onCheckAnswer(int code, const QByteArray &body);
    void onDownloadFinished(int code, const QString &result);
    void onUnzipFinished(const QString &file, int exitCode, int status);
    void downloadFailed(const QString &error);

    QString _currentVersion;
    UpdateStep::Type _updateStep = UpdateStep::Type::Downloading;
    double _progressValue = 0;
    QString _speedText;
    QString _progressText;
    QString _downloadBytesText;
    QString _contentMsgText;
    QString _updateContent;
    QString _checkResourcesStatusText;

    QString _installDir;
    QString _downloadCacheDir;
    QString _downloadUrl;
    QString _packageMd5;
    QJsonObject _reportData;
    bool _pollingOpen = false;
    bool _isFirstCheck = true;
    bool _isRunningCheck = false;
    bool _updateDialogShown = false;
    bool _restartPending = false;
    QPointer<QTimer> _pollingTimer;
};
