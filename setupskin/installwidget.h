#pragma once

#include "qwidget/popupwidget.h"
#include "qwidget/promptwidget.h"
#include "setuppageinterface.h"

#include <QPointer>

#include <cstdint>
#include <functional>

class AgreementsTextBrowser;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;
class PushButton;

// The install window: home page (agreement, install path, space check,
// "Install Now"), installing page (progress from the script) and success page
// ("Run Now"). The script copies; the window decides when to start, shows its
// progress and tells it when the user cancels or finishes.
class InstallWidget : public qWidget::PopupWidget, public SetupPageInterface
{
    Q_OBJECT
public:
    enum Page { HomePage = 0, InstallingPage = 1, SuccessPage = 2 };

    explicit InstallWidget(const QString &appUniqueName, QWidget *parent = nullptr);

    void setInstanceMutexName(const QString &name) override { _instanceMutexName = name; }
    void setProductFolderName(const QString &name) override { _productFolderName = name; }
    void setLauncherExeName(const QString &name) override;
    void setRequiredSpace(int kilobytes) override;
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

    // Checks the volume holding the install path against the required space,
    // updates the space labels and the tip; false when the space does not
    // suffice or cannot be read.
    bool isDiskSpaceEnough();
    // "1.50G": divided by 1024 while above 1024 and a larger unit exists.
    static QString formatDiskSize(std::uint64_t bytes);
    // `dir` with the product folder appended unless it already ends with it.
    static QString withProductFolder(const QString &dir, const QString &productFolder);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct Prompt
    {
        QString message; // rich text
        QString confirmText;
        QString cancelText;
        qWidget::PromptWidget::Telemetry names;
        bool hasNames = true;
        bool reversed = false;
    };

    QWidget *buildTopBar();
    QWidget *buildHomePage();
    QWidget *buildPathArea(QWidget *parent);
    QWidget *buildInstallingPage();
    QWidget *buildSuccessPage();
    void recordFirstOpen();

    // Shows a prompt without blocking the window's loop; `done` gets whether
    // it was accepted.
    void ask(const Prompt &prompt, std::function<void(bool)> done);
    bool promptOpen() const;
    void showSpacePrompt(const QString &model, const QString &page, const QString &messageKey);
    void reportPageClick(const QString &element, bool emptyOnHome);
    void reportLink(const QString &url, const QString &html);

    void agreementLinkClicked(const QUrl &url);
    void agreementToggled(bool checked);
    void setCustomExpanded(bool expanded, bool byUser);
    void chooseDirectory();

    void installNowClicked();
    void checkRunningLauncher();
    void endLauncherThenStart();
    void startIfSpaceSuffices();
    void runNow();
    void contactSupport();
    void closeClicked();
    void quitWizard();

    bool _autoStartOnFinish = false;
    int _requiredSpace = 0;
    QString _supportUrl;
    QString _productFolderName;
    QString _instanceMutexName;
    QString _launcherExeName = QStringLiteral("launcher.exe");
    QString _appUniqueName;

    bool _quitting = false;
    bool _busy = false; // a start is being prepared (prompts, ending the launcher)
    QString _agreementHtml;

    QStackedWidget *_pages = nullptr;
    QVBoxLayout *_homeLayout = nullptr;
    QWidget *_pathArea = nullptr;
    QLineEdit *_pathEdit = nullptr;
    PushButton *_selectPathBtn = nullptr;
    QLabel *_spaceTips = nullptr;
    QLabel *_requiredValue = nullptr;
    QLabel *_availableValue = nullptr;
    PushButton *_customBtn = nullptr;
    QLabel *_customIcon = nullptr;
    QCheckBox *_agreementBox = nullptr;
    AgreementsTextBrowser *_agreementText = nullptr;
    PushButton *_startBtn = nullptr;
    QProgressBar *_progress = nullptr;
    QPointer<qWidget::PromptWidget> _prompt;
    QPointer<qWidget::PromptWidget> _cancelPrompt;
};
