#pragma once

#include <QString>
#include <QtGlobal>

// The launcher's enciphered per-run log.

// Sets up the spdlog default logger with the enciphering file sink and routes
// Qt's messages into it. When the file cannot be opened, the cause is reported
// and Qt's messages stay on the console.
void initLogger();
// The key of this run (built once, kept in memory only).
QString logKey();
// Routes one Qt message into the default logger.
void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
// Returns once every record logged so far is in the log file.
void drainLog();
// The same for a fatal-signal handler: async-signal-safe, waits a bounded
// time for the sink's writer thread.
void drainLogAfterCrash() noexcept;
// The file the enciphering sink of the default logger writes; empty when none.
QString currentLogFilePath();
// Directory of the log files (created when missing).
QString logDirPath();
// This run's log file: "log-<yyyyMMdd>-<HHmmss>-<pid>.log" in logDirPath().
QString logFilePath();
