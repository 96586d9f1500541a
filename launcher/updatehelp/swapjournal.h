#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The record of one swap of the downloaded package into the installation,
// kept in the installation directory from before the first file is moved
// until the swap is wholly done or wholly undone. It names every file the
// swap touches, so a run that was cut short can be finished or undone by the
// next one. The text format is described in docs/update-helper.md.
class SwapJournal
{
public:
    enum class Phase {
        Swapping,    // files are being moved in
        RollingBack, // a move failed: files are being moved back
        Installed,   // every file is in: backups and cache are being deleted
        RolledBack,  // every file is back: the cache is being deleted
    };

    struct Entry
    {
        QString path;           // relative to the installation and to the cache
        bool hasBackup = false; // an installed file is kept as path + ".bak"
    };

    enum class ReadResult { Missing, Read, Damaged };

    Phase phase = Phase::Swapping;
    // Directories the swap creates in the installation, parents first.
    QStringList createdDirs;
    QList<Entry> entries;

    static QString filePath(const QString &installDir);
    static bool exists(const QString &installDir);

    // Reads the journal of `installDir`. A journal that cannot be read or
    // parsed, or that names a path outside the installation, is Damaged.
    ReadResult read(const QString &installDir, QString *error = nullptr);
    // Replaces the journal on the disk as one step, flushed before it returns.
    bool write(const QString &installDir) const;
    static bool remove(const QString &installDir);

    QByteArray toText() const;
    bool fromText(const QByteArray &text, QString *error);
};
