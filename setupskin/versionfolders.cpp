#include "versionfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// True when `path` is a real directory inside (or equal to) `root`, with no
// linked folder on the way: the canonical path is the path itself.
bool isRealFolderWithin(const QString &path, const QString &root)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return false;
    const QString canonicalPath = info.canonicalFilePath();
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    return !canonicalPath.isEmpty() && !canonicalRoot.isEmpty() &&
           (canonicalPath == canonicalRoot || canonicalPath.startsWith(canonicalRoot + QLatin1Char('/')));
}

} // namespace

QStringList VersionFolders::collect(const QString &installDir)
{
    QStringList folders;
    if (installDir.isEmpty())
        return folders;
    static const QRegularExpression version(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"));
    const QFileInfoList entries =
        QDir(installDir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (version.match(entry.fileName()).hasMatch())
            folders << entry.absoluteFilePath();
    }
    return folders;
}

QString VersionFolders::relativeName(const QString &name)
{
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A drive ("C:...") or a root makes it absolute.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || (path.size() > 1 && path.at(1) == QLatin1Char(':')))
        return QString();
    const QString clean = QDir::cleanPath(path);
    if (clean == QLatin1String(".") || clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))
        return QString();
    return clean;
}

int VersionFolders::removeFile(const QStringList &folders, const QString &name)
{
    const QString relative = relativeName(name);
    if (relative.isEmpty())
        return 0;
    int removed = 0;
    for (const QString &folder : folders) {
        const QString path = folder + QLatin1Char('/') + relative;
        const QFileInfo info(path);
        // The folder holding the file must be the version folder or a real
        // folder inside it: a linked folder on the way could lead anywhere.
        if (!isRealFolderWithin(info.path(), folder))
            continue;
        if (info.isSymLink()) {
            // The link itself, unless it stands for a folder (folders stay).
            if (!info.isDir() && QFile::remove(path))
                ++removed;
        } else if (info.exists() && !info.isDir() && QFile::remove(path)) {
            ++removed;
        }
    }
    return removed;
}

void VersionFolders::removeAll(const QStringList &folders)
{
    for (const QString &folder : folders) {
        const QFileInfo info(folder);
        if (info.isSymLink() || !info.isDir())
            continue;
        // Recursion descends into real folders only and removes links as
        // files, so nothing outside the folder is touched.
        QDir(folder).removeRecursively();
    }
}
