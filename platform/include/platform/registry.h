#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Emulation of the machine-wide (64-bit view) registry. A key path such as
// "HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall\VireoZkit"
// is a directory below the root, a value a file holding its UTF-8 text.
// Writes replace the file atomically, so concurrent writers never leave a torn
// value. Unreadable or missing values read as empty.
//
// The root is $VIREOZKIT_REGISTRY_ROOT; else, for root on its own,
// /var/lib/vireozkit/registry, and for a user (also when root works on a
// user's behalf through pkexec or sudo) "vireozkit/registry" in that user's
// data home (${XDG_DATA_HOME:-~/.local/share}).
namespace registry {

std::string rootPath();

std::string readString(const std::string &keyPath, const std::string &valueName);
// Missing, empty or non-numeric values read as `fallback`.
std::int64_t readInt(const std::string &keyPath, const std::string &valueName, std::int64_t fallback = 0);

// Return false when the value cannot be written (the failure is not fatal for
// any caller; most ignore it as the Windows code ignored failed writes).
bool writeString(const std::string &keyPath, const std::string &valueName, const std::string &value);
bool writeInt(const std::string &keyPath, const std::string &valueName, std::int64_t value);

bool contains(const std::string &keyPath, const std::string &valueName);
bool remove(const std::string &keyPath, const std::string &valueName);

} // namespace registry
} // namespace platform
