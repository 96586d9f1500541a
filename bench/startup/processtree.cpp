/*
 * Reads Linux /proc to list a process and its live descendants, to tell whether a process still
 * exists, and to add up proportional memory. withDescendants and isAlive share readStat, and both
 * drop processes in state 'Z' or 'X'. withDescendants scans every /proc entry once to build a
 * parent-to-children map, then walks that map breadth-first from the root. pssKiB reads each pid's
 * smaps_rollup on its own.
 */
#include "processtree.h"

#include <QDir>
#include <QFile>
#include <QHash>

namespace processtree {

namespace {

// State and parent from /proc/PID/stat. The command name may hold spaces and
// parentheses, so the fields are read after its last ')'.
bool readStat(qint64 pid, char *state, qint64 *parent)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    const int end = text.lastIndexOf(')');
    if (end < 0)
        return false;
    // The fields after ')' are the state and then the parent pid. For "42 (a) b) S 1 …" this reads
    // state 'S' and parent 1.
    const QList<QByteArray> fields = text.mid(end + 1).simplified().split(' ');
    if (fields.size() < 2 || fields[0].isEmpty())
        return false;
    *state = fields[0].at(0);
    bool ok = false;
    *parent = fields[1].toLongLong(&ok);
    return ok;
}

} // namespace

bool isAlive(qint64 pid)
{
    char state = 0;
    qint64 parent = 0;
    return readStat(pid, &state, &parent) && state != 'Z' && state != 'X';
}

QList<qint64> withDescendants(qint64 root)
{
    QMultiHash<qint64, qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        char state = 0;
        qint64 parent = 0;
        if (number && readStat(pid, &state, &parent) && state != 'Z' && state != 'X')
            children.insert(parent, pid);
    }
    QList<qint64> tree{root};
    // tree.size() is read again on each pass, so children appended during the walk are visited
    // too.
    for (int i = 0; i < tree.size(); ++i)
        tree += children.values(tree[i]);
    return tree;
}

qint64 pssKiB(const QList<qint64> &pids)
{
    qint64 total = 0;
    for (const qint64 pid : pids) {
        QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("Pss:")) {
                // A line such as "Pss:   1234 kB" becomes "1234 kB", which gives 1234. Unreadable
                // files were already skipped and add 0.
                total += line.mid(4).simplified().split(' ').value(0).toLongLong();
                break;
            }
        }
    }
    return total;
}

} // namespace processtree
