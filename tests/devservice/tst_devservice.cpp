// The devservice program end to end: started for real, spoken to over HTTP.
#include "apiendpoint.h"
#include "doidissuer.h"
#include "formcodec.h"
#include "reportendpoint.h"
#include "reportform.h"
#include "serviceconfig.h"
#include "servicefixture.h"
#include "wirecrypto.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

using Fields = ReportFields;

// Returns the newest entry of a debug list, or an empty object when the list is empty or the body
// is not a JSON array.
QJsonObject lastEntry(ServiceFixture &service, const QString &path)
{
    const QJsonArray entries = service.get(path).json().array();
    return entries.isEmpty() ? QJsonObject() : entries.last().toObject();
}

} // namespace

// The shared service is started once in initTestCase. forcedUpdatePackage and failingDownload
// start fixtures of their own because they need extra program arguments.
class DevServiceTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pagesAndWebChannel();
    void reportFormAccepted();
    void reportFormRejected_data();
    void reportFormRejected();
    void activationRecordDeciphered();
    void apiAnswersInBothForms();
    void apiRejectsBadRequests_data();
    void apiRejectsBadRequests();
    void forcedUpdatePackage();
    void failingDownload();
    void crashEnvelopes();
    void crashReportLayerDelivers();
    void httpFraming();

private:
    // One prepared API call: headers and body ready to post, plus the nonce and transport key that
    // answerOf needs to open an enciphered answer.
    struct Signed
    {
        ServiceFixture::Headers headers;
        QByteArray body;
        QByteArray nonce;
        QByteArray key; // transport key for enciphered calls
    };
    Signed signedCall(const QByteArray &path, const QByteArray &api, const QJsonObject &body, bool encrypted,
                      qint64 timestamp = 0) const;
    QJsonObject answerOf(const ServiceFixture::Reply &reply, const Signed &call) const;
    Fields reportFields(const QByteArray &tlog, const QByteArray &timestamp = "1700000000") const;

    ServiceConfig _config;
    ServiceFixture _service;
};

// Tests share this service and its debug lists, so each test reads lastEntry right after its own
// post.
void DevServiceTest::initTestCase()
{
    QString error;
    QVERIFY2(_config.load(&error), qPrintable(error));
    QVERIFY2(_service.start(), qPrintable(_service.output()));
}

// Makes a random 16-byte nonce (32 hex characters) and derives a transport key from the third AES
// key and the api name. When encrypted, the compact body is sealed with that key and
// "request|nonce". A timestamp of 0 means the current time.
DevServiceTest::Signed DevServiceTest::signedCall(const QByteArray &path, const QByteArray &api,
                                                  const QJsonObject &body, bool encrypted, qint64 timestamp) const
{
    Signed call;
    call.nonce = WireCrypto::randomBytes(16).toHex();
    call.key = WireCrypto::transportKey(_config.aesKeys[2], api);
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    call.body = encrypted ? WireCrypto::seal(call.key, json, "request|" + call.nonce) : json;
    const QByteArray ts = QByteArray::number(timestamp ? timestamp : QDateTime::currentSecsSinceEpoch());
    // "device 1" contains a blank, so it is form-encoded; the same encoded bytes go into the
    // header and into the signed values.
    const QByteArray deviceId = FormCodec::encode("device 1");
    const QList<QByteArray> values = {_config.appId.toUtf8(), _config.clientId.toUtf8(), deviceId, "", ts, call.nonce,
                                      encrypted ? "1" : "0"};
    // Header positions matter: app id at 1, client id 2, device id 9, timestamp 10, nonce 11 and
    // signature last. The resign lambda in apiRejectsBadRequests reads those indexes, so
    // reordering this list breaks it. The signature covers the path, the seven values in this
    // order and the body as sent.
    call.headers = {{"Content-Type", encrypted ? "text/plain; charset=utf-8" : "application/json; charset=utf-8"},
                    {"X-Wire-App-Id", values[0]},
                    {"X-Wire-Client-Id", values[1]},
                    {"X-Wire-Channel", "9001"},
                    {"X-Wire-Lang", "zh-cn"},
                    {"X-Wire-Version", "1.0.3"},
                    {"X-Wire-Env", "2"},
                    {"X-Wire-Computer", FormCodec::encode("测试机")},
                    {"X-Wire-System", "Linux"},
                    {"X-Wire-Device-Id", deviceId},
                    {"X-Wire-Timestamp", ts},
                    {"X-Wire-Nonce", call.nonce},
                    {"X-Wire-Encrypted", values[6]},
                    {"X-Wire-Signature", ApiEndpoint::signature(_config.appKeys[2], path, values, call.body)}};
    return call;
}

