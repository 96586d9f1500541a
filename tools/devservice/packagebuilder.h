#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// Builds the launcher package: a 7z archive (made by the real 7za) of the
// package directory's contents, relative to that directory, as the update
// helper expects it in its download cache. Runs 7za and the MD5 off the event
// loop's critical path and reports once through finished().
class PackageBuilder : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, Building, Ready, Failed };

    PackageBuilder(const QString &sourceDir, const QString &outputDir, const QString &version,
                   QObject *parent = nullptr);

    void start();
    State state() const { return _state; }
    QString filePath() const { return _filePath; }
    QString fileName() const;
    QString md5() const { return _md5; } // lower-case hex
    qint64 size() const { return _size; }
    QString error() const { return _error; }

signals:
    void finished(bool ok);

private:
    void onArchived(int exitCode, QProcess::ExitStatus status);
    void fail(const QString &error);

    QString _sourceDir;
    QString _outputDir;
    QString _version;
    QString _partPath;
    QString _filePath;
    QString _md5;
    qint64 _size = 0;
    QString _error;
    State _state = State::Idle;
    QProcess _process;
};
