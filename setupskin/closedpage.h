#pragma once

#include "setuppageinterface.h"

// Stands in for a window whose event loop has ended: it keeps the window's
// answers (install directory, the three yes/no questions) so the script can
// still ask for them, and passes file removal on to the window, which does it
// without touching any widget. Everything else does nothing.
class ClosedPage : public SetupPageInterface
{
public:
    explicit ClosedPage(SetupPageInterface *window);

    void setInstallDirectory(const QString &directory) override { _installDirectory = directory; }
    QString installDirectory() const override { return _installDirectory; }
    bool isCreateDesktopShortcutEnabled() const override { return _desktopShortcut; }
    bool isAutoStartupOnBootEnabled() const override { return _autoStartOnBoot; }
    bool isAutoStartupOnFinished() const override { return _autoStartOnFinish; }
    void removeFile(const QString &name) override { _window->removeFile(name); }
    void removeFolders() override { _window->removeFolders(); }

private:
    SetupPageInterface *_window;
    QString _installDirectory;
    bool _desktopShortcut;
    bool _autoStartOnBoot;
    bool _autoStartOnFinish;
};