// A reply marked X-Wire-Encrypted 1 is opened with the call's key and "answer|nonce". If opening
// fails, the result is an empty object, so the caller's code check fails. Plain answers are parsed
// as they are.
QJsonObject DevServiceTest::answerOf(const ServiceFixture::Reply &reply, const Signed &call) const
{
    QByteArray json = reply.body;
    if (reply.header("X-Wire-Encrypted") == "1" &&
        !WireCrypto::open(call.key, reply.body, "answer|" + call.nonce, &json))
        return {};
    return QJsonDocument::fromJson(json).object();
}

// The member hides the free function, hence the global qualifier. Its default timestamp is fixed,
// so forms and signatures come out the same on every run.
Fields DevServiceTest::reportFields(const QByteArray &tlog, const QByteArray &timestamp) const
{
    return ::reportFields(_config, tlog, timestamp);
}

void DevServiceTest::pagesAndWebChannel()
{
    // Every page must answer 200 with a non-empty body.
    for (const char *path : {"/", "/pay", "/app.js", "/bridge.js", "/inner/news.html"}) {
        const auto reply = _service.get(path);
        QVERIFY2(reply.status == 200 && !reply.body.isEmpty(), path);
    }
    const auto script = _service.get("/qwebchannel.js");
    QCOMPARE(script.status, 200);
    QVERIFY(script.body.contains("QWebChannel = function"));
    QCOMPARE(_service.get("/missing").status, 404);
    // A path that climbs out of the served tree gets 404, like any missing file.
    QCOMPARE(_service.get("/../deploy/build.json").status, 404);
}

void DevServiceTest::reportFormAccepted()
{
    // Values full of form specials and non-ASCII text survive the trip.
    const QJsonObject record{{"part_event", "launcherUIEvent"}, {"extra", QStringLiteral("a&b=c+d e 游戏")}};
    const QByteArray tlog = QJsonDocument(record).toJson(QJsonDocument::Compact);
    const auto reply = _service.post("/v1/log/sendtlog", reportFormBody(reportFields(tlog)),
                                     {{"Content-Type", "application/x-www-form-urlencoded"}});
    QCOMPARE(reply.status, 200);
    // The code defaults to -1, so a missing code field fails the compare instead of reading as 0.
    QCOMPARE(reply.json().object().value("code").toInt(-1), 0);

    const QJsonObject entry = lastEntry(_service, "/debug/reports");
    QVERIFY(entry.value("accepted").toBool());
    // The parsed record must match the object sent, and the raw tlog field must equal the compact
    // JSON byte for byte.
    QCOMPARE(entry.value("record").toObject(), record);
    QCOMPARE(entry.value("fields").toObject().value("tlog").toString(), QString::fromUtf8(tlog));
    QVERIFY(!entry.value("encrypted").toBool());
    QVERIFY(!entry.value("headers").toArray().isEmpty());
}

