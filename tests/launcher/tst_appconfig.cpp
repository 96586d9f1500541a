// Configuration parsing, the start chain's helpers and the allow-list.
#include "app-config.h"
#include "http-helper.h"
#include "startup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTranslator>
#include <QtTest>

using qCommon::AppConfig;

namespace {

// Smallest appConfig the parser accepts; each per-environment value is a three-element array
// picked by hostEnv, and launcherclientId is spelled with a lower-case c, the key that fills
// launcherClientId.
QJsonObject baseConfig()
{
    // The same three hosts serve bff, risk and tlog, enough for hostMap's three-host rule.
    const QJsonArray three{"a0", "a1", "a2"};
    return QJsonObject{{"launcherAppId", "20031"},
                       {"appId", "10086"},
                       {"appKey", QJsonArray{"k0", "k1", "k2"}},
                       {"aesKey", QJsonArray{"s0", "s1", "s2"}},
                       {"clientKey", "ck"},
                       {"clientId", "600031"},
                       {"launcherclientId", "700031"},
                       {"bffHost", three},
                       {"riskHost", three},
                       {"tlogHost", three},
                       {"homePages", QJsonArray{"http://h0/", "http://h1/", "http://h2/"}},
                       {"platId", 7},
                       {"appUniqueName", "gameA"},
                       {"area", "JP"},
                       {"defaultLanguage", "CN"}};
}

QByteArray document(const QJsonObject &appConfig)
{
    // parse expects the settings under an appConfig key; a document without it is refused.
    return QJsonDocument(QJsonObject{{"appConfig", appConfig}}).toJson();
}

} // namespace

class TstAppConfig : public QObject
{
    Q_OBJECT
private slots:
    void perEnvironmentValuesFollowHostEnv_data();
    void perEnvironmentValuesFollowHostEnv();
    void comParamsAndArea_data();
    void comParamsAndArea();
    void language_data();
    void language();
    void refusesUnusableDocuments_data();
    void refusesUnusableDocuments();
    void adTagName_data();
    void adTagName();
    void allowlistIsCaseSensitivePrefix();
    void embeddedConfigurationLoads();
    void responseParsing_data();
    void responseParsing();
    void hostMapNeedsThreeHosts();
    void translationsFollowLanguage();
};

void TstAppConfig::perEnvironmentValuesFollowHostEnv_data()
{
    QTest::addColumn<QJsonValue>("hostEnv");
    QTest::addColumn<QJsonArray>("homePages");
    QTest::addColumn<int>("expectedEnv");
    QTest::addColumn<QString>("expectedHome");
    QTest::addColumn<QString>("expectedKey");
    const QJsonArray pages{"http://h0/", "http://h1/", "http://h2/"};
    // hostEnv 1 picks index 1 of both homePages and appKey.
    QTest::newRow("env 1") << QJsonValue(1) << pages << 1 << "http://h1/"
                           << "k1";
    // With hostEnv absent the parser uses 2, as an explicit 2 would.
    QTest::newRow("absent means 2") << QJsonValue(QJsonValue::Undefined) << pages << 2 << "http://h2/"
                                    << "k2";
    // Out of range or short lists leave the value empty instead of reading past the end.
    QTest::newRow("env 7") << QJsonValue(7) << pages << 7 << ""
                           << "";
    QTest::newRow("env -1") << QJsonValue(-1) << pages << -1 << ""
                            << "";
    // hostEnv 3 gives empty values even when homePages has a fourth entry.
    QTest::newRow("env 3 with a fourth entry")
        << QJsonValue(3) << QJsonArray{"http://h0/", "http://h1/", "http://h2/", "http://h3/"} << 3 << ""
        << "";
    // Each array is checked on its own: the one-entry homePages gives an empty page while appKey
    // still yields k2.
    QTest::newRow("short list") << QJsonValue(2) << QJsonArray{"http://h0/"} << 2 << ""
                                << "k2";
}

