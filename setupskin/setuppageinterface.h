#pragma once

#include <QString>

// What the setup script reaches through the exports: implemented by the
// install and the uninstall window. Operations a window does not need do
// nothing and answer false.
//
// Calls come from the script's threads. The operations that change a shown
// window (progress, finished, error box) must queue themselves to the
// window's thread and return at once; the others act directly. File removal
// must not touch widgets: the script may call it after the window closed.
class SetupPageInterface
{
public:
    virtual ~SetupPageInterface() = default;

    virtual void setInstanceMutexName(const QString &name) { Q_UNUSED(name); }
    virtual void setProductFolderName(const QString &name) { Q_UNUSED(name); }
    virtual void setLauncherExeName(const QString &name) { Q_UNUSED(name); }
    virtual void setRequiredSpace(int kilobytes) { Q_UNUSED(kilobytes); }
    virtual void setInstallDirectory(const QString &directory) { Q_UNUSED(directory); }
    virtual QString installDirectory() const { return QString(); }
    virtual void setInstallProgress(int percent) { Q_UNUSED(percent); }
    virtual void setSupportUrl(const QString &url) { Q_UNUSED(url); }
    virtual bool isCreateDesktopShortcutEnabled() const { return false; }
    virtual bool isAutoStartupOnBootEnabled() const { return false; }
    virtual bool isAutoStartupOnFinished() const { return false; }
    virtual void extractFilesFinished() {}
    virtual void removeFile(const QString &name) { Q_UNUSED(name); }
    virtual void removeFolders() {}
    virtual void setUninstallProgress(int percent) { Q_UNUSED(percent); }
    virtual void uninstallFinished() {}
    virtual void installErrorBox() {}
    virtual void setKeptText(const QString &text) { Q_UNUSED(text); }
};
