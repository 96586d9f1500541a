/*
 * Collects log text with a process-wide Qt message handler that appends each message, from any
 * thread, to a list guarded by a mutex. lines returns a copy taken under the lock, and contains
 * searches that copy line by line for a substring. The message type and context are dropped.
 */
#include "logcapture.h"

#include <QtGlobal>

namespace {
QMutex mutex;
QStringList captured;

void handler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&mutex);
    captured << message;
}
} // namespace

void LogCapture::install()
{
    // Replaces any earlier handler; messages are not passed on to it, so they no longer reach the
    // default output.
    qInstallMessageHandler(handler);
}

QStringList LogCapture::lines()
{
    QMutexLocker locker(&mutex);
    return captured;
}

bool LogCapture::contains(const QString &text)
{
    const QStringList all = lines();
    for (const QString &line : all) {
        if (line.contains(text))
            return true;
    }
    return false;
}
