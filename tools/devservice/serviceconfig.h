#pragma once

#include <QString>
#include <QStringList>

// The deployment the launcher was built with (the same two files, compiled in
// as resources), seen from the service: ids, keys and the crash-report DSNs.
class ServiceConfig
{
public:
    struct Dsn
    {
        QString publicKey;
        QString project;
    };

    QString appId;
    QStringList appKeys; // per environment 0..2
    QStringList aesKeys; // per environment 0..2
    QString clientKey;   // report-form signing secret
    QString clientId;
    QString launcherAppId;
    QString launcherClientId;
    QString activeReportKey;
    QList<Dsn> dsns;

    // Reads the compiled-in deployment; false with `error` set when it is unusable.
    bool load(QString *error);
    // Parses "scheme://KEY@host[:port][/path]/PROJECT"; false when it has no key or project.
    static bool parseDsn(const QString &text, Dsn *dsn);
};
