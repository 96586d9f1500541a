// How the installer reads its configuration: report host, area, ad tag and
// the package-name file shared with the launcher.

#include <setupconfig.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

class TstSetupConfig : public QObject
{
    Q_OBJECT

private slots:
    void reportHost_data();
    void reportHost();
    void chineseAreaIsExactlyCN_data();
    void chineseAreaIsExactlyCN();
    void adTagName_data();
    void adTagName();
    void packageNameFileIsTheLaunchers();
};

void TstSetupConfig::reportHost_data()
{
    QTest::addColumn<QJsonValue>("hostEnv");
    QTest::addColumn<QString>("host");
    // Without hostEnv the last entry, index 2 of the three-entry list, is expected. Index 0 gives
    // the test host and index 1 the pre-release host.
    QTest::newRow("missing: production") << QJsonValue(QJsonValue::Undefined) << "https://prod";
    QTest::newRow("test") << QJsonValue(0) << "https://test";
    QTest::newRow("pre-release") << QJsonValue(1) << "https://pre";
    // Indices outside the list name no host (and read nothing beyond it).
    QTest::newRow("past the end") << QJsonValue(3) << "";
    // -1 must also give an empty string, just like index 3, one past the last entry.
    QTest::newRow("negative") << QJsonValue(-1) << "";
}

void TstSetupConfig::reportHost()
{
    QFETCH(QJsonValue, hostEnv);
    QFETCH(QString, host);
    // The host list is ordered so that hostEnv works as an index into it.
    QJsonObject config{{"tlogHost", QJsonArray{"https://test", "https://pre", "https://prod"}}};
    if (!hostEnv.isUndefined())
        config.insert("hostEnv", hostEnv);
    QCOMPARE(SetupConfig::reportHost(config), host);
}

void TstSetupConfig::chineseAreaIsExactlyCN_data()
{
    QTest::addColumn<QJsonValue>("area");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("CN") << QJsonValue("CN") << true;
    // Lower-case "cn" is rejected, so the area comparison is case-sensitive.
    QTest::newRow("cn") << QJsonValue("cn") << false;
    QTest::newRow("JP") << QJsonValue("JP") << false;
    // A configuration without "area" counts as not Chinese.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
}

void TstSetupConfig::chineseAreaIsExactlyCN()
{
    QFETCH(QJsonValue, area);
    QFETCH(bool, chinese);
    QJsonObject config;
    if (!area.isUndefined())
        config.insert("area", area);
    QCOMPARE(SetupConfig::isChineseArea(config), chinese);
}

void TstSetupConfig::adTagName_data()
{
    QTest::addColumn<QString>("packageName");
    QTest::addColumn<QString>("tag");
    // The expected tag is the third underscore-separated part, and only when the name splits into
    // exactly four parts: the application name, "web", the tag, and "setup.exe".
    QTest::newRow("four parts") << "VireoZkit_web_abc_setup.exe"
                                << "abc";
    QTest::newRow("five parts") << "VireoZkit_web_abc_x_setup.exe"
                                << "";
    QTest::newRow("three parts") << "VireoZkit_abc_setup.exe"
                                 << "";
    QTest::newRow("other product") << "Other_web_abc_setup.exe"
                                   << "";
    // The ending is compared case-sensitively, so "setup.EXE" gives no tag.
    QTest::newRow("upper-case ending") << "VireoZkit_web_abc_setup.EXE"
                                       << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TstSetupConfig::adTagName()
{
    QFETCH(QString, packageName);
    QFETCH(QString, tag);
    QCOMPARE(SetupConfig::adTagName(packageName, QStringLiteral("VireoZkit")), tag);
}

void TstSetupConfig::packageNameFileIsTheLaunchers()
{
    // The launcher keeps its data in the data home under appUniqueName.
    QCoreApplication::setApplicationName(QStringLiteral("VireoZkit"));
    // The expected path follows whatever XDG_DATA_HOME the test runner sets, with the application
    // name as the folder and PackageName.db as the file.
    QCOMPARE(SetupConfig::packageNameFilePath(QStringLiteral("VireoZkit")),
             qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/VireoZkit/PackageName.db"));
    // The registry key is checked as a plain string, the uninstall key under HKEY_LOCAL_MACHINE
    // with the application name appended, even on a platform without a registry.
    QCOMPARE(SetupConfig::packageNameRegistryKey(QStringLiteral("VireoZkit")),
             QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VireoZkit"));
}

QTEST_GUILESS_MAIN(TstSetupConfig)
#include "tst_setupconfig.moc"