void DevServiceTest::reportFormRejected_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("encryptHeader");
    QTest::addColumn<int>("status");

    const QByteArray tlog = R"({"part_event":"launcherUIEvent"})";
    const Fields good = reportFields(tlog);
    // Each variant breaks one rule. In the field order app, clientid, format, lang, sign,
    // timestamp, tlog, index 4 is sign, 3 is lang and 1 is clientid; swapping 0 and 1 breaks the
    // ascending order.
    Fields forged = good;
    forged[4].second = ReportEndpoint::signature("WrongKey", "1700000000");
    Fields reordered = good;
    reordered.swapItemsAt(0, 1);
    Fields missing = good;
    missing.removeAt(3);
    Fields stranger = good;
    stranger[1].second = "123";
    // These two rows rely on FormCodec writing a blank as %20 and the brace as upper-case %7B. The
    // replacements then swap in '+' and a lower-case escape, which the service refuses.
    QByteArray plusForBlank = reportFormBody(reportFields(R"({"part_event":"a b"})"));
    plusForBlank.replace("%20", "+");
    QByteArray lowerHex = reportFormBody(good);
    lowerHex.replace("%7B", "%7b");

    // Status classes: 403 for a bad signature or an unknown client, 400 for a malformed form or
    // misplaced encryption headers, and 422 when the form is sound but tlog cannot be read.
    QTest::newRow("forged sign") << reportFormBody(forged) << QByteArray() << 403;
    QTest::newRow("field order") << reportFormBody(reordered) << QByteArray() << 400;
    QTest::newRow("missing lang") << reportFormBody(missing) << QByteArray() << 400;
    QTest::newRow("unknown clientid") << reportFormBody(stranger) << QByteArray() << 403;
    QTest::newRow("plus for blank") << plusForBlank << QByteArray() << 400;
    QTest::newRow("lower-case hex") << lowerHex << QByteArray() << 400;
    QTest::newRow("tlog not json") << reportFormBody(reportFields("not json")) << QByteArray() << 422;
    QTest::newRow("active without headers")
        << reportFormBody(reportFields(R"({"part_event":"SDKRouterEventActive"})")) << QByteArray() << 400;
    QTest::newRow("headers on other record") << reportFormBody(good) << QByteArray("aes-cbc") << 400;
    // Under encryption headers, a tlog that is neither plain JSON nor openable cipher text is
    // unreadable content, so 422.
    QTest::newRow("undecipherable active") << reportFormBody(reportFields("AQAB")) << QByteArray("aes-cbc") << 422;
    QTest::newRow("empty body") << QByteArray() << QByteArray() << 400;
}

void DevServiceTest::reportFormRejected()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, encryptHeader);
    QFETCH(int, status);
    ServiceFixture::Headers headers{{"Content-Type", "application/x-www-form-urlencoded"}};
    // Only rows that name an algorithm get the encryption header pair, always with key id 2.
    if (!encryptHeader.isEmpty())
        headers += {{"X-Encrypt-Alg", encryptHeader}, {"X-Encrypt-Kid", "2"}};
    const auto reply = _service.post("/v1/log/sendtlog", body, headers);
    QCOMPARE(reply.status, status);
    QVERIFY(!reply.json().object().value("info").toString().isEmpty());
    // Rejected forms are kept for inspection, with the reason.
    const QJsonObject entry = lastEntry(_service, "/debug/reports");
    // Defaults to true, so an entry without accepted, or an empty entry, fails the check.
    QVERIFY(!entry.value("accepted").toBool(true));
    // The stored reason must be the same text the client got as info.
    QCOMPARE(entry.value("error").toString(), reply.json().object().value("info").toString());
}

