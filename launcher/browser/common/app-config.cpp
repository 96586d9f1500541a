/*
 * Keeps the launcher configuration as a process-wide singleton. load() takes either a channel lock
 * file or the embedded resource, deciphers it with libwire, parses the JSON into AppCoreData
 * (choosing per-environment values by hostEnv) and resets beacon reporting. initOther() depends on
 * that data: it resets reporting again with install details, sets up requests and gets a device
 * identifier, either stored locally or served by the risk service. finishDoid() then asks two
 * services whether BFF and risk transport stay encrypted and emits sigDoidFinished.
 */
#include "app-config.h"

#include "common.h"
#include "doid.h"
#include "http-helper.h"

#include <libbeacon.h>
#include <libwire.h>
#include <platform/registry.h>
#include <platform/system.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QResource>

namespace qCommon {

namespace {

// Registry value name shared by installPackageName() and resetReport(), so both read and write the
// same entry.
const char kPackageNameValue[] = "PackageName";

QString packageNameKey(const QString &appUniqueName)
{
    // The unique name and the "PackageName" text are appended with no separator, so "App" gives
    // the subkey "...\Uninstall\AppPackageName".
    return QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
           appUniqueName + QStringLiteral("PackageName");
}

QString readRegistry(const QString &key, const char *value)
{
    return QString::fromStdString(platform::registry::readString(key.toStdString(), value));
}

void writeRegistry(const QString &key, const char *value, const QString &text)
{
    // A failed write is only logged, and callers carry on with the name they already have.
    if (!platform::registry::writeString(key.toStdString(), value, text.toStdString()))
        qWarning() << "registry write failed:" << key << value;
}

QString valueText(const QJsonValue &value)
{
    // Scalars become text: a number is printed with 17 significant digits, so 12345 gives "12345".
    // Arrays, objects and null give an empty string.
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

QStringList stringList(const QJsonValue &value)
{
    // A non-array value gives an empty list. A non-string element gives an empty string, so
    // positions still match environment indexes.
    QStringList list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &v : array)
        list << v.toString();
    return list;
}

// The identifier travels in headers, the registry and replies to the page:
// a served one is taken only when it is a short printable ASCII text.
bool isUsableServedDoid(const QString &doid)
{
    // Allows 1 to 128 characters, each from '!' (0x21) to '~' (0x7e), which excludes spaces and
    // control characters.
    if (doid.isEmpty() || doid.size() > 128)
        return false;
    for (const QChar c : doid) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

} // namespace

AppConfig *AppConfig::instance()
{
    // A function-local static is built on the first call, and C++11 makes that initialisation
    // thread-safe. The constructor is private, so this is the only instance.
    static AppConfig config;
    return &config;
}

QString AppConfig::channelDirPath()
{
    // Resolved against the executable's folder, not the working directory.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/channel");
}

QString AppConfig::envValue(const QStringList &list, int hostEnv)
{
    // Only the three environments exist: a longer list does not make index 3
    // one, or the keys would belong to another environment than the hosts.
    if (hostEnv < 0 || hostEnv > 2 || hostEnv >= list.size())
        return QString();
    // For example, list {a, b, c} with hostEnv 1 gives "b".
    return list.at(hostEnv);
}

QJsonObject AppConfig::resolveComParams(const QJsonObject &comParamsEx, int hostEnv)
{
    QJsonObject params;
    // An array value is reduced to its hostEnv entry through valueText, and an index outside the
    // array keeps the key with an empty string. Any other value is copied unchanged: {"x": [1,
    // "y", true]} with hostEnv 2 gives {"x": "true"}.
    for (auto it = comParamsEx.begin(); it != comParamsEx.end(); ++it) {
        if (it.value().isArray()) {
            const QJsonArray array = it.value().toArray();
            params.insert(it.key(), hostEnv >= 0 && hostEnv < array.size() ? valueText(array.at(hostEnv)) : QString());
        } else {
            params.insert(it.key(), it.value());
        }
    }
    return params;
}

QString AppConfig::adTagName(const QString &packageName, const QString &appUniqueName)
{
    const QStringList parts = packageName.split('_');
    // "App_x_tag_setup.exe" with the unique name "App" splits into four parts and gives "tag". Any
    // other part count, prefix or ending gives an empty string.
    if (parts.size() == 4 && packageName.startsWith(appUniqueName) && packageName.endsWith(QStringLiteral("setup.exe")))
        return parts.at(2);
    return QString();
}

ParsedConfig AppConfig::parse(const QByteArray &json)
{
    ParsedConfig result;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Invalid JSON and JSON that is not an object are both refused, and empty input gets its own
    // message.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        result.error = json.isEmpty() ? QStringLiteral("empty or undecipherable text")
                                      : QStringLiteral("not a JSON object: ") + error.errorString();
        return result;
    }
    const QJsonValue appConfig = doc.object().value(QStringLiteral("appConfig"));
    if (!appConfig.isObject()) {
        result.error = QStringLiteral("no \"appConfig\" object");
        return result;
    }
    const QJsonObject o = appConfig.toObject();
    AppCoreData &d = result.data;
    d.launcherAppId = o.value("launcherAppId").toString();
    d.appId = o.value("appId").toString();
    d.clientKey = o.value("clientKey").toString();
    d.clientId = o.value("clientId").toString();
    d.launcherClientId = o.value("launcherclientId").toString();
    d.bffHosts = stringList(o.value("bffHost"));
    d.riskHosts = stringList(o.value("riskHost"));
    d.tlogHosts = stringList(o.value("tlogHost"));
    // A missing platId becomes 0, not the struct default of 3.
    d.platId = o.value("platId").toInt(0);
    d.sdkChannel = o.value("sdkChannel").toString();
    d.appUniqueName = o.value("appUniqueName").toString();
    d.appName = o.value("appName").toString();
    d.area = o.value("area").toString();
    d.defaultLanguage = o.value("defaultLanguage").toString();
    d.packageName = o.value("packageName").toString();
    d.acceptLanguage = o.value("acceptLanguage").toString();
    // A missing or non-numeric hostEnv selects environment 2.
    d.hostEnv = o.value("hostEnv").toInt(2);

