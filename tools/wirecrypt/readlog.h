#pragma once

#include <QIODevice>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// wirecrypt read-log --config PLAIN.json LOGFILE: finds the key of a launcher
// log among the keys the deployment allows and prints the plain records.
int readLogCommand(const QStringList &args);

// The keys a launcher of the deployment described by `appConfig` (the
// "appConfig" object of its plain configuration) may have written its log
// with, the likeliest first.
QStringList logKeyCandidates(const QJsonObject &appConfig);

// Prints the plain records of `log` (open for reading and seekable; named
// `logPath` in messages), deciphered with the first of `candidates` that opens
// one of its records. 0 when every record was read, 1 with a message on
// standard error otherwise.
int readLog(QIODevice *log, const QString &logPath, const QStringList &candidates);