void DevServiceTest::activationRecordDeciphered()
{
    const QJsonObject record{{"part_event", "SDKRouterEventActive"}, {"doid", "X"}};
    const QString plain = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    const QString key = _config.activeReportKey;
    const ServiceFixture::Headers headers{
        {"Content-Type", "application/x-www-form-urlencoded"}, {"X-Encrypt-Alg", "aes-cbc"}, {"X-Encrypt-Kid", "2"}};

    // Enciphered the way the launcher hook does it: the first 16 key characters are prefixed to
    // the compact record.
    const QByteArray enciphered = WireCrypto::encipherText(key, key.left(16) + plain, 3, false).toLatin1();
    QCOMPARE(_service.post("/v1/log/sendtlog", reportFormBody(reportFields(enciphered)), headers).status, 200);
    QJsonObject entry = lastEntry(_service, "/debug/reports");
    QCOMPARE(entry.value("record").toObject(), record);
    QCOMPARE(entry.value("cipher").toString(), QStringLiteral("text-cipher"));

    // Without the key prefix the text is not an activation record of ours.
    const QByteArray unprefixed = WireCrypto::encipherText(key, plain, 3, false).toLatin1();
    // The form is well formed, but its content is not an activation record, so 422 rather than
    // 400.
    QCOMPARE(_service.post("/v1/log/sendtlog", reportFormBody(reportFields(unprefixed)), headers).status, 422);

    // A client without its cipher hook sends the record in plain text under the same headers.
    QCOMPARE(_service.post("/v1/log/sendtlog", reportFormBody(reportFields(plain.toUtf8())), headers).status, 200);
    entry = lastEntry(_service, "/debug/reports");
    QCOMPARE(entry.value("cipher").toString(), QStringLiteral("none"));
    QCOMPARE(entry.value("record").toObject(), record);
}

void DevServiceTest::apiAnswersInBothForms()
{
    // The device identifier: a well-formed candidate is adopted, anything else replaced.
    const QString candidate = DoidIssuer::issue("candidate");
    // Sends the same request in both transport forms; the answer must come back in the form the
    // request used.
    for (const bool encrypted : {true, false}) {
        const QJsonObject body{{"third_device_id", QJsonObject{{"sdk_DOID", candidate}}},
                               {"information", QJsonObject{{"os", "pc"}, {"device_id", "D1"}}}};
        const Signed call = signedCall("/v1/risk/hd/get", "risk", body, encrypted);
        const auto reply = _service.post("/v1/risk/hd/get", call.body, call.headers);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("X-Wire-Encrypted") == "1", encrypted);
        const QJsonObject answer = answerOf(reply, call);
        QCOMPARE(answer.value("code").toInt(-1), 0);
        QVERIFY(!answer.value("request_id").toString().isEmpty());
        // A well-formed candidate is returned unchanged.
        QCOMPARE(answer.value("data").toObject().value("DOID").toString(), candidate);
    }
    const Signed bogus =
        signedCall("/v1/risk/hd/get", "risk", {{"third_device_id", QJsonObject{{"sdk_DOID", "NOT-A-DOID"}}}}, true);
    const QString issued =
        answerOf(_service.post("/v1/risk/hd/get", bogus.body, bogus.headers), bogus).value("data")["DOID"].toString();
    // A malformed candidate is replaced by a newly issued identifier that passes
    // DoidIssuer::isValid.
    QVERIFY2(DoidIssuer::isValid(issued), qPrintable(issued));

    // Both init endpoints, each signed under its own api name, answer code 0 with a ccr field for
    // an empty sealed body.
    for (const auto &[path, api] : {std::pair{"/v1/user/common/init", "bff"}, std::pair{"/v1/risk/biz/init", "risk"}}) {
        const Signed call = signedCall(path, api, {}, true);
        const QJsonObject answer = answerOf(_service.post(path, call.body, call.headers), call);
        QCOMPARE(answer.value("code").toInt(-1), 0);
        QVERIFY(answer.value("data").toObject().contains("ccr"));
    }
}

void DevServiceTest::apiRejectsBadRequests_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::newRow("bad signature") << "signature" << 401;
    QTest::newRow("stale timestamp") << "timestamp" << 401;
    QTest::newRow("replayed nonce") << "replay" << 401;
    QTest::newRow("foreign key") << "key" << 400;
    QTest::newRow("missing header") << "header" << 400;
    QTest::newRow("body not an object") << "array" << 400;
}

