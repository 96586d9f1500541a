#pragma once

#include "swapjournal.h"

#include <QString>

// Moves the package unpacked in the installation's "downloadCache" over the
// installation, keeping each replaced file as a ".bak" backup until every
// file is in. A journal written before the first move makes the swap
// resumable: after a crash, recover() finishes it, or undoes it when it
// cannot be finished, so the installation ends wholly old or wholly new and
// no file is lost. Callers hold the update lock while they use this class.
class PackageSwap
{
public:
    enum class Outcome {
        Installed,      // the package is in place; backups and cache deleted
        RolledBack,     // the old files are back; the package deleted
        Unfinished,     // neither could be completed; the journal stays
        NothingPending, // recover() found no journal
    };

    explicit PackageSwap(const QString &installDir);

    QString installDir() const { return _installDir; }
    QString cacheDir() const { return _cacheDir; }
    // What support should know about the last run: why it rolled back or
    // could not finish, or that there was nothing to install.
    QString detail() const { return _detail; }

    // Moves the cache tree over the installation. A swap that an earlier run
    // left unfinished is recovered instead, and the cache it belongs to is
    // not installed a second time.
    Outcome install();
    // Finishes or undoes the swap that the journal describes.
    Outcome recover();

    static QString outcomeName(Outcome outcome);

private:
    enum class FileState {
        Untouched, // the installed file (if any) in place, the new one in the cache
        BackedUp,  // the installed file renamed to its backup
        Moved,     // the new file in the installation
    };

    QString installed(const QString &relative) const;
    QString cached(const QString &relative) const;
    static QString backup(const QString &path);

    FileState stateOf(const SwapJournal::Entry &entry) const;
    // `fresh`: the swap starts now, so no file has moved yet.
    bool moveIn(const SwapJournal::Entry &entry, bool fresh);
    bool moveBack(const SwapJournal::Entry &entry);

    void createDirs(const SwapJournal &journal) const;
    void syncTouchedDirs(const SwapJournal &journal) const;
    bool setPhase(SwapJournal &journal, SwapJournal::Phase phase);
    void removeCache() const;

    Outcome goForward(SwapJournal &journal, bool fresh);
    Outcome rollBack(SwapJournal &journal);
    Outcome finishInstalled(const SwapJournal &journal);
    Outcome finishRolledBack(const SwapJournal &journal);

    QString _installDir;
    QString _cacheDir;
    QString _detail;
};
