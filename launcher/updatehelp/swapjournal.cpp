/*
 * Reads and writes the swap journal as line-based text: a magic first line, one phase line, "dir"
 * and "file" lines, and a closing "end" line. Paths are percent-encoded with slashes kept, so no
 * file name can break a line apart. Decoding rejects any path that could leave the installation.
 * write hands the whole text to platform::files::writeDurably, and remove deletes the file and
 * then syncs the installation directory. read reports a missing file as Missing, and any failure
 * to open, size-check or parse as Damaged.
 */
#include "swapjournal.h"

#include <platform/files.h>

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <iterator>

namespace {

const QByteArray kMagic("VireoZkit update journal 1");
// A journal names at most every file of a package; anything larger is not one.
constexpr qint64 kMaxJournalBytes = 64 * 1024 * 1024;

// The index equals the Phase value: toText casts phase to int to pick a name, and fromText casts
// the matching index back, so this order must follow the enum.
const char *const kPhaseNames[] = {"swapping", "rolling-back", "installed", "rolled-back"};

QByteArray encodePath(const QString &path)
{
    // Only unreserved characters and '/' stay as they are, so "a b/\n.txt" becomes
    // "a%20b/%0A.txt", and a '%' becomes "%25".
    return QUrl::toPercentEncoding(path, "/");
}

// A path of the journal must stay inside the installation: relative, without
// empty, "." or ".." components.
bool isSafeRelativePath(const QString &path)
{
    // Backslashes and NUL characters are refused, so no other separator can slip through.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) ||
        path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        // An empty part catches "a//b" and a trailing slash, and "lib/../x" fails at "..".
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// The check runs after decoding, so "%2E%2E/x" is seen as "../x" and rejected.
bool decodePath(const QByteArray &encoded, QString *path)
{
    *path = QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
    return isSafeRelativePath(*path);
}

} // namespace

QString SwapJournal::filePath(const QString &installDir)
{
    // Hidden: the swap never installs hidden files, so no package file can
    // take this name.
    return installDir + QLatin1String("/.update-journal");
}

bool SwapJournal::exists(const QString &installDir)
{
    return platform::files::exists(filePath(installDir).toStdString());
}

SwapJournal::ReadResult SwapJournal::read(const QString &installDir, QString *error)
{
    QString ignored;
    // why is bound to either the caller's string or a local one, so the code below writes to it
    // without null checks.
    QString &why = error ? *error : ignored;
    QFile file(filePath(installDir));
    if (!file.exists())
        return ReadResult::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        why = QLatin1String("the journal cannot be read: ") + file.errorString();
        return ReadResult::Damaged;
    }
    // The size is checked before readAll, so an oversized file is never loaded.
    if (file.size() > kMaxJournalBytes) {
        why = QLatin1String("the journal is too large");
        return ReadResult::Damaged;
    }
    return fromText(file.readAll(), &why) ? ReadResult::Read : ReadResult::Damaged;
}

bool SwapJournal::write(const QString &installDir) const
{
    const QByteArray text = toText();
    return platform::files::writeDurably(filePath(installDir).toStdString(), text.toStdString());
}

bool SwapJournal::remove(const QString &installDir)
{
    const QString path = filePath(installDir);
    // A journal that is already gone counts as removed. The directory sync keeps the deletion on
    // the disk.
    if (!QFile::remove(path) && QFileInfo::exists(path))
        return false;
    return platform::files::sync(installDir.toStdString());
}

QByteArray SwapJournal::toText() const
{
    QByteArray text = kMagic + '\n';
    text += QByteArray("phase ") + kPhaseNames[static_cast<int>(phase)] + '\n';
    for (const QString &dir : createdDirs)
        text += "dir " + encodePath(dir) + '\n';
    for (const Entry &entry : entries)
        text += QByteArray("file ") + (entry.hasBackup ? "1 " : "0 ") + encodePath(entry.path) + '\n';
    text += "end\n";
    return text;
}

bool SwapJournal::fromText(const QByteArray &text, QString *error)
{
    // "magic\nphase x\nend\n" splits into four parts: magic, "phase x", "end" and "". That is the
    // shortest journal, hence the size below 4.
    const QList<QByteArray> lines = text.split('\n');
    // The last line is empty (every line ends in a line feed) and the one
    // before it closes the journal: a journal cut short is never taken.
    if (lines.size() < 4 || lines.first() != kMagic || lines.last() != QByteArray() ||
        lines.at(lines.size() - 2) != "end") {
        *error = QLatin1String("the journal is incomplete");
        return false;
    }
    bool phaseFound = false;
    createdDirs.clear();
    entries.clear();
    // Only the lines between the magic line and "end" are parsed.
    for (qsizetype i = 1; i < lines.size() - 2; ++i) {
        const QByteArray &line = lines.at(i);
        QString path;
        // A second phase line falls through to the bad-line branch. An unknown phase name stops
        // the loop and is then reported as naming no phase.
        if (line.startsWith("phase ") && !phaseFound) {
            const QByteArray name = line.mid(6);
            for (int p = 0; p < int(std::size(kPhaseNames)); ++p) {
                if (name == kPhaseNames[p]) {
                    phase = static_cast<Phase>(p);
                    phaseFound = true;
                }
            }
            if (!phaseFound)
                break;
        } else if (line.startsWith("dir ") && decodePath(line.mid(4), &path)) {
            createdDirs << path;
        } else if ((line.startsWith("file 0 ") || line.startsWith("file 1 ")) && decodePath(line.mid(7), &path)) {
            // Byte 5 is the flag digit: "file " takes bytes 0 to 4.
            entries.append(Entry{path, line.at(5) == '1'});
        } else {
            *error = QLatin1String("the journal has a bad line: ") + QString::fromUtf8(line.left(200));
            return false;
        }
    }
    if (!phaseFound) {
        *error = QLatin1String("the journal names no phase");
        return false;
    }
    return true;
}
