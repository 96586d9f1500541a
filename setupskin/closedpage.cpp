#include "closedpage.h"

ClosedPage::ClosedPage(SetupPageInterface *window)
    : _window(window)
    , _installDirectory(window->installDirectory())
    , _desktopShortcut(window->isCreateDesktopShortcutEnabled())
    , _autoStartOnBoot(window->isAutoStartupOnBootEnabled())
    , _autoStartOnFinish(window->isAutoStartupOnFinished())
{
}
