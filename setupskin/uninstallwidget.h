#pragma once

#include "qwidget/popupwidget.h"
#include "setuppageinterface.h"

#include <QStringList>

class QLabel;
class QProgressBar;
class QStackedWidget;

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
    QString installDirectory() const override { return _installDirectory; }
    void setKeptText(const QString &text) override { _keptText = text; }
    void setUninstallProgress(int percent) override;
    void uninstallFinished() override;
    void removeFile(const QString &name) override;
    void removeFolders() override;

    QStringList versionFolders() const { return _versionFolders; }
    int currentPage() const;

private:
    QWidget *buildTopBar();
    QWidget *buildPage(const QString &textKey, const QString &buttonKey, const QString &buttonName);
    void startUninstall();
    void finish(const QString &event);

    QString _keptText;
    QString _installDirectory;
    QStringList _versionFolders;

    QStackedWidget *_pages = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_percent = nullptr;
};