void TstAppConfig::perEnvironmentValuesFollowHostEnv()
{
    QFETCH(QJsonValue, hostEnv);
    QFETCH(QJsonArray, homePages);
    QJsonObject config = baseConfig();
    // An Undefined value means the key is left out of the document altogether.
    if (!hostEnv.isUndefined())
        config.insert("hostEnv", hostEnv);
    config.insert("homePages", homePages);
    const qCommon::ParsedConfig parsed = AppConfig::parse(document(config));
    QVERIFY(parsed.ok);
    QTEST(parsed.data.hostEnv, "expectedEnv");
    QTEST(parsed.data.homePage, "expectedHome");
    QTEST(parsed.data.appKey, "expectedKey");
    // Values that are not per-environment stay as given, whatever hostEnv is.
    QCOMPARE(parsed.data.platId, 7);
    QCOMPARE(parsed.data.launcherClientId, QString("700031"));
}

void TstAppConfig::comParamsAndArea_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QString>("countryCode");
    // Outside CN each comParamsEx array is cut down to its hostEnv entry (index 1 gives "b") and
    // other values pass through; countryCode stays empty.
    QTest::newRow("outside cn") << "JP" << QJsonObject{{"k", "b"}, {"m", 5}} << "";
    // Area is matched without regard to case: "Cn" empties comParams and sets countryCode to "CN".
    QTest::newRow("Cn") << "Cn" << QJsonObject() << "CN";
}

void TstAppConfig::comParamsAndArea()
{
    QFETCH(QString, area);
    QJsonObject config = baseConfig();
    config.insert("area", area);
    config.insert("hostEnv", 1);
    config.insert("comParamsEx", QJsonObject{{"k", QJsonArray{"a", "b", "c"}}, {"m", 5}});
    const qCommon::ParsedConfig parsed = AppConfig::parse(document(config));
    QVERIFY(parsed.ok);
    QTEST(parsed.data.comParams, "expected");
    QTEST(parsed.data.countryCode, "countryCode");
    // A short array yields an empty text rather than an out-of-range read.
    QCOMPARE(AppConfig::resolveComParams(QJsonObject{{"k", QJsonArray{"a"}}}, 2), QJsonObject({{"k", ""}}));
}

void TstAppConfig::language_data()
{
    QTest::addColumn<QString>("defaultLanguage");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    // Only jp selects Japanese; CN, EN and an empty value all fall back to zh_cn, named zh-cn.
    QTest::newRow("jp") << "jp" << int(LanguageData::jp) << "jp";
    QTest::newRow("CN") << "CN" << int(LanguageData::zh_cn) << "zh-cn";
    QTest::newRow("EN") << "EN" << int(LanguageData::zh_cn) << "zh-cn";
    QTest::newRow("missing") << "" << int(LanguageData::zh_cn) << "zh-cn";
}

void TstAppConfig::language()
{
    QFETCH(QString, defaultLanguage);
    QJsonObject config = baseConfig();
    config.insert("defaultLanguage", defaultLanguage);
    const qCommon::ParsedConfig parsed = AppConfig::parse(document(config));
    QVERIFY(parsed.ok);
    QTEST(int(parsed.language), "type");
    QTEST(LanguageData::name(parsed.language), "name");
}

void TstAppConfig::refusesUnusableDocuments_data()
{
    QTest::addColumn<QByteArray>("text");
    // Each row must give ok false with a non-empty error, from empty input through valid JSON that
    // lacks an appConfig object.
    QTest::newRow("undecipherable (empty)") << QByteArray();
    QTest::newRow("not json") << QByteArray("{\"appConfig\": ");
    QTest::newRow("array") << QByteArray("[1,2,3]");
    QTest::newRow("no appConfig") << QByteArray("{\"other\": {}}");
    QTest::newRow("appConfig not object") << QByteArray("{\"appConfig\": [\"x\"]}");
}

void TstAppConfig::refusesUnusableDocuments()
{
    QFETCH(QByteArray, text);
    const qCommon::ParsedConfig parsed = AppConfig::parse(text);
    QVERIFY(!parsed.ok);
    QVERIFY(!parsed.error.isEmpty());
}

void TstAppConfig::adTagName_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("tag");
    // The tag is the part between the version and _setup.exe, taken only when the name starts with
    // the app unique name passed in (gameA here); another game, an upper-case .EXE ending, no tag
    // or an empty name give an empty tag.
    QTest::newRow("tagged") << "gameA_1.0_tagX_setup.exe"
                            << "tagX";
    QTest::newRow("untagged") << "gameA_1.0_setup.exe"
                              << "";
    QTest::newRow("other game") << "gameB_1.0_tagX_setup.exe"
                                << "";
    QTest::newRow("wrong ending") << "gameA_1.0_tagX_setup.EXE"
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TstAppConfig::adTagName()
{
    QFETCH(QString, package);
    QTEST(AppConfig::adTagName(package, "gameA"), "tag");
}

