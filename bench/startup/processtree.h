#pragma once

#include <QList>

// A process and everything it started, as /proc shows them now (Linux).
namespace processtree {

// `root` first, then its live descendants (zombies left out).
QList<qint64> withDescendants(qint64 root);
// Sum of the proportional set sizes (Pss in /proc/PID/smaps_rollup) of
// `pids`, in KiB; processes that went away meanwhile count 0.
qint64 pssKiB(const QList<qint64> &pids);
// True while /proc has `pid` and it is not a zombie.
bool isAlive(qint64 pid);

} // namespace processtree
