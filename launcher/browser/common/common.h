#pragma once

#include <QString>

// Launcher-wide constants and small helpers shared by start-up, configuration
// and the browser shell.
namespace qCommon {

// Version sent to the service and to telemetry.
inline constexpr const char kLauncherVersion[] = "1.0.3";
// Version shown to the user and carried in the user agent.
inline constexpr const char kLauncherFullVersion[] = "1.0.3.338";

// Registry key shared with the installer ("UUID", "DOID").
inline constexpr const char kVireoUninstallKey[] =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VireoZkit";

} // namespace qCommon

// The per-user data directory: the parent of the application-local data
// location joined with appUniqueName. Created when missing; absolute.
QString dataDirPath();
