/*
 * Builds a test launcher directory. create copies the launcher binary and the shared libraries
 * from VZ_BIN_DIR into a canonical directory that has a "channel" folder. writeChannel keeps the
 * configuration as plain JSON and writes the libwire form of it as the channel file. start and
 * stop run and end the copied launcher. readLog passes a log and the plain configuration path to
 * the wirecrypt tool, so it relies on writeChannel having run first, and every method that builds
 * on _path needs create to have run first.
 */
#include "launcherappdir.h"

#include <libwire.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QtDebug>

namespace {

// Opening WriteOnly truncates an existing file. It makes no missing folders, and it fails with a
// warning when fewer bytes are written than given.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        qWarning() << "cannot write" << path << file.errorString();
        return false;
    }
    return true;
}

} // namespace

bool LauncherAppDir::create(const QString &dir)
{
    const QString bin = qEnvironmentVariable("VZ_BIN_DIR");
    // mkpath also makes the parents and succeeds when the folders already exist. An unset
    // VZ_BIN_DIR fails before anything is made.
    if (bin.isEmpty() || !QDir().mkpath(dir + "/channel")) {
        qWarning() << "cannot make the application directory" << dir << "from" << bin;
        return false;
    }
    // The launcher's application directory is where its binary lives.
    _path = QDir(dir).canonicalPath();
    // QFile::copy does not overwrite, so create fails on a directory that already holds a
    // launcher.
    if (!QFile::copy(bin + "/launcher", _path + "/launcher")) {
        qWarning() << "cannot copy the launcher from" << bin << "to" << _path;
        return false;
    }
    // Copies, not links: the directory may be handed to a user who cannot
    // read the build tree.
    for (const QString &lib : QDir(bin).entryList({"*.so*"}, QDir::Files))
        if (!QFile::copy(bin + "/" + lib, _path + "/" + lib)) {
            // The first failed copy ends create and leaves the files copied so far. The "*.so*"
            // pattern also matches versioned names such as libfoo.so.1.
            qWarning() << "cannot copy" << lib << "into" << _path;
            return false;
        }
    return true;
}

QJsonObject LauncherAppDir::developmentDeployment()
{
    QFile source(qEnvironmentVariable("VZ_SOURCE_DIR") + "/deploy/development.json");
    if (!source.open(QIODevice::ReadOnly)) {
        qWarning() << "cannot read" << source.fileName() << source.errorString();
        return QJsonObject();
    }
    // Text that is not JSON, or JSON whose top level is an array, also gives an empty object, but
    // with no warning.
    return QJsonDocument::fromJson(source.readAll()).object();
}

bool LauncherAppDir::writeChannel(const QJsonObject &root, const QString &plainPath)
{
    const QByteArray plain = QJsonDocument(root).toJson();
    if (!writeFile(plainPath, plain))
        return false;
    // The path is set only after the plain copy was written, so a failed write leaves the earlier
    // path in place.
    _plainConfigPath = plainPath;
    // The channel file holds the libwire result for the plain JSON text, narrowed to Latin-1, not
    // the JSON itself.
    return writeRawChannel(libwire::inputDataOptimization("abc", QString::fromUtf8(plain), 3, true).toLatin1());
}

bool LauncherAppDir::writeRawChannel(const QByteArray &content)
{
    // The file name never changes, so each call replaces whatever an earlier writeChannel or
    // writeRawChannel wrote.
    return writeFile(_path + "/channel/abc_x.lock", content);
}

QProcess *LauncherAppDir::start(const QProcessEnvironment &environment, QObject *parent) const
{
    // The caller owns the process unless `parent` takes it. start returns before the launcher is
    // running, so callers wait for it themselves.
    auto *launcher = new QProcess(parent);
    launcher->setProcessEnvironment(environment);
    launcher->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher->setStandardOutputFile(QProcess::nullDevice());
    launcher->start(_path + "/launcher", {});
    return launcher;
}

void LauncherAppDir::stop(QProcess *launcher)
{
    // A launcher that never started, or has already ended, is left as it is.
    if (launcher->state() == QProcess::NotRunning)
        return;
    launcher->terminate();
    // After terminate there is up to 10 s for a clean exit, then kill, then up to 5 s more for the
    // end to be reaped.
    if (!launcher->waitForFinished(10000))
        launcher->kill();
    launcher->waitForFinished(5000);
}

QString LauncherAppDir::readLog(const QString &logDir, LogPick pick) const
{
    // QDir::Time sorts the newest file first, so first() is the newest and last() the oldest.
    const QStringList logs = QDir(logDir).entryList({"*.log"}, QDir::Files, QDir::Time);
    if (logs.isEmpty())
        return QString();
    QProcess reader;
    reader.start(qEnvironmentVariable("VZ_BIN_DIR") + "/wirecrypt",
                 {"read-log", "--config", _plainConfigPath,
                  logDir + "/" + (pick == LogPick::Newest ? logs.first() : logs.last())});
    // After 30 s, or when the reader fails to start, the output read so far is returned, possibly
    // empty.
    reader.waitForFinished(30000);
    return QString::fromUtf8(reader.readAllStandardOutput());
}