void TstAppConfig::allowlistIsCaseSensitivePrefix()
{
    AppConfig *config = AppConfig::instance();
    // Duplicates are dropped and first-seen order kept; the instance is process-wide, so this list
    // persists into later slots.
    config->addEmbeddedWebviewAllowlist({"https://pay.example.com/", "https://pay.example.com/", "https://b/"});
    QCOMPARE(config->embeddedWebviewAllowlist(), QStringList({"https://pay.example.com/", "https://b/"}));
    // A URL is allowed when it begins with an entry exactly; a host differing only in letter case
    // is refused.
    QVERIFY(config->isEmbeddedWebviewAllowed("https://pay.example.com/checkout?x=1"));
    QVERIFY(!config->isEmbeddedWebviewAllowed("https://PAY.example.com/checkout"));
    QVERIFY(!config->isEmbeddedWebviewAllowed("https://other/"));
}

void TstAppConfig::embeddedConfigurationLoads()
{
    // The build enciphers the deployment configuration under the key that
    // the identity resource gives; loading it must succeed.
    QVERIFY(!AppConfig::launcherConfigKey().isEmpty());
    // Loads the configuration built into the binary, not baseConfig; its appId, three BFF hosts
    // and a home page are then checked.
    QVERIFY(AppConfig::instance()->load());
    const qCommon::AppCoreData data = AppConfig::instance()->appCoreData();
    QCOMPARE(data.appId, QString("10086"));
    QCOMPARE(data.bffHosts.size(), 3);
    QVERIFY(!data.homePage.isEmpty());
}

void TstAppConfig::responseParsing_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("info");
    // Transport status 200 with code 0 is success and carries data.
    QTest::newRow("success with ccr") << 200 << QByteArray(R"({"code":0,"data":{"ccr":true}})") << true << 0 << "";
    // A body without code is a failure whose code falls back to the transport status and whose
    // info comes from the body.
    QTest::newRow("no code") << 200 << QByteArray(R"({"info":"x"})") << false << 200 << "x";
    // A non-200 transport status keeps that status as code and ignores the body.
    QTest::newRow("502") << 502 << QByteArray("oops") << false << 502 << "Failed By NetError";
    // An unparsable body under 200 gives code 9994 with a format error text.
    QTest::newRow("garbage") << 200 << QByteArray("{nope") << false << 9994 << "Data format error";
}

void TstAppConfig::responseParsing()
{
    QFETCH(int, transport);
    QFETCH(QByteArray, body);
    const qRequest::ResponseResult result = qRequest::ResponseResult::parse(transport, body);
    QTEST(result.ok, "ok");
    QTEST(int(result.code), "code");
    QTEST(result.info, "info");
    if (result.ok)
        QCOMPARE(result.data.toObject().value("ccr").toBool(), true);
}

void TstAppConfig::hostMapNeedsThreeHosts()
{
    // Three hosts map to keys 0, 1 and 2 in order; fewer than three give an empty map.
    QCOMPARE(qRequest::hostMap({"a", "b", "c"}).value(2), QString("c"));
    QVERIFY(qRequest::hostMap({"a", "b"}).isEmpty());
}

void TstAppConfig::translationsFollowLanguage()
{
    // The loaded configuration says "CN": the simplified-Chinese catalogue.
    QCOMPARE(translationPath(), QString(":/i18n/tr/zh-cn-cn.qm"));
    struct
    {
        const char *path;
        const char *hint;
    } catalogues[] = {{":/i18n/tr/zh-cn-cn.qm", "长按 ESC 键退出全屏模式"},
                      {":/i18n/tr/jp.qm", "ESC キーを長押しして全画面表示を終了"}};
    // Each catalogue in the resources must load by its exact path and translate the same source
    // text in context ui to its own hint.
    for (const auto &catalogue : catalogues) {
        QTranslator translator;
        QVERIFY2(translator.load(catalogue.path, QString(), QString(), QString()), catalogue.path);
        QCOMPARE(translator.translate("ui", "ESC To Exit Full-Screen Mode"), QString::fromUtf8(catalogue.hint));
    }
}

QTEST_GUILESS_MAIN(TstAppConfig)
#include "tst_appconfig.moc"