void DevServiceTest::apiRejectsBadRequests()
{
    QFETCH(QString, fault);
    QFETCH(int, status);
    const QByteArray path = "/v1/user/common/init";
    // For the timestamp row the call is dated an hour back; every other row uses the current time.
    Signed call =
        signedCall(path, "bff", {}, true, fault == "timestamp" ? QDateTime::currentSecsSinceEpoch() - 3600 : 0);
    // Signs a call again over its changed body, as a well-behaved client would.
    const auto resign = [this, &path](Signed &changed, const QByteArray &encrypted) {
        const QList<QByteArray> values = {changed.headers[1].second,
                                          changed.headers[2].second,
                                          changed.headers[9].second,
                                          "",
                                          changed.headers[10].second,
                                          changed.headers[11].second,
                                          encrypted};
        changed.headers.last().second = ApiEndpoint::signature(_config.appKeys[2], path, values, changed.body);
    };
    if (fault == "signature") {
        // Flips the first signature character between '0' and '1'; any other first character
        // becomes '0', so the signature always changes.
        call.headers.last().second[0] = call.headers.last().second[0] == '0' ? '1' : '0';
    } else if (fault == "replay") {
        // The first post is accepted; the identical post below reuses its nonce and must be
        // refused.
        QCOMPARE(_service.post(path, call.body, call.headers).status, 200);
    } else if (fault == "key") {
        // Enciphered with another key but correctly signed: the body cannot be opened.
        const QByteArray other = WireCrypto::transportKey("SomeOtherAesKey1", "bff");
        // The body is sealed under the first call's nonce, before call is rebuilt with a fresh
        // one.
        const QByteArray sealed = WireCrypto::seal(other, "{}", "request|" + call.nonce);
        call = signedCall(path, "bff", {}, true);
        call.body = sealed;
        resign(call, "1");
    } else if (fault == "header") {
        // Drops the app id header. Later headers shift down, and the signature is not recomputed.
        call.headers.removeAt(1);
    } else if (fault == "array") {
        call = signedCall(path, "bff", {}, false);
        // A JSON array instead of an object, re-signed with flag "0", so only the body shape is
        // wrong.
        call.body = "[1]";
        resign(call, "0");
    }
    const auto reply = _service.post(path, call.body, call.headers);
    QCOMPARE(reply.status, status);
    const QJsonObject answer = answerOf(reply, call);
    // Error answers repeat the HTTP status as their code; answerOf opens them first when they are
    // enciphered.
    QCOMPARE(answer.value("code").toInt(), status);
    QVERIFY(!answer.value("info").toString().isEmpty());
}

