/*
 * Builds the update archive in two asynchronous steps. start() removes old outputs and runs 7za
 * into a .part file; onArchived() then hashes that file on a pool thread, and the watcher's
 * completion renames it to a versioned name and publishes its path, MD5 and size. Every failure
 * goes through fail(), which deletes the partial file and emits finished(false). The state moves
 * from Idle to Building and then to Ready or Failed, so filePath, md5 and size are meaningful only
 * after finished(true).
 */
#include "packagebuilder.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent>

namespace {

// Returns the lower-case hex MD5 of a file, or an empty string when it cannot be opened or read,
// which the caller treats as failure; it runs on a pool thread and touches no member state.
QString fileMd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

PackageBuilder::PackageBuilder(const QString &sourceDir, const QString &outputDir, const QString &version,
                               QObject *parent)
    : QObject(parent)
    , _sourceDir(QDir(sourceDir).absolutePath())
    , _outputDir(QDir(outputDir).absolutePath())
    , _version(version)
{
    // finished covers both clean exits and crashes; a process that never started emits no finished
    // signal, so that case is caught through errorOccurred.
    connect(&_process, &QProcess::finished, this, &PackageBuilder::onArchived);
    connect(&_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            fail(QStringLiteral("cannot start 7za: %1").arg(_process.errorString()));
    });
}

QString PackageBuilder::fileName() const
{
    return QFileInfo(_filePath).fileName();
}

void PackageBuilder::start()
{
    // A second start() while 7za runs is ignored; after Ready or Failed it builds again.
    if (_state == State::Building)
        return;
    if (!QFileInfo(_sourceDir).isDir()) {
        fail(QStringLiteral("package directory %1 does not exist").arg(_sourceDir));
        return;
    }
    if (!QDir().mkpath(_outputDir)) {
        fail(QStringLiteral("cannot create %1").arg(_outputDir));
        return;
    }
    // Packages of earlier runs are stale.
    for (const QFileInfo &old : QDir(_outputDir).entryInfoList({"*.7z", "*.part"}, QDir::Files))
        QFile::remove(old.absoluteFilePath());
    _state = State::Building;
    _partPath = QDir(_outputDir).filePath(QStringLiteral("package.7z.part"));
    qInfo().noquote() << "building the launcher package from" << _sourceDir;
    _process.setWorkingDirectory(_sourceDir);
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    // A package made from a live installation leaves out what the update
    // itself leaves behind there: the download cache and ".bak" backups.
    _process.start(QStringLiteral("7za"),
                   {"a", "-t7z", "-bd", "-bso0", "-bsp0", "-y", "-x!downloadCache", "-xr!*.bak", _partPath, "."});
}

void PackageBuilder::onArchived(int exitCode, QProcess::ExitStatus status)
{
    // Ignores a finish that arrives when no build is in progress, so a failure already reported
    // through fail() is not reported twice.
    if (_state != State::Building)
        return;
    if (status != QProcess::NormalExit || exitCode != 0) {
        // Only the first 500 characters of 7za's error output go into the message.
        const QString stderrText = QString::fromLocal8Bit(_process.readAllStandardError()).trimmed();
        fail(QStringLiteral("7za failed (exit %1): %2").arg(exitCode).arg(stderrText.left(500)));
        return;
    }
    // Parented to the builder, so destroying the builder also removes a pending watcher.
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QString md5 = watcher->result();
        if (md5.isEmpty()) {
            fail(QStringLiteral("cannot read %1").arg(_partPath));
            return;
        }
        // The name carries the version and part of the digest, so a rebuilt
        // package never shares a URL with an older one.
        const QString target =
            QDir(_outputDir).filePath(QStringLiteral("VireoZkit-%1-%2.7z").arg(_version, md5.left(8)));
        // QFile::rename does not overwrite an existing file, so a leftover of the same name is
        // removed first.
        QFile::remove(target);
        if (!QFile::rename(_partPath, target)) {
            fail(QStringLiteral("cannot rename the package to %1").arg(target));
            return;
        }
        _filePath = target;
        _md5 = md5;
        _size = QFileInfo(target).size();
        _state = State::Ready;
        qInfo().noquote() << QStringLiteral("package ready: %1 (%2 bytes, md5 %3)").arg(target).arg(_size).arg(md5);
        emit finished(true);
    });
    watcher->setFuture(QtConcurrent::run(fileMd5, _partPath));
}

void PackageBuilder::fail(const QString &error)
{
    // Only the first failure is logged and signalled; further calls while Failed do nothing.
    if (_state == State::Failed)
        return;
    _state = State::Failed;
    _error = error;
    QFile::remove(_partPath);
    qWarning().noquote() << "package build failed:" << error;
    emit finished(false);
}
