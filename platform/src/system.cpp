#include "platform/system.h"

namespace platform {

std::string programName(const std::string &windowsName)
{
    static const std::string suffix = ".exe";
    if (windowsName.size() >= suffix.size()
        && windowsName.compare(windowsName.size() - suffix.size(), suffix.size(), suffix) == 0)
        return windowsName.substr(0, windowsName.size() - suffix.size());
    return windowsName;
}

} // namespace platform
