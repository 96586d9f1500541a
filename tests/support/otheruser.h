#pragma once

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

// Runs test programs as a second user. The user is a bare uid without a
// passwd entry, so no account of the machine is touched; switching to it
// needs root and setpriv (util-linux).
namespace otheruser {

constexpr unsigned kUid = 47011;

// Empty when programs cannot be run as another user here, else the reason.
inline QString unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("switching users needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv is not installed");
    return QString();
}

// The program and arguments that run `program` with `args` as `uid`.
inline QString program()
{
    return QStandardPaths::findExecutable(QStringLiteral("setpriv"));
}
inline QStringList arguments(unsigned uid, const QString &program, const QStringList &args = {})
{
    return QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                       QStringLiteral("--clear-groups"), program} +
           args;
}

// Lets every user pass through the directories above `path` (tests keep
// their files in a private temporary home) without listing them.
inline bool openPathTo(const QString &path)
{
    QString dir = QFileInfo(path).absolutePath();
    for (;;) {
        struct stat st;
        const QByteArray name = QFile::encodeName(dir);
        if (::stat(name.constData(), &st) != 0)
            return false;
        if (!(st.st_mode & S_IXOTH) && ::chmod(name.constData(), (st.st_mode & 07777) | S_IXOTH) != 0)
            return false;
        if (dir == QLatin1String("/"))
            return true;
        dir = QFileInfo(dir).absolutePath();
    }
}

// Makes `dir` with its parents and gives it to `uid`.
inline bool makeOwnedDirectory(const QString &dir, unsigned uid)
{
    return QDir().mkpath(dir) && ::chown(QFile::encodeName(dir).constData(), uid, uid) == 0;
}

} // namespace otheruser
