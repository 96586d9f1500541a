#include "readlog.h"

#include "common.h"
#include "logkey.h"
#include "textcipher.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "wirecrypt read-log: %s\n", qPrintable(message));
    return 1;
}

bool decipher(const QString &key, const QByteArray &line, QByteArray *plain)
{
    return libwire::TextCipher::decrypt(key.toUtf8(), line, 3, true, plain);
}

} // namespace

int readLogCommand(const QStringList &args)
{
    QString configPath;
    QString logPath;
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--config") && i + 1 < args.size())
            configPath = args.at(++i);
        else if (logPath.isEmpty() && !args.at(i).startsWith(QLatin1String("--")))
            logPath = args.at(i);
        else
            return fail(QStringLiteral("unexpected argument \"%1\"").arg(args.at(i)));
    }
    if (configPath.isEmpty() || logPath.isEmpty())
        return fail(QStringLiteral("usage: wirecrypt read-log --config PLAIN.json LOGFILE"));

    QFile configFile(configPath);
    if (!configFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(configPath, configFile.errorString()));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(configFile.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return fail(QStringLiteral("%1 is not JSON: %2").arg(configPath, error.errorString()));
    const QJsonObject config = doc.object().value(QStringLiteral("appConfig")).toObject();
    const QString bff = config.value(QStringLiteral("bffHost")).toArray().at(2).toString();
    const QString risk = config.value(QStringLiteral("riskHost")).toArray().at(2).toString();
    const QString package = config.value(QStringLiteral("packageName")).toString();

    QFile logFile(logPath);
    if (!logFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(logPath, logFile.errorString()));
    QList<QByteArray> lines = logFile.readAll().split('\n');
    for (QByteArray &line : lines)
        line = line.trimmed();
    lines.removeAll(QByteArray());
    if (lines.isEmpty())
        return fail(QStringLiteral("%1 holds no records").arg(logPath));

    // The key order is random per run: try every order on the first record.
    // A launcher that could not read its configuration built its key from
    // empty pieces; its log tells why, so those keys are tried last.
    const QString version = QString::fromLatin1(qCommon::kLauncherVersion);
    QStringList candidates = logkey::allCandidateKeys(version, bff, risk, package);
    for (const QString &fallback : logkey::allCandidateKeys(version, QString(), QString(), QString())) {
        if (!candidates.contains(fallback))
            candidates << fallback;
    }
    QString key;
    QByteArray plain;
    for (const QString &candidate : candidates) {
        if (decipher(candidate, lines.first(), &plain)) {
            key = candidate;
            break;
        }
    }
    if (key.isEmpty())
        return fail(QStringLiteral("no key of this deployment deciphers %1").arg(logPath));

    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write standard output"));
    int damaged = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (decipher(key, lines.at(i), &plain)) {
            out.write(plain + '\n');
        } else {
            ++damaged;
            std::fprintf(stderr, "wirecrypt read-log: record %d cannot be deciphered\n", i + 1);
        }
    }
    out.flush();
    return damaged == 0 ? 0 : 1;
}
