/*
 * Parses the cipher subcommand options into the public fields, which keep their defaults (mode 3,
 * flag off) when an option is absent; --key is the only required option.
 */
#include "cipheroptions.h"

bool CipherOptions::parse(const QStringList &args, QString *error)
{
    bool haveKey = false;
    // Options may repeat and the last value wins; any other argument, positional ones included, is
    // rejected.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--flag")) {
            flag = true;
        } else if (arg == QLatin1String("--key") || arg == QLatin1String("--mode")) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(arg);
                return false;
            }
            const QString value = args.at(++i);
            if (arg == QLatin1String("--key")) {
                // Any string, even an empty one, counts as a key once given.
                key = value.toUtf8();
                haveKey = true;
            } else {
                bool ok = false;
                // toInt accepts a sign, so negative modes are let through.
                mode = value.toInt(&ok);
                if (!ok) {
                    *error = QStringLiteral("--mode takes an integer, not \"%1\"").arg(value);
                    return false;
                }
            }
        } else {
            *error = QStringLiteral("unknown option \"%1\"").arg(arg);
            return false;
        }
    }
    if (!haveKey) {
        *error = QStringLiteral("--key is required");
        return false;
    }
    return true;
}
