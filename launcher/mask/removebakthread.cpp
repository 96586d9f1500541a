#include "removebakthread.h"

#include "swapjournal.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

RemoveBakThread::RemoveBakThread(QObject *parent)
    : RemoveBakThread(QCoreApplication::applicationDirPath(), parent)
{
}

RemoveBakThread::RemoveBakThread(const QString &root, QObject *parent)
    : QThread(parent)
    , _root(root)
{
}

RemoveBakThread::~RemoveBakThread()
{
    requestInterruption();
    wait();
}

void RemoveBakThread::run()
{
    if (SwapJournal::exists(_root)) {
        qWarning() << "RemoveBakThread: an unfinished update is pending, backups are kept";
        return;
    }
    // Files only; links are neither deleted nor followed into other trees.
    QDirIterator it(_root, {QStringLiteral("*.bak")}, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext() && !isInterruptionRequested()) {
        const QFileInfo info(it.next());
        // A file still in use stays and is retried at the next start.
        QFile::remove(info.canonicalFilePath());
    }
}
