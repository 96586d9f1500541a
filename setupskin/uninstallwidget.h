#pragma once

#include "qwidget/popupwidget.h"
#include "setuppageinterface.h"

#include <QList>
#include <QMutex>
#include <QStringList>

class QLabel;
class QMovie;
class QProgressBar;
class QStackedWidget;
class PushButton;

// The uninstall window: home page, uninstalling page (progress from the
// script) and finished page, plus the removal helpers the script calls on the
// launcher's version folders.
class UninstallWidget : public qWidget::PopupWidget, public SetupPageInterface
{
    Q_OBJECT
public:
    enum Page { HomePage = 0, UninstallingPage = 1, FinishedPage = 2 };

    explicit UninstallWidget(QWidget *parent = nullptr);

    void setInstallDirectory(const QString &directory) override;
    QString installDirectory() const override;
    void setKeptText(const QString &text) override { _keptText = text; }
    void setUninstallProgress(int percent) override;
    void uninstallFinished() override;
    // Called on the script's thread, also after the window closed.
    void removeFile(const QString &name) override;
    void removeFolders() override;

    QStringList versionFolders() const;
    int currentPage() const;

public slots:
    void stopGif();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *buildTopBar();
    QWidget *buildHomePage();
    QWidget *buildUninstallingPage();
    QWidget *buildFinishedPage();
    void addAnimation(QWidget *page, const QString &file, const QRect &geometry);
    void pageChanged(int index);
    void startUninstall();
    void closeClicked();
    void finish(const char *event);

    QString _keptText;
    QString _installDirectory;
    QStringList _versionFolders;
    // The folder list is read on the script's thread.
    mutable QMutex _foldersGuard;

    bool _quitting = false;
    bool _busy = false;
    QStackedWidget *_pages = nullptr;
    QWidget *_topBar = nullptr;
    PushButton *_closeBtn = nullptr;
    PushButton *_uninstallBtn = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_percent = nullptr;
    QList<QMovie *> _movies;
};