void DevServiceTest::forcedUpdatePackage()
{
    QTemporaryDir packageDir;
    // A directory name with a blank and a non-ASCII file name check that such names survive
    // packing.
    QVERIFY(QDir(packageDir.path()).mkpath("sub dir"));
    // The launcher file is 200000 repeated bytes followed by 50000 random ones; a hidden dotfile
    // is included too.
    const QMap<QString, QByteArray> files{{"launcher", QByteArray(200000, 'L') + WireCrypto::randomBytes(50000)},
                                          {"sub dir/note 游戏.txt", "hello"},
                                          {".hidden", "h"}};
    // What an earlier update left in the installation stays out of the package.
    const QStringList leftovers{"downloadCache/launcher", "launcher.bak", "sub dir/old.dll.bak"};
    QVERIFY(QDir(packageDir.path()).mkpath("downloadCache"));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile f(packageDir.filePath(it.key()));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(it.value()) == it.value().size());
    }
    for (const QString &leftover : leftovers) {
        QFile f(packageDir.filePath(leftover));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("old") == 3);
    }
    ServiceFixture service;
    // --force-update makes the service build the package from packageDir at start.
    QVERIFY2(service.start({"--force-update", "--package-dir", packageDir.path()}), qPrintable(service.output()));

    // The check waits for the package the service builds at start.
    const QByteArray path = "/v1/accessories/gameconfig/checklauncherpkgupdate";
    const Signed call = signedCall(path, "bff",
                                   {{"launcher_app_id", _config.launcherAppId},
                                    {"launcher_client_id", _config.launcherClientId},
                                    {"version", "1.0.3"}},
                                   true);
    // The answer must carry force_update true, a minimum version, update text containing markup,
    // and a package URL on this service with a 32-digit lower-case hex MD5.
    const QJsonObject answer = answerOf(service.post(path, call.body, call.headers), call);
    QCOMPARE(answer.value("code").toInt(-1), 0);
    const QJsonObject data = answer.value("data").toObject();
    QVERIFY(data.value("force_update").toBool());
    QVERIFY(!data.value("min_version").toString().isEmpty());
    QVERIFY(data.value("update_content").toString().contains("<"));
    const QString url = data.value("extra")["url"].toString();
    const QString md5 = data.value("extra")["file_md5"].toString();
    QVERIFY2(url.startsWith(service.baseUrl() + "/packages/"), qPrintable(url));
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(md5).hasMatch());

    // The URL is cut down to its path, because get prepends the base URL.
    const auto download = service.get(url.mid(service.baseUrl().size()));
    QCOMPARE(download.status, 200);
    QCOMPARE(download.header("Content-Length").toLongLong(), download.body.size());
    // The download must be exactly Content-Length bytes and match the announced MD5.
    QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(download.body, QCryptographicHash::Md5).toHex()), md5);

    // The package unpacks with the real 7za into the tree it was made from.
    QTemporaryDir unpack;
    const QString archive = unpack.filePath("package.7z");
    QFile out(archive);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(download.body) == download.body.size());
    out.close();
    QProcess sevenZip;
    // 7za x extracts with paths, -bsp1 sends progress to standard output, -o names the target and
    // -aoa overwrites existing files.
    sevenZip.start("7za", {"x", "-bsp1", archive, "-o" + unpack.filePath("cache"), "-aoa"});
    QVERIFY(sevenZip.waitForFinished(60000));
    QCOMPARE(sevenZip.exitCode(), 0);
    // Every source file must unpack byte for byte under its own relative path.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile f(unpack.filePath("cache/" + it.key()));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(it.key()));
        QCOMPARE(f.readAll(), it.value());
    }
    for (const QString &leftover : leftovers)
        QVERIFY2(!QFile::exists(unpack.filePath("cache/" + leftover)), qPrintable(leftover));

    // A check from an unknown launcher is refused by code.
    const Signed stranger =
        signedCall(path, "bff", {{"launcher_app_id", "1"}, {"launcher_client_id", "2"}, {"version", "1"}}, false);
    // Unknown launcher ids get an answer with code 1002, not an HTTP error.
    QCOMPARE(answerOf(service.post(path, stranger.body, stranger.headers), stranger).value("code").toInt(), 1002);
}

void DevServiceTest::failingDownload()
{
    QTemporaryDir packageDir;
    QFile f(packageDir.filePath("launcher"));
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(WireCrypto::randomBytes(400000)) == 400000);
    f.close();
    ServiceFixture service;
    QVERIFY2(service.start({"--package-dir", packageDir.path(), "--fail-download"}), qPrintable(service.output()));

    const QByteArray path = "/v1/accessories/gameconfig/checklauncherpkgupdate";
    const Signed call = signedCall(path, "bff",
                                   {{"launcher_app_id", _config.launcherAppId},
                                    {"launcher_client_id", _config.launcherClientId},
                                    {"version", "1.0.3"}},
                                   false);
    // Started without --force-update, the answer must say force_update false; the true default
    // makes a missing field fail.
    const QJsonObject data = answerOf(service.post(path, call.body, call.headers), call).value("data").toObject();
    QVERIFY(!data.value("force_update").toBool(true));
    const QString url = data.value("extra")["url"].toString();
    QVERIFY(!url.isEmpty());
    const auto download = service.get(url.mid(service.baseUrl().size()));
    // The answer promises the whole file and breaks off halfway. Qt's client
    // reports the early close as an error in most runs but not in every run on
    // a loaded machine, so the check is on what arrived: never the whole file.
    const qint64 promised = download.header("Content-Length").toLongLong();
    QVERIFY(promised > 0);
    QVERIFY2(download.body.size() < promised, qPrintable(QString::number(download.body.size())));
}

