#pragma once

#include <QString>

// The plain-text file "update.log" in which every update run, and every
// recovery of an unfinished one, leaves one line for support:
//   <local time, ISO 8601> <program>[<pid>] <outcome>[: <detail>]
class UpdateOutcomeLog
{
public:
    // The environment variable through which the launcher hands its log
    // folder down to the helper.
    static const char *folderVariable() { return "VIREOZKIT_LOG_DIR"; }

    // The helper's folder: the launcher's log folder when it was handed down
    // (an absolute path), else the installation directory.
    static QString folderFor(const QString &installDir);
    static QString filePath(const QString &folder);

    // Appends the line (line breaks in `detail` become blanks). False when
    // the file cannot be written.
    static bool append(const QString &folder, const QString &program, const QString &outcome, QString detail);
};
