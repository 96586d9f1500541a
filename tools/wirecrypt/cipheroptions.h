#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The options shared by the cipher subcommands: --key KEY, --mode N, --flag.
class CipherOptions
{
public:
    QByteArray key;
    int mode = 3;
    bool flag = false;

    // Parses `args`; on failure returns false and sets `error`.
    bool parse(const QStringList &args, QString *error);
};
