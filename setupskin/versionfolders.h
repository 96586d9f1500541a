#pragma once

#include <QString>
#include <QStringList>

// The launcher's version folders in an installation ("1.0.3", "1.0.10", ...)
// and the uninstaller's removal helpers on them. Nothing outside the
// installation is ever deleted: names that lead out of a version folder are
// refused, and symbolic links are removed as links, never followed.
class VersionFolders
{
public:
    // Every real (not linked) direct subdirectory of `installDir` whose name
    // is three dot-separated numbers, by absolute path; empty when the
    // directory does not exist.
    static QStringList collect(const QString &installDir);

    // Removes the file `name` (relative; "/" or "\" separate folders) from
    // each folder. Directories stay; a link is removed itself. Returns how
    // many files went.
    static int removeFile(const QStringList &folders, const QString &name);

    // Removes each folder with everything in it, links inside removed as
    // links. A folder that became a link since it was collected is left alone.
    static void removeAll(const QStringList &folders);

    // `name` as a path inside a folder, or empty when it is absolute, empty
    // or would climb out of the folder.
    static QString relativeName(const QString &name);
};
