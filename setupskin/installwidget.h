#pragma once

#include "qwidget/popupwidget.h"
#include "setuppageinterface.h"

class QLineEdit;
class QProgressBar;
class QStackedWidget;
class PushButton;

// The install window: home page, installing page (progress from the script)
// and success page. The script copies; the window starts it, shows its
// progress and tells it when the user cancels or finishes.
class InstallWidget : public qWidget::PopupWidget, public SetupPageInterface
{
    Q_OBJECT
public:
    enum Page { HomePage = 0, InstallingPage = 1, SuccessPage = 2 };

    explicit InstallWidget(const QString &appUniqueName, QWidget *parent = nullptr);

    void setInstanceMutexName(const QString &name) override { _instanceMutexName = name; }
    void setProductFolderName(const QString &name) override { _productFolderName = name; }
    void setLauncherExeName(const QString &name) override { _launcherExeName = name; }
    void setRequiredSpace(int kilobytes) override { _requiredSpace = kilobytes; }
    void setInstallDirectory(const QString &directory) override;
    QString installDirectory() const override;
    void setInstallProgress(int percent) override;
    void setSupportUrl(const QString &url) override { _supportUrl = url; }
    bool isCreateDesktopShortcutEnabled() const override { return true; }
    bool isAutoStartupOnBootEnabled() const override { return false; }
    bool isAutoStartupOnFinished() const override { return _autoStartOnFinish; }
    void extractFilesFinished() override;
    void installErrorBox() override;

    int currentPage() const;

private:
    QWidget *buildTopBar();
    QWidget *buildHomePage();
    QWidget *buildInstallingPage();
    QWidget *buildSuccessPage();
    void startInstall();
    void runNow();
    void closeClicked();
    void quitWizard();

    bool _autoStartOnFinish = false;
    int _requiredSpace = 0;
    QString _supportUrl;
    QString _productFolderName;
    QString _instanceMutexName;
    QString _launcherExeName = QStringLiteral("launcher.exe");
    QString _appUniqueName;

    QStackedWidget *_pages = nullptr;
    QLineEdit *_pathEdit = nullptr;
    QProgressBar *_progress = nullptr;
};