    // The area is compared case-insensitively. "cn" skips comParamsEx and fixes countryCode to
    // "CN"; any other area resolves comParamsEx for hostEnv.
    if (d.area.toLower() != QLatin1String("cn"))
        d.comParams = resolveComParams(o.value("comParamsEx").toObject(), d.hostEnv);
    else
        d.countryCode = QStringLiteral("CN");

    // A deployment with an environment outside the three known ones, or with
    // a per-environment list that is too short, still loads: the affected
    // values stay empty and the cause is logged.
    if (d.hostEnv < 0 || d.hostEnv > 2)
        qWarning() << "configuration: hostEnv" << d.hostEnv << "is outside 0..2, per-environment values stay empty";
    const QStringList perEnv = {"appKey", "aesKey", "bffHost", "riskHost", "tlogHost", "homePages"};
    for (const QString &key : perEnv) {
        // A key that is missing or not an array counts as 0 entries. The check only warns and
        // never stops parsing.
        const qsizetype size = o.value(key).toArray().size();
        if (size < 3)
            qWarning() << "configuration:" << key << "has" << size << "entries instead of 3";
    }
    d.appKey = envValue(stringList(o.value("appKey")), d.hostEnv);
    d.aesKey = envValue(stringList(o.value("aesKey")), d.hostEnv);
    d.homePage = envValue(stringList(o.value("homePages")), d.hostEnv);

    const QString lang = d.defaultLanguage.toUpper();
    // Only "JP", in any case, selects Japanese; every other value, empty included, selects zh_cn.
    result.language = lang == QLatin1String("JP") ? LanguageData::jp : LanguageData::zh_cn;
    result.ok = true;
    return result;
}

bool AppConfig::load()
{
    // The embedded resource is the default, and a lock file in the channel folder takes precedence
    // over it.
    QString source = QStringLiteral(":/com/common.json");
    QString key;
    bool channel = false;
    const QFileInfoList locks =
        QDir(channelDirPath()).entryInfoList({QStringLiteral("*.lock")}, QDir::Files, QDir::Unsorted);
    if (!locks.isEmpty()) {
        source = locks.first().absoluteFilePath();
        // The key is the base name up to its first underscore: "abc_1.lock" has the base name
        // "abc_1", which gives the key "abc".
        key = locks.first().baseName().split('_').first();
        channel = true;
    } else {
        key = launcherConfigKey();
    }

    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        _loadError = source + QStringLiteral(" cannot be opened: ") + file.errorString();
        qCritical() << "configuration cannot be opened:" << source << file.errorString() << "- defaults kept";
        // On failure _coreData, the language and reporting keep their previous values, and only
        // _loadError records why.
        return false;
    }
    const QString text = QString::fromUtf8(file.readAll());
    // The ciphertext is deciphered with the chosen key and the channel flag, and the plain text is
    // parsed as UTF-8.
    const QString plain = libwire::outputDataOptimization(key, text, 3, channel);
    const ParsedConfig parsed = parse(plain.toUtf8());
    if (!parsed.ok) {
        _loadError = source + QStringLiteral(" cannot be used: ") + parsed.error;
        qCritical() << "configuration cannot be used:" << source << parsed.error << "- defaults kept";
        return false;
    }
    _loadError.clear();
    _language = parsed.language;
    _languageName = LanguageData::name(parsed.language);
    setAppCoreData(parsed.data);
    // Reporting is reset without install information here, so the registry is not touched during
    // load().
    resetReport(false);
    return true;
}

