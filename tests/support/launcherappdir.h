#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>

class QObject;
class QProcess;

// An application directory of its own for whole launcher processes: copies
// of the launcher and the libraries from VZ_BIN_DIR, and a
// channel file ("channel/abc_x.lock", key "abc") that configures it.
// Methods that prepare files return false, with a warning, when they fail.
class LauncherAppDir
{
public:
    enum class LogPick { Newest, Oldest };

    // Makes `dir` (and its "channel" folder) and fills it.
    bool create(const QString &dir);
    QString path() const { return _path; }

    // The root object of deploy/development.json under VZ_SOURCE_DIR;
    // empty when it cannot be read.
    static QJsonObject developmentDeployment();

    // Writes `root` as the channel file, enciphered, and keeps it plain in
    // `plainPath`: the key the log reader needs comes from there.
    bool writeChannel(const QJsonObject &root, const QString &plainPath);
    // Writes `content` as the channel file as it stands.
    bool writeRawChannel(const QByteArray &content);
    QString plainConfigPath() const { return _plainConfigPath; }

    // Starts the launcher of this directory in `environment`; its standard
    // output is dropped and its errors go to the test's.
    QProcess *start(const QProcessEnvironment &environment, QObject *parent = nullptr) const;
    // Ends `launcher` (terminate, then kill) and waits for it.
    static void stop(QProcess *launcher);

    // The log in `logDir` picked by modification time, deciphered with the
    // plain configuration; empty when there is none.
    QString readLog(const QString &logDir, LogPick pick) const;

private:
    QString _path;
    QString _plainConfigPath;
};