void DevServiceTest::crashEnvelopes()
{
    // value(0) yields an empty Dsn when the list is empty, so the public key check catches a
    // config without DSNs.
    const ServiceConfig::Dsn dsn = _config.dsns.value(0);
    QVERIFY(!dsn.publicKey.isEmpty());
    const QByteArray event = R"({"event_id":"5b2c0e1f0a9d4c3b8e7f6a5d4c3b2a19","level":"fatal"})";
    // NUL bytes in the attachment check that binary content is stored unchanged.
    const QByteArray attachment = QByteArray("line one\nline two\n") + QByteArray("\x00\x01\n", 3);
    // Layout: an envelope header line, then each item as a header line with its length, exactly
    // that many bytes, and a newline. The attachment name "../log 1.log" must be reported as given
    // while the file stays under the state directory.
    const QByteArray envelope = R"({"event_id":"5b2c0e1f0a9d4c3b8e7f6a5d4c3b2a19","dsn":"x"})"
                                "\n"
                                R"({"type":"event","length":)" +
                                QByteArray::number(event.size()) + "}\n" + event + "\n" +
                                R"({"type":"attachment","length":)" + QByteArray::number(attachment.size()) +
                                R"(,"filename":"../log 1.log"})"
                                "\n" +
                                attachment + "\n";
    const QString path = "/api/" + dsn.project + "/envelope/";
    auto auth = [](const QString &key) {
        return ServiceFixture::Headers{
            {"Content-Type", "application/x-sentry-envelope"},
            {"X-Sentry-Auth", "Sentry sentry_version=7, sentry_key=" + key.toLatin1() + ", sentry_client=t/1"}};
    };

    const auto accepted = _service.post(path, envelope, auth(dsn.publicKey));
    QCOMPARE(accepted.status, 200);
    QCOMPARE(accepted.json().object().value("id").toString(), QStringLiteral("5b2c0e1f0a9d4c3b8e7f6a5d4c3b2a19"));
    const QJsonObject entry = lastEntry(_service, "/debug/crashes");
    QCOMPARE(entry.value("event").toObject().value("level").toString(), QStringLiteral("fatal"));
    const QJsonObject stored = entry.value("attachments").toArray().first().toObject();
    QCOMPARE(stored.value("filename").toString(), QStringLiteral("../log 1.log"));
    QFile file(stored.value("path").toString());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), attachment);
    // Despite the "../" name, the stored file must lie inside the fixture's state directory.
    QVERIFY(file.fileName().startsWith(_service.stateDir()));

    // The list is counted first, so the last check can prove that none of the rejected posts below
    // left an entry.
    const int before = _service.get("/debug/crashes").json().array().size();
    // Wrong key gives 403, no auth header 401, unknown project 404, a length beyond the data 400,
    // and a header-only envelope 400.
    QCOMPARE(_service.post(path, envelope, auth("0123456789abcdef0123456789abcdef")).status, 403);
    QCOMPARE(_service.post(path, envelope, {{"Content-Type", "application/x-sentry-envelope"}}).status, 401);
    QCOMPARE(_service.post("/api/999/envelope/", envelope, auth(dsn.publicKey)).status, 404);
    QByteArray overlong = envelope;
    // Sets the attachment length to 99999, far more than the bytes that follow.
    overlong.replace(R"("length":)" + QByteArray::number(attachment.size()), R"("length":99999)");
    QCOMPARE(_service.post(path, overlong, auth(dsn.publicKey)).status, 400);
    QCOMPARE(_service.post(path, "{}\n", auth(dsn.publicKey)).status, 400);
    QCOMPARE(_service.get("/debug/crashes").json().array().size(), before);
}

