#include "packageswap.h"

#include <platform/files.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// The category names the function that writes the line; Qt's default output
// puts it in front of every message.
Q_LOGGING_CATEGORY(lcReplace, "replaceLauncherFiles")

const QLatin1String kNeverInstalled("exresource.rcc");

bool exists(const QString &path)
{
    return platform::files::exists(path.toStdString());
}

bool isRealDirectory(const QString &path)
{
    struct stat st;
    return ::lstat(path.toStdString().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool renameNoReplace(const QString &from, const QString &to, QString *error)
{
    if (platform::files::renameNoReplace(from.toStdString(), to.toStdString()))
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

QString parentDir(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// Every file of the cache tree, hidden ones left out, in a fixed order
// (names ignoring case first), so a run is the same on every file system.
QStringList cachedFiles(const QString &sourceRoot)
{
    QStringList files;
    QDirIterator it(sourceRoot, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return files;
}

const char *phaseName(SwapJournal::Phase phase)
{
    switch (phase) {
    case SwapJournal::Phase::Swapping:
        return "swapping";
    case SwapJournal::Phase::RollingBack:
        return "rolling back";
    case SwapJournal::Phase::Installed:
        return "installed";
    case SwapJournal::Phase::RolledBack:
        return "rolled back";
    }
    return "unknown";
}

} // namespace

PackageSwap::PackageSwap(const QString &installDir)
    : _installDir(QDir::cleanPath(QDir(installDir).absolutePath()))
    , _cacheDir(_installDir + QLatin1String("/downloadCache"))
{
}

QString PackageSwap::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Installed:
        return QStringLiteral("installed");
    case Outcome::RolledBack:
        return QStringLiteral("rolled back");
    case Outcome::Unfinished:
        return QStringLiteral("unfinished");
    case Outcome::NothingPending:
        return QStringLiteral("nothing pending");
    }
    return QString();
}

QString PackageSwap::installed(const QString &relative) const
{
    return _installDir + QLatin1Char('/') + relative;
}

QString PackageSwap::cached(const QString &relative) const
{
    return _cacheDir + QLatin1Char('/') + relative;
}

QString PackageSwap::backup(const QString &path)
{
    return path + QLatin1String(".bak");
}

// Every step of the swap is one rename, so the state of a file follows from
// what stands where: the cache holds the new file until it is moved in, and
// the installed file is missing only while it sits in its backup. The backup
// itself is never looked at to decide, since a stale one may stand there.
PackageSwap::FileState PackageSwap::stateOf(const SwapJournal::Entry &entry) const
{
    if (!exists(cached(entry.path)))
        return FileState::Moved;
    if (entry.hasBackup && !exists(installed(entry.path)))
        return FileState::BackedUp;
    return FileState::Untouched;
}

bool PackageSwap::moveIn(const SwapJournal::Entry &entry, bool fresh)
{
    const QString source = cached(entry.path);
    const QString destination = installed(entry.path);
    // A swap that starts now has moved nothing yet; only one that resumes
    // needs to look where each file stands.
    FileState state = fresh ? FileState::Untouched : stateOf(entry);
    bool backedUp = true; // nothing installed there: nothing to back up
    bool moved = state == FileState::Moved;
    QString error;
    if (state == FileState::Untouched && entry.hasBackup) {
        backedUp = renameNoReplace(destination, backup(destination), &error);
        if (backedUp)
            state = FileState::BackedUp;
    }
    // An installed file that could not be backed up is never replaced: the
    // rollback could not bring it back.
    if (backedUp && state != FileState::Moved)
        moved = renameNoReplace(source, destination, &error);
    if (backedUp && moved)
        return true;
    qCDebug(lcReplace) << "Moved failed:" << source << "->" << destination << backedUp << moved;
    _detail = QStringLiteral("%1 could not be %2 (%3)")
                  .arg(entry.path, backedUp ? QStringLiteral("moved in") : QStringLiteral("backed up"), error);
    return false;
}

bool PackageSwap::moveBack(const SwapJournal::Entry &entry)
{
    const QString source = cached(entry.path);
    const QString destination = installed(entry.path);
    FileState state = stateOf(entry);
    QString error;
    if (state == FileState::Moved) {
        if (exists(destination)) {
            QDir().mkpath(parentDir(source));
            if (!renameNoReplace(destination, source, &error)) {
                qCWarning(lcReplace) << "could not move" << destination << "back into the cache:" << error;
                return false;
            }
        }
        state = entry.hasBackup ? FileState::BackedUp : FileState::Untouched;
    }
    if (state != FileState::BackedUp)
        return true;
    if (!exists(backup(destination))) {
        // Nothing this swap can bring back; waiting would not change that.
        qCWarning(lcReplace) << "the backup of" << destination << "is missing";
        return true;
    }
    if (!renameNoReplace(backup(destination), destination, &error)) {
        qCWarning(lcReplace) << "could not restore" << destination << "from its backup:" << error;
        return false;
    }
    return true;
}

void PackageSwap::createDirs(const SwapJournal &journal) const
{
    // A failure shows up as the failed move of the first file below it.
    for (const QString &dir : journal.createdDirs)
        QDir().mkdir(installed(dir));
}

// Flushes the directories whose names the moves changed, so that the moves
// are on the disk before the journal says they are done.
void PackageSwap::syncTouchedDirs(const SwapJournal &journal) const
{
    QSet<QString> dirs;
    for (const SwapJournal::Entry &entry : journal.entries) {
        dirs.insert(parentDir(installed(entry.path)));
        dirs.insert(parentDir(cached(entry.path)));
    }
    for (const QString &dir : std::as_const(dirs))
        platform::files::sync(dir.toStdString());
}

bool PackageSwap::setPhase(SwapJournal &journal, SwapJournal::Phase phase)
{
    journal.phase = phase;
    if (journal.write(_installDir))
        return true;
    qCWarning(lcReplace) << "the swap journal cannot be written:" << std::strerror(errno);
    return false;
}

void PackageSwap::removeCache() const
{
    QDir(_cacheDir).removeRecursively();
}

PackageSwap::Outcome PackageSwap::install()
{
    _detail.clear();
    if (SwapJournal::exists(_installDir)) {
        qCWarning(lcReplace) << "an earlier update was left unfinished; it is recovered first";
        return recover();
    }

    SwapJournal journal;
    const QDir source(_cacheDir);
    QSet<QString> dirsSeen;
    for (const QString &file : cachedFiles(_cacheDir)) {
        if (QFileInfo(file).fileName() == kNeverInstalled)
            continue;
        const QString relative = source.relativeFilePath(file);
        for (qsizetype slash = relative.indexOf(QLatin1Char('/')); slash > 0;
             slash = relative.indexOf(QLatin1Char('/'), slash + 1)) {
            const QString dir = relative.left(slash);
            if (!dirsSeen.contains(dir)) {
                dirsSeen.insert(dir);
                if (!exists(installed(dir)))
                    journal.createdDirs << dir;
            }
        }
        // A backup left over from before belongs to no swap; it makes way for
        // this one (when it cannot, the file cannot be backed up).
        QFile::remove(backup(installed(relative)));
        const QString destination = installed(relative);
        journal.entries.append(SwapJournal::Entry{relative, exists(destination) && !isRealDirectory(destination)});
    }

    if (journal.entries.isEmpty()) {
        _detail = QStringLiteral("nothing to install");
        qCInfo(lcReplace) << "replaceLauncherFiles successful.";
        removeCache();
        return Outcome::Installed;
    }
    if (!journal.write(_installDir)) {
        _detail =
            QStringLiteral("the swap journal cannot be written (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        qCWarning(lcReplace) << "replaceLauncherFiles failed." << _detail;
        // Nothing has moved. The package stays for the next run: deleting it
        // without a journal could leave half a package that a run cut short
        // would later take for a whole one.
        SwapJournal::remove(_installDir);
        return Outcome::RolledBack;
    }
    createDirs(journal);
    return goForward(journal, true);
}

PackageSwap::Outcome PackageSwap::recover()
{
    _detail.clear();
    SwapJournal journal;
    QString error;
    switch (journal.read(_installDir, &error)) {
    case SwapJournal::ReadResult::Missing:
        return Outcome::NothingPending;
    case SwapJournal::ReadResult::Damaged:
        // Without the journal nothing can tell old files from new ones; all
        // stays as it is, backups included.
        _detail = error;
        qCWarning(lcReplace) << "the unfinished update cannot be recovered:" << error;
        return Outcome::Unfinished;
    case SwapJournal::ReadResult::Read:
        break;
    }
    qCInfo(lcReplace) << "recovering an update left unfinished while" << phaseName(journal.phase) << "with"
                      << journal.entries.size() << "files";
    switch (journal.phase) {
    case SwapJournal::Phase::Swapping:
        createDirs(journal);
        return goForward(journal, false);
    case SwapJournal::Phase::RollingBack:
        _detail = QStringLiteral("an interrupted rollback was completed");
        return rollBack(journal);
    case SwapJournal::Phase::Installed:
        return finishInstalled(journal);
    case SwapJournal::Phase::RolledBack:
        _detail = QStringLiteral("an interrupted rollback was completed");
        return finishRolledBack(journal);
    }
    return Outcome::Unfinished;
}

PackageSwap::Outcome PackageSwap::goForward(SwapJournal &journal, bool fresh)
{
    for (const SwapJournal::Entry &entry : std::as_const(journal.entries)) {
        if (!moveIn(entry, fresh)) {
            qCWarning(lcReplace) << "replaceLauncherFiles failed.";
            return rollBack(journal);
        }
    }
    syncTouchedDirs(journal);
    if (!setPhase(journal, SwapJournal::Phase::Installed)) {
        _detail = QStringLiteral("the swap journal cannot be written");
        return Outcome::Unfinished;
    }
    return finishInstalled(journal);
}

// Moves every file back, the last one first. A step that fails does not stop
// the others; the journal then stays, and the next run tries again.
PackageSwap::Outcome PackageSwap::rollBack(SwapJournal &journal)
{
    // Were this not recorded, a run cut short would be finished forward
    // instead, which leaves a whole installation too.
    setPhase(journal, SwapJournal::Phase::RollingBack);
    bool complete = true;
    for (qsizetype i = journal.entries.size() - 1; i >= 0; --i)
        complete = moveBack(journal.entries.at(i)) && complete;
    if (!complete) {
        _detail += QStringLiteral("; the rollback is unfinished");
        return Outcome::Unfinished;
    }
    syncTouchedDirs(journal);
    if (!setPhase(journal, SwapJournal::Phase::RolledBack)) {
        _detail += QStringLiteral("; the swap journal cannot be written");
        return Outcome::Unfinished;
    }
    return finishRolledBack(journal);
}

PackageSwap::Outcome PackageSwap::finishInstalled(const SwapJournal &journal)
{
    qCInfo(lcReplace) << "replaceLauncherFiles successful.";
    for (const SwapJournal::Entry &entry : journal.entries) {
        const QString path = backup(installed(entry.path));
        // One that stays (in use) is deleted at the launcher's next start.
        if (entry.hasBackup && !QFile::remove(path) && exists(path))
            qCWarning(lcReplace) << "the backup cannot be deleted yet:" << path;
    }
    removeCache();
    if (!SwapJournal::remove(_installDir)) {
        _detail = QStringLiteral("the swap journal cannot be deleted");
        return Outcome::Unfinished;
    }
    return Outcome::Installed;
}

PackageSwap::Outcome PackageSwap::finishRolledBack(const SwapJournal &journal)
{
    for (qsizetype i = journal.createdDirs.size() - 1; i >= 0; --i)
        QDir().rmdir(installed(journal.createdDirs.at(i)));
    removeCache();
    if (!SwapJournal::remove(_installDir)) {
        _detail += QStringLiteral("; the swap journal cannot be deleted");
        return Outcome::Unfinished;
    }
    return Outcome::RolledBack;
}
