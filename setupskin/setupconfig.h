#pragma once

#include <QJsonObject>
#include <QString>

// The installer's embedded configuration and what is set up from it before a
// window is built: application name, package name, telemetry, language,
// style sheet and fonts.
class SetupConfig
{
public:
    enum class Role { Install, Uninstall };

    // Reads ":/common/common.json". An unreadable configuration leaves every
    // value empty; loaded() tells.
    SetupConfig();

    bool loaded() const { return _loaded; }
    QJsonObject appConfig() const { return _appConfig; }
    QString appUniqueName() const;
    // The launcher's single-instance mutex: appId followed by clientId.
    QString instanceMutexName() const;

    // Needs the QApplication. `fallbackPackageName` is used by the installer
    // when the registry has no package name.
    void apply(Role role, const QString &fallbackPackageName, const QString &pluginDir);

    // The part of gameConfig.mainExeRelativePath before the first "@";
    // false when the configuration cannot be read.
    static bool shortcutBaseName(QString *name);

    // Pieces of apply(), open for tests.
    static QString reportHost(const QJsonObject &appConfig);
    static bool isChineseArea(const QJsonObject &appConfig);
    static QString adTagName(const QString &packageName, const QString &appUniqueName);
    static QString packageNameFilePath(const QString &appUniqueName);
    static QString packageNameRegistryKey(const QString &appUniqueName);
    static QString styleSheet(const QString &pluginDir);

private:
    QString packageName(Role role, const QString &fallback) const;
    void writePackageNameFile(const QString &name) const;
    void setUpTelemetry(const QString &packageName, const QString &pluginDir, const QString &language) const;
    static void applyStyle(const QString &pluginDir);

    QJsonObject _appConfig;
    bool _loaded = false;
};
