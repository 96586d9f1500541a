/*
 * Reads the installer's app configuration from the embedded common.json, and apply() then sets up
 * the application from it. apply() installs a Chinese or Japanese translator by area. With the
 * configuration loaded, it also sets the app name, resolves the package name from the registry or
 * a fallback, writes it to a hidden file on install and configures the telemetry library. In every
 * case it sets the telemetry language and DOID, calls CurlSender::install, and sets the icon,
 * style sheet and fonts. The static helpers take their inputs as arguments, so they work without
 * an instance.
 */
#include "setupconfig.h"

#include "curlsender.h"

#include <languagedata.h>
#include <libbeacon.h>
#include <platform/process.h>
#include <platform/registry.h>
#include <platform/system.h>

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QResource>
#include <QStandardPaths>
#include <QTranslator>

namespace {

// The package-name key is this path plus a backslash and the app's unique name.
const char kUninstallKey[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The telemetry DOID is read from this key on every apply().
const char kVireoKey[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VireoZkit";

// A missing or unreadable file, or text that is not a JSON object, gives an empty object.
QJsonObject readJsonObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Numbers use up to 16 significant digits, so an id of 1234567890 stays "1234567890" rather than
// an exponent form; values that are neither numbers nor strings give an empty string.
QString valueText(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 16);
    return value.toString();
}

} // namespace

SetupConfig::SetupConfig()
{
    QFile file(QStringLiteral(":/common/common.json"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // _loaded stays false unless "appConfig" is an object, and the getters then return empty
    // strings.
    if (!doc.isObject() || !doc.object().value(QStringLiteral("appConfig")).isObject())
        return;
    _appConfig = doc.object().value(QStringLiteral("appConfig")).toObject();
    _loaded = true;
}

QString SetupConfig::appUniqueName() const
{
    return _appConfig.value(QStringLiteral("appUniqueName")).toString();
}

QString SetupConfig::instanceMutexName() const
{
    // Example: appId 100 and clientId 200 give "100200".
    return valueText(_appConfig.value(QStringLiteral("appId"))) +
           valueText(_appConfig.value(QStringLiteral("clientId")));
}

// Reads the resource again, independent of the constructor. It returns false only when the file
// cannot be opened; a missing key gives an empty name and true. Example: "bin/game.exe@x" gives
// "bin/game.exe".
bool SetupConfig::shortcutBaseName(QString *name)
{
    QFile file(QStringLiteral(":/common/common.json"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject game =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("gameConfig")).toObject();
    const QString path = game.value(QStringLiteral("mainExeRelativePath")).toString();
    *name = path.section(QLatin1Char('@'), 0, 0);
    return true;
}

QString SetupConfig::reportHost(const QJsonObject &appConfig)
{
    const QJsonArray hosts = appConfig.value(QStringLiteral("tlogHost")).toArray();
    // With no "hostEnv" the index is 2; an index outside the "tlogHost" array logs a warning and
    // gives an empty host.
    const int env = appConfig.value(QStringLiteral("hostEnv")).toInt(2);
    if (env < 0 || env >= hosts.size()) {
        qWarning() << "hostEnv" << env << "names no report host of" << hosts.size();
        return QString();
    }
    return hosts.at(env).toString();
}

bool SetupConfig::isChineseArea(const QJsonObject &appConfig)
{
    return appConfig.value(QStringLiteral("area")).toString() == QLatin1String("CN");
}

QString SetupConfig::adTagName(const QString &packageName, const QString &appUniqueName)
{
    const QStringList parts = packageName.split(QLatin1Char('_'));
    // Example: "App_x_tag_setup.exe" with unique name "App" splits into four parts and gives
    // "tag"; any other part count or prefix or suffix gives an empty string.
    if (parts.size() == 4 && packageName.startsWith(appUniqueName) && packageName.endsWith(QLatin1String("setup.exe")))
        return parts.at(2);
    return QString();
}

QString SetupConfig::packageNameFilePath(const QString &appUniqueName)
{
    // The file sits in a directory named after the unique name, beside the app-local data
    // directory: base "/../" plus the name, then "/PackageName.db".
    const QString base =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/../");
    return QDir::cleanPath(QDir(base).absoluteFilePath(appUniqueName)) + QStringLiteral("/PackageName.db");
}

QString SetupConfig::packageNameRegistryKey(const QString &appUniqueName)
{
    return QString::fromLatin1(kUninstallKey) + QLatin1Char('\\') + appUniqueName;
}

QString SetupConfig::styleSheet(const QString &pluginDir)
{
    QFile file(QStringLiteral(":/qss/default.css"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The placeholder becomes the plugin directory so paths in the sheet point into it; an
    // unreadable resource gives an empty sheet, and applyStyle then keeps the current one.
    return QString::fromUtf8(file.readAll()).replace(QStringLiteral("@PLUGINDIR@"), pluginDir);
}

void SetupConfig::apply(Role role, const QString &fallbackPackageName, const QString &pluginDir)
{
    const bool chinese = isChineseArea(_appConfig);
    const QString language = LanguageData::name(chinese ? LanguageData::zh_cn : LanguageData::jp);
    // The translator is parented to the application and installed only when the .qm file loads.
    auto *translator = new QTranslator(qApp);
    if (translator->load(chinese ? QStringLiteral(":/tr/qm/zh-cn-cn.qm") : QStringLiteral(":/tr/qm/jp.qm")))
        QCoreApplication::installTranslator(translator);

    // Without a loaded configuration, the app name, package name file and channel, version and
    // host setup are skipped, but language, DOID, sender, icon and style are still set.
    if (_loaded) {
        QCoreApplication::setApplicationName(_appConfig.value(QStringLiteral("appName")).toString());
        const QString name = packageName(role, fallbackPackageName);
        // Only the install role writes the package name file.
        if (role == Role::Install)
            writePackageNameFile(name);
        setUpTelemetry(name, pluginDir, language);
    }
    libbeacon::ins()->setLanguage(language);
    libbeacon::ins()->setDoid(QString::fromStdString(platform::registry::readString(kVireoKey, "DOID")));
    CurlSender::install(pluginDir);

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/ico/app.ico")));
    applyStyle(pluginDir);
}

QString SetupConfig::packageName(Role role, const QString &fallback) const
{
    const std::string key = packageNameRegistryKey(appUniqueName()).toStdString();
    QString name = QString::fromStdString(platform::registry::readString(key, "PackageName"));
    // An empty registry value falls back to the given name for installs, and to the running
    // executable's file name, such as "setup.exe", for every other role.
    if (name.isEmpty()) {
        name = role == Role::Install
                   ? fallback
                   : QFileInfo(QString::fromStdString(platform::process::currentExePath())).fileName();
    }
    return name;
}

void SetupConfig::writePackageNameFile(const QString &name) const
{
    const QString path = packageNameFilePath(appUniqueName());
    // The directory is created first so a first install can write the file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The name is written as UTF-8 without a newline, and the file is hidden only when the
        // open succeeded; the name is logged in either case.
        file.write(name.toUtf8());
        file.close();
        platform::setFileHidden(path.toStdString(), true);
    }
    qInfo() << "current packagename:" << name;
}

void SetupConfig::setUpTelemetry(const QString &packageName, const QString &pluginDir, const QString &language) const
{
    libbeacon::ChannelInfo channel;
    channel.platid = _appConfig.value(QStringLiteral("platId")).toInt();
    channel.sdkchannel = valueText(_appConfig.value(QStringLiteral("sdkChannel")));
    // The client id fills both the channel's game app id and, below, the HTTP client id.
    channel.vgameappid = valueText(_appConfig.value(QStringLiteral("clientId")));
    channel.appid = valueText(_appConfig.value(QStringLiteral("appId")));
    channel.packagename = _appConfig.value(QStringLiteral("packageName")).toString();
    channel.installexename = packageName;
    channel.adtagname = adTagName(packageName, appUniqueName());
    const QString rcc = pluginDir + QStringLiteral("/exresource.rcc");
    // The ad values come from a resource inside exresource.rcc, so the rcc must be registered
    // before extend.json is read. Without a plugin directory, the file or a successful
    // registration, campid and adplatid stay at their defaults.
    if (!pluginDir.isEmpty() && QFileInfo::exists(rcc) && QResource::registerResource(rcc)) {
        const QJsonObject extend = readJsonObject(QStringLiteral(":/ad/extend.json"));
        channel.campid = valueText(extend.value(QStringLiteral("campid")));
        channel.adplatid = valueText(extend.value(QStringLiteral("adPlatId")));
    }
    libbeacon::ins()->resetChannelInfo(channel);

    libbeacon::VersionInfo version;
    QFile versionFile(QStringLiteral(":/version/version.txt"));
    if (versionFile.open(QIODevice::ReadOnly))
        version.launcherversion = QString::fromUtf8(versionFile.readAll()).trimmed();
    libbeacon::ins()->resetVersionInfo(version);

    libbeacon::HttpInfo http;
    // An out-of-range host index leaves the host empty.
    http.host = reportHost(_appConfig);
    http.clientid = valueText(_appConfig.value(QStringLiteral("clientId")));
    http.signkey = _appConfig.value(QStringLiteral("clientKey")).toString();
    http.lang = language;
    libbeacon::ins()->resetInfo(http);
}

void SetupConfig::applyStyle(const QString &pluginDir)
{
    const QString sheet = styleSheet(pluginDir);
    if (!sheet.isEmpty())
        qApp->setStyleSheet(sheet);

    const char *files[] = {"/SourceHanSansCN-Bold.otf", "/SourceHanSansCN-Medium.otf", "/SourceHanSansCN-Regular.otf",
                           "/Roboto-Regular.ttf", "/Roboto-Medium.ttf"};
    // Fonts are loaded from the plugin directory; a file that fails to load is ignored.
    for (const char *file : files)
        QFontDatabase::addApplicationFont(pluginDir + QString::fromLatin1(file));
    // The font files here may carry other family names (Noto Sans CJK stands
    // in for Source Han Sans): the names the style sheet uses map to them.
    QFont::insertSubstitutions(QStringLiteral("Source Han Sans CN Regular"),
                               {QStringLiteral("Source Han Sans CN"), QStringLiteral("Noto Sans CJK SC")});
    QFont::insertSubstitutions(QStringLiteral("Source Han Sans CN Medium"),
                               {QStringLiteral("Source Han Sans CN"), QStringLiteral("Noto Sans CJK SC")});
    QFont::insertSubstitutions(QStringLiteral("Source Han Sans CN Bold"),
                               {QStringLiteral("Source Han Sans CN"), QStringLiteral("Noto Sans CJK SC")});
    // The application font uses the substituted family, with antialiasing preferred and vertical
    // hinting only.
    QFont font(QStringLiteral("Source Han Sans CN Regular"));
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferVerticalHinting);
    QApplication::setFont(font);
}
