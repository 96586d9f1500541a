/*
 * Fills ServiceConfig from two JSON files compiled in as Qt resources: ids and keys from the
 * deployment file, and the activation report key and crash-report DSNs from the build file. load()
 * reads both files and copies the string fields. It requires exactly three appKey and three aesKey
 * entries and keeps only the DSNs that parseDsn() accepts.
 */
#include "serviceconfig.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// Sets `error` when the file cannot be opened or its top level is not a JSON object; `object` is
// left untouched on failure.
bool readObject(const QString &path, QJsonObject *object, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object: %2").arg(path, parseError.errorString());
        return false;
    }
    *object = doc.object();
    return true;
}

// A non-array value gives an empty list, and non-string elements become empty strings.
QStringList stringList(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray())
        out.append(v.toString());
    return out;
}

} // namespace

bool ServiceConfig::load(QString *error)
{
    QJsonObject deployment;
    QJsonObject secrets;
    // Short-circuits, so `error` names the first file that failed.
    if (!readObject(QStringLiteral(":/deploy/deployment.json"), &deployment, error) ||
        !readObject(QStringLiteral(":/deploy/build.json"), &secrets, error))
        return false;
    const QJsonObject app = deployment.value("appConfig").toObject();
    appId = app.value("appId").toString();
    appKeys = stringList(app.value("appKey"));
    aesKeys = stringList(app.value("aesKey"));
    clientKey = app.value("clientKey").toString();
    clientId = app.value("clientId").toString();
    launcherAppId = app.value("launcherAppId").toString();
    launcherClientId = app.value("launcherclientId").toString();
    activeReportKey = secrets.value("activeReportKey").toString();
    // The fields are already assigned when this check fails, so a failed load leaves them partly
    // updated.
    if (appKeys.size() != 3 || aesKeys.size() != 3) {
        *error = QStringLiteral("the deployment needs three appKey and three aesKey entries");
        return false;
    }
    // Cleared so a repeated load does not pile up entries; a missing or malformed DSN is skipped
    // without error, so dsns ends with zero to two entries.
    dsns.clear();
    for (const char *name : {"sentryDsnCn", "sentryDsnGlobal"}) {
        Dsn dsn;
        if (parseDsn(secrets.value(QLatin1String(name)).toString(), &dsn))
            dsns.append(dsn);
    }
    return true;
}

bool ServiceConfig::parseDsn(const QString &text, Dsn *dsn)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.userName().isEmpty())
        return false;
    const QString path = url.path();
    const QString project = path.section(QLatin1Char('/'), -1);
    if (project.isEmpty())
        return false;
    dsn->publicKey = url.userName();
    dsn->project = project;
    return true;
}