void AppConfig::setAppCoreData(const AppCoreData &data)
{
    // Replaces the whole record; no field is merged with the previous data.
    _coreData = data;
    qInfo() << "setAppCoreData:" << data.appId << data.appUniqueName;
}

void AppConfig::addEmbeddedWebviewAllowlist(const QStringList &urls)
{
    for (const QString &url : urls) {
        // Exact, case-sensitive duplicates are skipped, and insertion order is kept.
        if (!_allowlist.contains(url, Qt::CaseSensitive))
            _allowlist << url;
    }
}

bool AppConfig::isEmbeddedWebviewAllowed(const QString &url) const
{
    for (const QString &prefix : _allowlist) {
        // A URL is allowed when it starts with any stored entry, compared case-sensitively. An
        // empty allowlist allows nothing.
        if (url.startsWith(prefix, Qt::CaseSensitive))
            return true;
    }
    return false;
}

QString AppConfig::launcherConfigKey()
{
    QFile file(QStringLiteral(":/com/launcher.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    QString version = o.value("version").toString();
    version.replace('.', '_');
    QString time = o.value("time").toString();
    time.replace('-', '/').replace(' ', '-');
    // For example, launcherAppId "L", version "1.2" and time "x-y z" give "L1_2x/y-z". A missing
    // file gives an empty key, and unreadable JSON leaves every piece empty.
    return o.value("launcherAppId").toString() + version + time;
}

QString AppConfig::installPackageName()
{
    const QString key = packageNameKey(_coreData.appUniqueName);
    // The registry is read first. If it is empty, the name comes from PackageName.db in the data
    // folder and is written back to the registry, even when the file could not be read.
    QString name = readRegistry(key, kPackageNameValue);
    if (name.isEmpty()) {
        QFile file(dataDirPath() + QStringLiteral("/PackageName.db"));
        if (file.open(QIODevice::ReadOnly))
            name = QString::fromUtf8(file.readAll());
        writeRegistry(key, kPackageNameValue, name);
    }
    return name;
}

void AppConfig::resetReport(bool withInstallInfo)
{
    libbeacon::ChannelInfo channel;
    // Every channel field comes from _coreData, so load() or setAppCoreData() must run before
    // this.
    channel.platid = _coreData.platId;
    channel.sdkchannel = _coreData.sdkChannel;
    channel.vgameappid = _coreData.clientId;
    channel.appid = _coreData.appId;
    channel.packagename = _coreData.packageName;
    channel.islauncher = QStringLiteral("1");
    if (withInstallInfo)
        channel.installexename = installPackageName();

    const QString rcc = QCoreApplication::applicationDirPath() + QStringLiteral("/exresource.rcc");
    // The optional exresource.rcc beside the program is registered on each call. Its campid and
    // adPlatId go through valueText, so numeric values become text.
    if (QFileInfo::exists(rcc)) {
        QResource::registerResource(rcc);
        QFile extend(QStringLiteral(":/ad/extend.json"));
        if (extend.open(QIODevice::ReadOnly)) {
            const QJsonDocument doc = QJsonDocument::fromJson(extend.readAll());
            if (doc.isObject()) {
                const QJsonObject o = doc.object();
                channel.campid = valueText(o.value("campid"));
                channel.adplatid = valueText(o.value("adPlatId"));
                qDebug() << "load" << o;
            }
        }
    } else {
        qInfo() << "file not Exist." << rcc;
    }

    if (withInstallInfo) {
        const QString key = packageNameKey(_coreData.appUniqueName);
        const QString path = dataDirPath() + QStringLiteral("/PackageName.db");
        QString name = readRegistry(key, kPackageNameValue);
        // A registry value wins and is mirrored into PackageName.db, which is marked hidden.
        // Otherwise the file's contents are copied to the registry, but only if the file opens.
        if (name.isEmpty()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                name = QString::fromUtf8(file.readAll());
                writeRegistry(key, kPackageNameValue, name);
            }
        } else {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                file.write(name.toUtf8());
                file.close();
                platform::setFileHidden(path.toStdString(), true);
            }
        }
        channel.adtagname = adTagName(name, _coreData.appUniqueName);
    }
    libbeacon::ins()->resetChannelInfo(channel);

    libbeacon::VersionInfo version;
    version.launcherversion = QString::fromLatin1(kLauncherVersion);
    libbeacon::ins()->resetVersionInfo(version);

    libbeacon::HttpInfo info;
    // The tlog host for the current environment; it is empty when hostEnv is outside 0..2 or the
    // list is short.
    info.host = envValue(_coreData.tlogHosts, _coreData.hostEnv);
    info.clientid = _coreData.clientId;
    info.signkey = _coreData.clientKey;
    info.lang = _languageName;
    libbeacon::ins()->resetInfo(info);
}

