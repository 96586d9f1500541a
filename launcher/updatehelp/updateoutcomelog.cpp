/*
 * Appends one line per update outcome to update.log. The file lives in the folder named by the
 * environment variable or in the installation directory, and it is opened anew on each call.
 */
#include "updateoutcomelog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

namespace {

// One line per update: a file this large has lived long enough.
constexpr qint64 kMaxBytes = 1024 * 1024;

} // namespace

QString UpdateOutcomeLog::folderFor(const QString &installDir)
{
    // An empty value or a relative path falls back to installDir.
    const QString folder = qEnvironmentVariable(folderVariable());
    return folder.isEmpty() || QDir::isRelativePath(folder) ? installDir : folder;
}

QString UpdateOutcomeLog::filePath(const QString &folder)
{
    return folder + QLatin1String("/update.log");
}

bool UpdateOutcomeLog::append(const QString &folder, const QString &program, const QString &outcome, QString detail)
{
    QDir().mkpath(folder);
    QFile file(filePath(folder));
    // A file over 1 MiB is emptied, so the new line starts it afresh and the older lines are lost.
    const QIODevice::OpenMode mode = file.size() > kMaxBytes ? QIODevice::Truncate : QIODevice::Append;
    if (!file.open(QIODevice::WriteOnly | mode))
        return false;
    // This keeps each outcome on exactly one line.
    detail.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    QString line = QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + program +
                   QStringLiteral("[%1] ").arg(QCoreApplication::applicationPid()) + outcome;
    if (!detail.isEmpty())
        line += QLatin1String(": ") + detail;
    const QByteArray bytes = line.toUtf8() + '\n';
    return file.write(bytes) == bytes.size();
}