void DevServiceTest::crashReportLayerDelivers()
{
    // The launcher's crash-report layer: a crash leaves a report on disk, the
    // next start sends it here.
    const ServiceConfig::Dsn dsn = _config.dsns.value(0);
    const QString dsnText = QStringLiteral("http://%1@127.0.0.1:%2/%3")
                                .arg(dsn.publicKey, _service.baseUrl().section(':', -1), dsn.project);
    QTemporaryDir work;
    const QString database = work.filePath("sentry-native");
    const QString attachment = work.filePath("launcher.log");
    QFile log(attachment);
    QVERIFY(log.open(QIODevice::WriteOnly) && log.write("enciphered log line\r\n") > 0);
    log.close();
    // The helper program is expected next to the test binary.
    const QString client = QCoreApplication::applicationDirPath() + "/devservice_crashclient";

    QProcess crashing;
    crashing.start(client, {database, dsnText, "crash", attachment});
    QVERIFY(crashing.waitForFinished(20000));
    // The first run must end in a real crash, leaving its report in the database directory.
    QCOMPARE(crashing.exitStatus(), QProcess::CrashExit);

    const int before = _service.get("/debug/crashes").json().array().size();
    QProcess sending;
    // The second run, with "send", delivers the pending report to this service.
    sending.start(client, {database, dsnText, "send"});
    QVERIFY(sending.waitForFinished(30000));
    QCOMPARE(sending.exitCode(), 0);
    const QJsonArray crashes = _service.get("/debug/crashes").json().array();
    // Exactly one new entry, with the signal, release and attachment of the crashed run.
    QCOMPARE(crashes.size(), before + 1);
    const QJsonObject entry = crashes.last().toObject();
    QCOMPARE(entry.value("event")["exception"]["values"][0]["type"].toString(), QStringLiteral("SIGSEGV"));
    QCOMPARE(entry.value("event")["release"].toString(), QStringLiteral("1.0.3"));
    QCOMPARE(entry.value("attachments")[0]["filename"].toString(), QStringLiteral("launcher.log"));
    // The MD5 covers the attachment bytes as written, including the CR LF.
    QCOMPARE(entry.value("attachments")[0]["md5"].toString(),
             QString::fromLatin1(QCryptographicHash::hash("enciphered log line\r\n", QCryptographicHash::Md5).toHex()));
}

void DevServiceTest::httpFraming()
{
    // Two pipelined requests on one connection are answered in order.
    const QByteArray two = _service.raw("GET /bridge.js HTTP/1.1\r\nHost: x\r\n\r\n"
                                        "GET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QVERIFY(two.startsWith("HTTP/1.1 200"));
    QVERIFY(two.indexOf("HTTP/1.1 404") > 0);

    // A chunked body is put together before it is handled.
    const QByteArray chunked = _service.raw("POST /v1/log/sendtlog HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                            "Content-Type: application/x-www-form-urlencoded\r\n"
                                            "Transfer-Encoding: chunked\r\n\r\n3\r\napp\r\n2\r\n=x\r\n0\r\n\r\n");
    QVERIFY2(chunked.startsWith("HTTP/1.1 400") && chunked.contains("missing form field clientid"),
             chunked.constData());

    // Each malformed request paired with the start of the status line it must get.
    const struct
    {
        QByteArray request;
        QByteArray status;
    } broken[] = {
        {"NONSENSE\r\n\r\n", "HTTP/1.1 400"},
        {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505"},
        {"POST /v1/log/sendtlog HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "HTTP/1.1 413"},
        {"POST /v1/log/sendtlog HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400"},
        {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400"},
        {"GET /" + QByteArray(70000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431"},
        // A chunk size near the top of the integer range after a first chunk.
        {"POST /v1/log/sendtlog HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n7FFFFFFFFFFFFFFF\r\n",
         "HTTP/1.1 413"},
        // A trailer that never ends is not buffered without limit.
        {"POST /v1/log/sendtlog HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + QByteArray(70000, 'a'),
         "HTTP/1.1 431"},
    };
    // Each request goes on a fresh connection, so one broken request cannot affect the next.
    for (const auto &b : broken) {
        const QByteArray answer = _service.raw(b.request);
        QVERIFY2(answer.startsWith(b.status), answer.left(80).constData());
    }
    // The service is still there.
    QCOMPARE(_service.get("/").status, 200);
}

QTEST_GUILESS_MAIN(DevServiceTest)
#include "tst_devservice.moc"
