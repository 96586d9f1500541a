#include "readlog.h"

#include "common.h"
#include "logkey.h"
#include "textcipher.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

namespace {

// The key is searched for on a few short records only: every candidate is
// tried on each, and a long (or garbage) record would cost that many times
// its length. Real logs open with four short header records.
constexpr qsizetype MaxProbeChars = 64 * 1024;
constexpr int MaxProbes = 4;

int fail(const QString &message)
{
    std::fprintf(stderr, "wirecrypt read-log: %s\n", qPrintable(message));
    return 1;
}

// The cipher key behind a log key text.
QByteArray cipherKey(const QString &key)
{
    return libwire::TextCipher::key(key.toUtf8(), 3, true);
}

// Strict Base64 of a version-1 envelope long enough for nonce and tag: the
// shape of every log record, checked without a key.
bool looksEnciphered(const QByteArray &line)
{
    const auto decoded = QByteArray::fromBase64Encoding(line, QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() >= 29 && decoded.decoded.at(0) == 1;
}

// The next record of a log (a line without its line break, empty lines
// skipped), read one at a time so that a huge file is never held whole. Read
// through a small buffer: QIODevice::readLine() without a limit allocates a
// buffer of its whole read-ahead for every line.
bool nextRecord(QIODevice *log, QByteArray *record, int *number)
{
    char chunk[4096];
    while (!log->atEnd()) {
        record->clear();
        qint64 n = 0;
        while ((n = log->readLine(chunk, sizeof chunk)) > 0) {
            record->append(chunk, n);
            if (chunk[n - 1] == '\n')
                break;
        }
        *record = record->trimmed();
        if (!record->isEmpty()) {
            ++*number;
            return true;
        }
        if (n < 0)
            return false;
    }
    return false;
}

} // namespace

QStringList logKeyCandidates(const QJsonObject &appConfig)
{
    const QString bff = appConfig.value(QStringLiteral("bffHost")).toArray().at(2).toString();
    const QString risk = appConfig.value(QStringLiteral("riskHost")).toArray().at(2).toString();
    const QString package = appConfig.value(QStringLiteral("packageName")).toString();
    // The key order is random per run: every order is a candidate.
    // A launcher that could not read its configuration built its key from
    // empty pieces; its log tells why, so those keys are tried last.
    const QString version = QString::fromLatin1(qCommon::kLauncherVersion);
    QStringList candidates = logkey::allCandidateKeys(version, bff, risk, package);
    for (const QString &fallback : logkey::allCandidateKeys(version, QString(), QString(), QString())) {
        if (!candidates.contains(fallback))
            candidates << fallback;
    }
    return candidates;
}

int readLog(QIODevice *log, const QString &logPath, const QStringList &candidates)
{
    // First pass: the shortest records shaped like cipher text are the probes.
    QList<QByteArray> probes;
    int records = 0;
    {
        QByteArray record;
        while (nextRecord(log, &record, &records)) {
            // Only a record shorter than the longest probe so far can take a
            // place; the shape check (a Base64 decode) is left for those.
            if (record.size() > MaxProbeChars ||
                (probes.size() == MaxProbes && record.size() >= probes.last().size()) || !looksEnciphered(record))
                continue;
            probes.append(record);
            std::sort(probes.begin(), probes.end(),
                      [](const QByteArray &a, const QByteArray &b) { return a.size() < b.size(); });
            if (probes.size() > MaxProbes)
                probes.removeLast();
        }
    }
    if (records == 0)
        return fail(QStringLiteral("%1 holds no records").arg(logPath));
    if (probes.isEmpty())
        return fail(QStringLiteral("%1 is not an enciphered log: none of its records (%2) is cipher text of "
                                   "at most %3 characters")
                        .arg(logPath)
                        .arg(records)
                        .arg(MaxProbeChars));

    // Every candidate on the probes, in the candidates' order. Each cipher key
    // is made once, when first needed.
    QList<QByteArray> cipherKeys(candidates.size());
    QByteArray key;
    QByteArray plain;
    for (const QByteArray &probe : std::as_const(probes)) {
        for (qsizetype i = 0; i < candidates.size() && key.isEmpty(); ++i) {
            if (cipherKeys.at(i).isEmpty())
                cipherKeys[i] = cipherKey(candidates.at(i));
            if (libwire::TextCipher::decryptWithKey(cipherKeys.at(i), probe, &plain))
                key = cipherKeys.at(i);
        }
        if (!key.isEmpty())
            break;
    }
    if (key.isEmpty())
        return fail(QStringLiteral("no key of this deployment deciphers %1").arg(logPath));

    // Second pass: every record with that key.
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write standard output"));
    if (!log->seek(0))
        return fail(QStringLiteral("cannot read %1 again: %2").arg(logPath, log->errorString()));
    QByteArray record;
    int number = 0;
    int damaged = 0;
    while (nextRecord(log, &record, &number)) {
        if (libwire::TextCipher::decryptWithKey(key, record, &plain)) {
            out.write(plain + '\n');
        } else {
            ++damaged;
            std::fprintf(stderr, "wirecrypt read-log: record %d cannot be deciphered\n", number);
        }
    }
    out.flush();
    return damaged == 0 ? 0 : 1;
}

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
    const QStringList candidates = logKeyCandidates(doc.object().value(QStringLiteral("appConfig")).toObject());

    QFile logFile(logPath);
    if (!logFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(logPath, logFile.errorString()));
    return readLog(&logFile, logPath, candidates);
}