void AppConfig::initOther()
{
    qInfo() << "Start initialization and get configuration";
    // Install details are reported first, then requests are configured, and only then is the
    // device identifier fetched, which may wait for the network.
    resetReport(true);
    qRequest::initConfig();
    blockedAfterDoid();
}

void AppConfig::finishDoid(const QString &doid)
{
    // Stores the chosen identifier, starts the two transport requests, and then tells listeners
    // the identifier is ready.
    storeDoid(doid);
    resetCcr();
    emit sigDoidFinished();
}

void AppConfig::blockedAfterDoid()
{
    const QString stored = readStoredDoid();
    const QString candidate = candidateDoid();
    // When an identifier is already stored, no request is made and finishDoid runs synchronously
    // inside initOther().
    if (!stored.isEmpty()) {
        qInfo() << "A DOID was found locally, so the API request was skipped.";
        finishDoid(candidate);
        return;
    }
    // Every outcome of the reply ends in finishDoid. The served DOID is used only when it passes
    // isUsableServedDoid; otherwise, or when the request fails, the local candidate is used.
    qRequest::riskHdGet(candidate, this, [this, candidate](int code, const QByteArray &body) {
        const qRequest::ResponseResult result = qRequest::ResponseResult::parse(code, body);
        QString doid = candidate;
        if (result.ok) {
            // valueText turns a numeric DOID into text; a missing one becomes empty and is
            // rejected.
            const QString served = valueText(result.data.toObject().value(QStringLiteral("DOID")));
            if (isUsableServedDoid(served))
                doid = served;
            else
                qWarning() << "device identifier answer carries no usable DOID, length" << served.size()
                           << "- using the local one";
        } else {
            qWarning() << "device identifier request failed:" << result.errorText() << "- using the local one";
        }
        finishDoid(doid);
    });
}

void AppConfig::resetCcr()
{
    // "ccr" true means the service wants plain transport for that API.
    qRequest::commonInit(this, [](int code, const QByteArray &body) {
        const qRequest::ResponseResult result = qRequest::ResponseResult::parse(code, body);
        if (!result.ok) {
            qWarning() << "commonInit failed:" << result.errorText() << "- BFF transport unchanged";
            return;
        }
        // A missing or non-boolean "ccr" counts as false, which keeps BFF encryption on.
        const bool ccr = result.data.toObject().value(QStringLiteral("ccr")).toBool(false);
        qInfo() << "commonInit ccr:" << ccr << "- BFF transport encryption" << !ccr;
        libwire::resetBffAes(!ccr);
    });
    qRequest::riskBizInit(this, [](int code, const QByteArray &body) {
        const qRequest::ResponseResult result = qRequest::ResponseResult::parse(code, body);
        if (!result.ok) {
            qWarning() << "riskBizInit failed:" << result.errorText() << "- risk transport unchanged";
            return;
        }
        // The same rule applies to risk transport: encryption stays on unless "ccr" is true.
        const bool ccr = result.data.toObject().value(QStringLiteral("ccr")).toBool(false);
        qInfo() << "riskBizInit ccr:" << ccr << "- risk transport encryption" << !ccr;
        libwire::resetRiskAes(!ccr);
    });
}

} // namespace qCommon
