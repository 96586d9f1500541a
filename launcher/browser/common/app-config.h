#pragma once

#include "../../mask/languagedata.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

namespace qCommon {

// The loaded deployment configuration; a value record copied freely.
struct AppCoreData
{
    QString launcherAppId;
    QString appId;
    QString appKey;
    QString aesKey;
    QString clientKey;
    QString clientId;
    QString launcherClientId;
    QStringList bffHosts;
    QStringList riskHosts;
    QStringList tlogHosts;
    qint32 platId = 3;
    QString sdkChannel;
    QString appUniqueName;
    QString appName;
    QString area;
    QString defaultLanguage;
    QString countryCode;
    QString packageName;
    QJsonObject comParams;
    QString homePage;
    QString acceptLanguage;
    qint32 hostEnv = -1;
};

// Result of reading one deciphered configuration document.
struct ParsedConfig
{
    bool ok = false;
    QString error; // why the document was refused, when !ok
    AppCoreData data;
    LanguageData::Type language = LanguageData::zh_cn;
};

// The configuration singleton and the launcher's internal event bus.
class AppConfig : public QObject
{
    Q_OBJECT
public:
    static AppConfig *instance();

    // Reads the channel file or the embedded configuration, deciphers and
    // applies it. Returns false (defaults kept, cause logged) when no usable
    // configuration was found.
    bool load();
    // Why the last load() kept the defaults; empty after a successful load.
    // The cause is logged before the log file exists, so the application
    // object repeats it there.
    QString loadError() const { return _loadError; }

    AppCoreData appCoreData() const { return _coreData; }
    void setAppCoreData(const AppCoreData &data);

    QString languageName() const { return _languageName; }
    LanguageData::Type language() const { return _language; }

    void setAgreed(bool agreed) { _agreed = agreed; }
    bool isAgreed() const { return _agreed; }

    void addEmbeddedWebviewAllowlist(const QStringList &urls);
    bool isEmbeddedWebviewAllowed(const QString &url) const;
    QStringList embeddedWebviewAllowlist() const { return _allowlist; }

    void resetReport(bool withInstallInfo);
    void initOther();
    QString installPackageName();

    // Key string of the embedded configuration, built from ":/com/launcher.json".
    static QString launcherConfigKey();

    // The channel directory beside the program.
    static QString channelDirPath();
    // Turns a deciphered document into configuration data; never throws and
    // never indexes past the end of a per-environment list.
    static ParsedConfig parse(const QByteArray &json);
    // "comParamsEx" resolved for one environment.
    static QJsonObject resolveComParams(const QJsonObject &comParamsEx, int hostEnv);
    // The ad tag carried by an installer package name, empty when it has none.
    static QString adTagName(const QString &packageName, const QString &appUniqueName);
    // Entry `hostEnv` of a per-environment list, empty when `hostEnv` is not
    // one of the environments 0..2 or the list is too short.
    static QString envValue(const QStringList &list, int hostEnv);

signals:
    void sigAgree();
    void sigDoidFinished();
    void sigJSExecFinished(QJsonObject);
    void sigCloseWhenReturn(QString);
    void sigReturnJs(bool success, QString originUrl, QString data, QString handleId);

private:
    AppConfig() = default;
    void blockedAfterDoid();
    void resetCcr();
    void finishDoid(const QString &doid);

    AppCoreData _coreData;
    QString _loadError;
    QString _languageName = QStringLiteral("zh-cn");
    bool _agreed = false;
    QStringList _allowlist;
    LanguageData::Type _language = LanguageData::zh_cn;
};

} // namespace qCommon
