#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>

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

// Exit code reported by unCompressed for an archive that is refused before
// anything is written: an entry that is a link, or whose path is absolute or
// climbs out of the output folder.
inline constexpr int kUnsafeArchiveExitCode = -2;

// Unpacks `archive` into `outDir` with the 7-Zip console program and returns
// at once. onProgress gets the archiver's percentage, onFinished exactly once
// its exit code and status (-1 when the archiver cannot run or crashes,
// kUnsafeArchiveExitCode for a refused archive), both on the thread of
// `context` and never after it is gone. Without a context nothing is reported.
void unCompressed(const QString &archive, const QString &outDir, QObject *context,
                  std::function<void(int exitCode, QProcess::ExitStatus status)> onFinished,
                  std::function<void(int percent)> onProgress);

// The percentage at the start of one trimmed chunk of the archiver's standard
// output: true with `percent` when a "%" is among its first four characters
// (0 when what stands before it is not a number), false otherwise. A chunk
// that starts otherwise is read from after its last backspace, where the
// archiver writes its latest progress over the previous one.
bool extractProgress(const QString &text, int *percent);

// MD5 of the file's contents as 32 lower-case hex digits; "" when the file
// cannot be opened. Reads in chunks; safe on any thread.
QString fileMd5(const QString &path);

// "2.00KB/s": the rate in B/s, KB/s or MB/s with two decimals.
QString rateText(qint64 bytesPerSecond);
// "1.50M": the size from unit `startUnit` on (Byte, KB, M, G, T) with two decimals.
QString bytesText(qint64 bytes, int startUnit);

} // namespace qCommon

// The per-user data directory: the parent of the application-local data
// location joined with appUniqueName. Created when missing; absolute.
QString dataDirPath();
