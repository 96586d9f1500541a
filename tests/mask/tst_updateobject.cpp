// The update state machine against a local server that answers the update
// check and serves packages: polling, the answer handler, download, digest,
// extraction with the real 7za, the failure paths, and the hand-over to a
// stand-in update helper that notes its arguments.
#include "localhttpserver.h"
#include "testfiles.h"

#include "app-config.h"
#include "http-helper.h"
#include "mask/qmlcpputils.h"
#include "mask/update-object.h"

#include <libbeacon.h>
#include <libwire.h>

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

// The update-check endpoint the server answers; forceUpdate() and the polling tests set its
// response.
const QByteArray kCheckPath = "/v1/accessories/gameconfig/checklauncherpkgupdate";
// The package path; its last segment is the file name the update object derives and downloads into
// the cache.
const QByteArray kPackagePath = "/packages/VireoZkit-1.0.4-0a1b2c3d.7z";
const QString kUpdateDialog = QStringLiteral("qrc:/ui/qml/view/UpdateDialog.qml");
const QString kStartUpdate = QStringLiteral("qrc:/ui/qml/view/StartUpdate.qml");

// Guards records, because the beacon hook may append from another thread while the test reads.
QMutex recordsMutex;
QList<QJsonObject> records;

// Telemetry stays in the process: every update record the library sends.
void captureReport(const QString &, const QString &body, const QString &)
{
    for (const QString &pair : body.split(QLatin1Char('&'))) {
        if (!pair.startsWith(QLatin1String("tlog=")))
            continue;
        const QJsonObject record =
            QJsonDocument::fromJson(QByteArray::fromPercentEncoding(pair.mid(5).toUtf8())).object();
        QMutexLocker lock(&recordsMutex);
        records << record;
    }
}

// Moves the records out and leaves the list empty, so each step of a test sees only the records
// sent since the last call.
QList<QJsonObject> takeRecords()
{
    QMutexLocker lock(&recordsMutex);
    return std::exchange(records, {});
}

// Formats each record as "event:result". A record without actionresult gives
// "startCloudForceUpdate:", with nothing after the colon.
QStringList events(const QList<QJsonObject> &list)
{
    QStringList names;
    for (const QJsonObject &record : list)
        names << record.value("part_event").toString() + QLatin1Char(':') + record.value("actionresult").toString();
    return names;
}

QStringList recordedEvents()
{
    QMutexLocker lock(&recordsMutex);
    return events(records);
}

QByteArray checkAnswer(bool force, const QString &url, const QString &md5)
{
    // This is the shape the update object reads: a force flag, the target version and notes, and
    // under "extra" the package URL and its digest.
    const QJsonObject data{{"force_update", force},
                           {"min_version", "1.0.4"},
                           {"update_content", "<b>1.0.4</b>"},
                           {"extra", QJsonObject{{"url", url}, {"file_md5", md5}}}};
    // code 0 is the success form; failedChecksShowAToast serves a non-zero code instead.
    return QJsonDocument(QJsonObject{{"code", 0}, {"info", "success"}, {"data", data}, {"request_id", "r"}})
        .toJson(QJsonDocument::Compact);
}

QString md5Of(const QByteArray &data)
{
    // toHex() yields lower-case hex; the "MD5" row upper-cases it to test how the comparison
    // treats case.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Every path under `dir`, relative, sorted; links included, not followed.
QStringList tree(const QString &dir)
{
    QStringList paths;
    // Hidden and System entries are listed so that dot files and broken links also show up. Links
    // are not followed because FollowSymlinks is not given.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(dir).relativeFilePath(it.next());
    // Sorting makes the comparisons independent of directory iteration order; paths look like
    // "fonts/Roboto-Regular.ttf".
    paths.sort();
    return paths;
}

// A 7z package of a small application tree, made with the real archiver.
QByteArray makePackage(const QString &workDir)
{
    const QString source = workDir + QStringLiteral("/package-source");
    writeFile(source + QStringLiteral("/launcher"), QByteArray(200000, 'L'));
    writeFile(source + QStringLiteral("/marker.txt"), "1.0.4");
    writeFile(source + QStringLiteral("/fonts/Roboto-Regular.ttf"), QByteArray(5000, 'F'));
    QProcess zip;
    zip.setWorkingDirectory(source);
    // The archive adds "." from inside the source folder, so its entries are relative paths such
    // as "launcher" and "fonts/…". 7za's exit status is not checked.
    zip.start(QStringLiteral("7za"), {"a", "-t7z", "-bd", workDir + QStringLiteral("/package.7z"), "."});
    zip.waitForFinished(30000);
    // If 7za failed, the archive is absent; init() then fails on an empty package.
    return readFile(workDir + QStringLiteral("/package.7z"));
}

// A tar whose second entry climbs out of the folder it is unpacked into.
QByteArray climbingTar()
{
    QByteArray data;
    auto add = [&data](const QByteArray &name, const QByteArray &content) {
        // Each entry is a 512-byte ustar header. The name is at offset 0, the mode at 100, the
        // size at 124, the mtime at 136, the type flag at 156 ('0' means a regular file), the
        // magic at 257 and the version at 263.
        QByteArray header(512, '\0');
        auto put = [&header](int at, const QByteArray &text) { header.replace(at, text.size(), text); };
        put(0, name);
        put(100, "0000644");
        // The size is in octal, padded to 11 digits; "ok" has 2 bytes and becomes "00000000002".
        put(124, QByteArray::number(content.size(), 8).rightJustified(11, '0'));
        put(136, "00000000000");
        header[156] = '0';
        put(257, "ustar");
        put(263, "00");
        // By the format, the checksum is summed with its own eight bytes counted as spaces; it is
        // then written as six octal digits, a NUL and a space.
        put(148, "        ");
        int sum = 0;
        for (char c : header)
            sum += uchar(c);
        put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray(1, '\0') + ' ');
        // The content is padded to a whole block. 4 bytes get 508 zero bytes, and a size that is
        // already a multiple of 512 gets none because of the outer % 512.
        data += header + content + QByteArray((512 - content.size() % 512) % 512, '\0');
    };
    add("ok.txt", "ok");
    // Unpacked into install/downloadCache, two levels up is the temporary folder's root, so this
    // entry would land in the "outside" folder that init() creates and failuresEndInRetry checks
    // stays empty.
    add("../../outside/evil.txt", "evil");
    // Two zero blocks mark the end of the archive.
    return data + QByteArray(1024, '\0');
}

} // namespace

// Each test gets a new temporary folder, install folder, package and UpdateObject in init(). The
// local server and the telemetry hook are set up once in initTestCase.
class TestUpdateObject : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pollingSwitchedOnTwiceChecksOnce();
    void tickBeforeFirstAnswerSendsNothing();
    void lateAnswersCountOnlyWhenFirst();
    void failedChecksShowAToast();
    void progressTexts_data();
    void progressTexts();
    void packageFileNames_data();
    void packageFileNames();
    void wholeUpdateThenWindowClosed();
    void failuresEndInRetry_data();
    void failuresEndInRetry();
    void retryRepeatsTheDownload();

private:
    void forceUpdate(const QString &url, const QString &md5);
    QStringList helperCalls() const;

    LocalHttpServer _server;
    // A new QTemporaryDir is made per test so no install folder, cache or helper-calls file
    // carries over between tests.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<UpdateObject> _update;
    QString _install;
    QByteArray _package;
};

void TestUpdateObject::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.info=false"));
    QVERIFY(_server.start());
    qCommon::AppCoreData data;
    data.launcherAppId = "3003";
    data.launcherClientId = "4004";
    data.appId = "1001";
    data.appKey = "QwErTy1234567890";
    data.aesKey = "AbBsCiHt73330084";
    data.clientId = "2002";
    data.clientKey = "ClientKey123";
    data.sdkChannel = "77";
    data.appUniqueName = "ZkUpdateObject";
    const QString host = _server.url();
    // All three host lists point at the local server, so the update checks and any other requests
    // stay local.
    data.bffHosts = data.riskHosts = data.tlogHosts = QStringList{host, host, host};
    data.hostEnv = 2;
    qCommon::AppConfig::instance()->setAppCoreData(data);
    qRequest::initConfig();
    libwire::resetBffAes(false);
    libwire::resetRiskAes(false);
    libbeacon::_curlfunc = captureReport;
    libbeacon::HttpInfo info;
    info.host = host;
    libbeacon::ins()->resetInfo(info);
    // The first record waits for the device probes; later ones go at once.
    libbeacon::ins()->report2(QStringLiteral("warm-up"), QString(), QJsonObject(), QString());
    // Up to 60 s is allowed for the first record, after which it is discarded so tests start from
    // an empty list.
    QTRY_COMPARE_WITH_TIMEOUT(recordedEvents().size(), 1, 60000);
    takeRecords();
}

void TestUpdateObject::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    _install = _dir->filePath(QStringLiteral("install"));
    QVERIFY(QDir().mkpath(_install));
    QVERIFY(QDir().mkpath(_dir->filePath(QStringLiteral("outside"))));
    // The helper stand-in notes each run's arguments beside itself.
    QVERIFY(writeFile(_install + QStringLiteral("/update"),
                      "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/../helper-calls\"\n"));
    QFile::setPermissions(_install + QStringLiteral("/update"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    _package = makePackage(_dir->path());
    QVERIFY(!_package.isEmpty());
    // The requests and answers are cleared and only the package is served; each test sets its own
    // check answer.
    _server.requests.clear();
    _server.clearAnswers();
    _server.setAnswer(kPackagePath, 200, _package, "application/octet-stream");
    // The dialog is closed because QMLCppUtils is shared and an earlier test may have left a
    // dialog open.
    QMLCppUtils::instance()->closeModalDialog();
    _update = std::make_unique<UpdateObject>();
    _update->setInstallDir(_install);
    // Drops any records that arrived between tests.
    takeRecords();
}

void TestUpdateObject::cleanup()
{
    // The update object is destroyed before the dialog is closed, ending the test's update first.
    _update.reset();
    QMLCppUtils::instance()->closeModalDialog();
}

void TestUpdateObject::forceUpdate(const QString &url, const QString &md5)
{
    // The update ends with the update dialog shown and a single success record, which is then
    // cleared; polling is left on.
    _server.setAnswer(kCheckPath, 200, checkAnswer(true, url, md5));
    _update->pollingCheck(true);
    QTRY_COMPARE(QMLCppUtils::instance()->modalDialogSource(), kUpdateDialog);
    QTRY_COMPARE_WITH_TIMEOUT(recordedEvents(), QStringList{"cloudCheckForceUpdate:success"}, 10000);
    takeRecords();
}

QStringList TestUpdateObject::helperCalls() const
{
    // One entry per helper run. SkipEmptyParts drops the empty piece after the final newline, so
    // no run gives an empty list.
    return QString::fromUtf8(readFile(_dir->filePath(QStringLiteral("helper-calls"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestUpdateObject::pollingSwitchedOnTwiceChecksOnce()
{
    HttpAnswer slow{200, checkAnswer(false, QString(), QString())};
    // The 300 ms delay keeps the first check outstanding while the second pollingCheck(true)
    // arrives.
    slow.delayMs = 300;
    _server.setAnswer(kCheckPath, slow);
    _update->pollingCheck(true);
    _update->pollingCheck(true);
    QVERIFY(_update->pollingTimer()->isActive());
    // 700 ms is more than twice the delay, so a second request would already have been counted.
    QTest::qWait(700);
    QCOMPARE(_server.count(kCheckPath), 1);

    // Off and on again checks at once.
    _update->pollingCheck(false);
    QVERIFY(!_update->pollingTimer()->isActive());
    _update->pollingCheck(true);
    QTRY_COMPARE(_server.count(kCheckPath), 2);
    // The normal polling interval is 600000 ms, which is ten minutes.
    QCOMPARE(_update->pollingTimer()->interval(), 600000);
}

void TestUpdateObject::tickBeforeFirstAnswerSendsNothing()
{
    HttpAnswer slow{200, checkAnswer(false, QString(), QString())};
    // A 1000 ms answer against a 100 ms tick means about seven ticks pass while the first check is
    // still out.
    slow.delayMs = 1000;
    _server.setAnswer(kCheckPath, slow);
    _update->pollingTimer()->setInterval(100);
    _update->pollingCheck(true);
    QTest::qWait(700); // several ticks while the first check is out
    QCOMPARE(_server.count(kCheckPath), 1);
    // Once it is answered the ticks check; a tick during a check is dropped.
    QTRY_VERIFY_WITH_TIMEOUT(_server.count(kCheckPath) >= 3, 5000);
    _update->pollingCheck(false);
    // The wait is longer than the 1000 ms delay, so a check still in flight when polling stops has
    // answered before the records are taken.
    QTest::qWait(1200);
    // Only the first answer without "force_update" is reported, with needupdate 1.
    const QList<QJsonObject> sent = takeRecords();
    QCOMPARE(events(sent), QStringList{"cloudCheckForceUpdate:success"});
    QCOMPARE(sent.first().value("needupdate").toInt(), 1);
    QCOMPARE(sent.first().value("cloudapptargetversion").toString(), QStringLiteral("1.0.3"));
    QCOMPARE(QMLCppUtils::instance()->modalDialogSource(), QString());
}

void TestUpdateObject::lateAnswersCountOnlyWhenFirst()
{
    // The first answer is handled although polling went off meanwhile.
    HttpAnswer slowForced{200, checkAnswer(true, _server.url(kPackagePath), md5Of(_package))};
    // 400 ms is long enough that polling is already off when the answer comes in.
    slowForced.delayMs = 400;
    _server.setAnswer(kCheckPath, slowForced);
    _update->pollingCheck(true);
    _update->pollingCheck(false);
    QTRY_COMPARE(QMLCppUtils::instance()->modalDialogSource(), kUpdateDialog);
    QCOMPARE(_update->updateContent(), QStringLiteral("<b>1.0.4</b>"));
    QTRY_COMPARE_WITH_TIMEOUT(recordedEvents(), QStringList{"cloudCheckForceUpdate:success"}, 10000);
    takeRecords();
    QMLCppUtils::instance()->closeModalDialog();
    // Once the dialog has been shown, later answers change nothing.
    _update->pollingCheck(true);
    // The second check is sent but, with the dialog already shown once, it must produce no dialog
    // and no record.
    QTRY_COMPARE(_server.count(kCheckPath), 2);
    QTest::qWait(700);
    QCOMPARE(QMLCppUtils::instance()->modalDialogSource(), QString());
    QCOMPARE(takeRecords().size(), 0);
    _update->pollingCheck(false);

    // A later polling answer that comes after polling went off is dropped.
    auto second = std::make_unique<UpdateObject>();
    _server.setAnswer(kCheckPath, 200, checkAnswer(false, QString(), QString()));
    second->pollingCheck(true);
    QTRY_COMPARE_WITH_TIMEOUT(recordedEvents(), QStringList{"cloudCheckForceUpdate:success"}, 10000);
    takeRecords();
    _server.setAnswer(kCheckPath, slowForced);
    second->pollingCheck(false);
    second->pollingCheck(true);
    second->pollingCheck(false);
    // The fourth request comes from the brief on-again: two earlier ones from _update and one from
    // second's first check.
    QTRY_COMPARE(_server.count(kCheckPath), 4);
    // 900 ms outlasts the 400 ms delay, so the late forced answer has arrived and was ignored.
    QTest::qWait(900); // its answer has come and gone
    QCOMPARE(QMLCppUtils::instance()->modalDialogSource(), QString());
    QCOMPARE(takeRecords().size(), 0);
}

void TestUpdateObject::failedChecksShowAToast()
{
    QSignalSpy toasts(QMLCppUtils::instance(), &QMLCppUtils::sigShowToast);
    _server.setAnswer(kCheckPath, 200, R"({"code":5001,"info":"update package unavailable"})");
    // A 200 ms interval produces the second, polling failure quickly.
    _update->pollingTimer()->setInterval(200);
    _update->pollingCheck(true);
    QTRY_VERIFY(toasts.size() >= 2); // the first check and a polling one
    _update->pollingCheck(false);
    // The toast text is "[code] info" built from the error answer, shown for 2000 ms.
    QCOMPARE(toasts.first().at(0).toString(), QStringLiteral("[5001] update package unavailable"));
    QCOMPARE(toasts.first().at(1).toInt(), 2000);
    // Only the first failure is reported.
    QTest::qWait(300);
    const QList<QJsonObject> sent = takeRecords();
    QCOMPARE(events(sent), QStringList{"cloudCheckForceUpdate:fail"});
    QCOMPARE(sent.first().value("extra").toString(), QStringLiteral("[5001] update package unavailable"));
    QCOMPARE(sent.first().value("cloudappversion").toString(), QStringLiteral("1.0.3"));
}

void TestUpdateObject::progressTexts_data()
{
    QTest::addColumn<QString>("callback");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("second");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("bytes");
    // 1536 of 3072 bytes is half, and 1536 / 1024 shows as "1.50KB".
    QTest::newRow("download half") << "onDownloadProgress" << qint64(1536) << qint64(3072) << 0.5 << "50%"
                                   << "1.50KB / 3.00KB";
    // 1 of 3 must come out as exactly 0.3333, so the value is kept to four decimals. Sizes under 1
    // KB show in "Byte".
    QTest::newRow("download a third") << "onDownloadProgress" << qint64(1) << qint64(3) << 0.3333 << "33%"
                                      << "1.00Byte / 3.00Byte";
    // A total of zero gives zero progress and no byte text, rather than a division by zero.
    QTest::newRow("download without total") << "onDownloadProgress" << qint64(1536) << qint64(0) << 0.0 << "0%"
                                            << "";
    // Extraction maps 0–100 onto 0–0.95: 100 gives 0.95 and 50 gives 0.475, shown as "47.5%".
    // Values outside the range reset to 0.
    QTest::newRow("extraction done") << "onUnzipProgress" << qint64(100) << qint64(0) << 0.95 << "95%"
                                     << "";
    QTest::newRow("extraction half") << "onUnzipProgress" << qint64(50) << qint64(0) << 0.475 << "47.5%"
                                     << "";
    QTest::newRow("extraction over 100") << "onUnzipProgress" << qint64(101) << qint64(0) << 0.0 << "0%"
                                         << "";
    QTest::newRow("extraction below 0") << "onUnzipProgress" << qint64(-1) << qint64(0) << 0.0 << "0%"
                                        << "";
}

void TestUpdateObject::progressTexts()
{
    QFETCH(QString, callback);
    QFETCH(qint64, first);
    QFETCH(qint64, second);
    const bool download = callback == QLatin1String("onDownloadProgress");
    // The slots are reached by name through the meta-object; for extraction only `first` is
    // passed, cast to int, and `second` is unused.
    const bool invoked = download ? QMetaObject::invokeMethod(_update.get(), "onDownloadProgress", Q_ARG(qint64, first),
                                                              Q_ARG(qint64, second))
                                  : QMetaObject::invokeMethod(_update.get(), "onUnzipProgress", Q_ARG(int, int(first)));
    QVERIFY(invoked);
    QTEST(_update->progressValue(), "value");
    QTEST(_update->progressText(), "percent");
    QTEST(_update->downloadBytesText(), "bytes");
}

void TestUpdateObject::packageFileNames_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    // The name is the last path segment without the query. It is percent-decoded, UTF-8 included,
    // so "%20" becomes a space.
    QTest::newRow("plain") << "http://h/packages/VireoZkit-1.0.4.7z?x=1"
                           << "VireoZkit-1.0.4.7z";
    QTest::newRow("decoded") << "http://h/p/Vireo%20Zkit%E7%89%88.7z" << QString::fromUtf8("Vireo Zkit版.7z");
    // Any decoded name holding a slash, a backslash, "..", a colon or a control character is
    // refused with an empty string, as are an empty segment and an empty URL.
    QTest::newRow("encoded slashes") << "http://h/p/..%2F..%2Fx"
                                     << "";
    QTest::newRow("encoded backslash") << "http://h/p/a%5Cb"
                                       << "";
    QTest::newRow("dot dot") << "http://h/p/%2E%2E"
                             << "";
    QTest::newRow("drive colon") << "http://h/p/C%3Aevil.7z"
                                 << "";
    QTest::newRow("control character") << "http://h/p/a%0Ab.7z"
                                       << "";
    QTest::newRow("no name") << "http://h/p/"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestUpdateObject::packageFileNames()
{
    QFETCH(QString, url);
    QTEST(UpdateObject::packageFileName(url), "name");
}

void TestUpdateObject::wholeUpdateThenWindowClosed()
{
    forceUpdate(_server.url(kPackagePath), md5Of(_package));
    // Right after the forced answer the step is already Downloading, before the user starts it.
    QCOMPARE(_update->updateStep(), UpdateStep::Type::Downloading);
    QVERIFY(QMetaObject::invokeMethod(_update.get(), "beginToUpdate"));
    QCOMPARE(QMLCppUtils::instance()->modalDialogSource(), kStartUpdate);
    QSignalSpy steps(_update.get(), &UpdateObject::updateStepChanged);
    QTRY_COMPARE_WITH_TIMEOUT(_update->updateStep(), UpdateStep::Type::Finish, 20000);
    // Downloading was already the step, so only the changes to Verifying and then Finish are
    // emitted.
    QCOMPARE(steps.size(), 2); // Verifying, Finish
    QCOMPARE(_update->contentMsgText(), QStringLiteral("Version Update Successful"));
    QCOMPARE(_update->checkResourcesStatusText(), QStringLiteral("Software Update"));
    QCOMPARE(_update->progressValue(), 1.0);
    QCOMPARE(_update->progressText(), QStringLiteral("100%"));

    // The tree is unpacked in the cache and the package is gone.
    const QString cache = _install + QStringLiteral("/downloadCache");
    // The cache holds exactly the source tree and no .7z file, so the package was removed after
    // extraction.
    QCOMPARE(tree(cache), QStringList({"fonts", "fonts/Roboto-Regular.ttf", "launcher", "marker.txt"}));
    QCOMPARE(readFile(cache + QStringLiteral("/marker.txt")), QByteArray("1.0.4"));

    QTRY_COMPARE_WITH_TIMEOUT(recordedEvents(), QStringList({"startCloudForceUpdate:", "endCloudPatchUpdate:success"}),
                              10000);
    const QList<QJsonObject> sent = takeRecords();
    QCOMPARE(sent.last().value("cloudapptargetversion").toString(), QStringLiteral("1.0.4"));
    // The end record carries the target version and, unlike the check record, no needupdate field.
    QVERIFY(!sent.last().contains("needupdate"));

    // The window closes on the finish view: the helper installs, no restart.
    _update->onPreExit();
    QTRY_COMPARE(helperCalls(), QStringList{"--update"});
    // A second pre-exit call must not start the helper again; the 300 ms pause gives a wrong
    // second run time to show up.
    _update->onPreExit();
    QTest::qWait(300);
    QCOMPARE(helperCalls(), QStringList{"--update"});
}

void TestUpdateObject::failuresEndInRetry_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("extra"); // the telemetry's error text starts with it
    // Each row names the failure, the Retry view's message, and the prefix of the telemetry's
    // "extra" text.
    QTest::newRow("digest mismatch") << "md5"
                                     << "Launcher Verify Failed"
                                     << "md5 error";
    QTest::newRow("digest in upper case") << "MD5"
                                          << "Launcher Verify Failed"
                                          << "md5 error";
    QTest::newRow("corrupt archive") << "corrupt"
                                     << "Launcher Verify Failed"
                                     << "unzip error";
    QTest::newRow("archiver missing") << "no7za"
                                      << "Launcher Verify Failed"
                                      << "unzip error";
    QTest::newRow("entry climbing out") << "tar"
                                        << "Launcher Verify Failed"
                                        << "unzip error";
    // These paths are served by nothing; their file names decode to a slash or a backslash and are
    // refused before any download.
    QTest::newRow("name with encoded slashes") << "/packages/..%2F..%2Foutside%2Fx.7z"
                                               << "Launcher Download Failed"
                                               << "invalid package file name";
    QTest::newRow("name with encoded backslash") << "/packages/a%5Cb.7z"
                                                 << "Launcher Download Failed"
                                                 << "invalid package file name";
    QTest::newRow("download failure") << "404"
                                      << "Launcher Download Failed"
                                      << "HTTP 404";
    // Services that misbehave: each ends in Retry, with nothing left behind.
    QTest::newRow("body cut short") << "cut"
                                    << "Launcher Download Failed"
                                    << "network error";
    QTest::newRow("redirect loop") << "loop"
                                   << "Launcher Download Failed"
                                   << "network error";
    QTest::newRow("not HTTP") << "garbage"
                              << "Launcher Download Failed"
                              << "network error";
    // A Content-Length shorter than the body truncates the download at half, so the digest of the
    // whole package fails.
    QTest::newRow("length shorter than the body") << "long"
                                                  << "Launcher Verify Failed"
                                                  << "md5 error";
}

void TestUpdateObject::failuresEndInRetry()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(QString, extra);
    QString url = _server.url(kPackagePath);
    QString md5 = md5Of(_package);
    if (kind == QLatin1String("md5")) {
        md5 = QString(32, QLatin1Char('0'));
    } else if (kind == QLatin1String("MD5")) {
        // The digest is upper-cased, and this row expects a verify failure.
        md5 = md5.toUpper();
    } else if (kind == QLatin1String("corrupt")) {
        QByteArray broken = _package;
        // 4000 bytes from offset 40 are overwritten, and the digest is taken of the broken bytes,
        // so the check passes and the failure has to come from extraction.
        broken.replace(40, 4000, QByteArray(4000, 'x'));
        _server.setAnswer(kPackagePath, 200, broken, "application/octet-stream");
        md5 = md5Of(broken);
    } else if (kind == QLatin1String("tar")) {
        _server.setAnswer(kPackagePath, 200, climbingTar(), "application/octet-stream");
        // The tar is served with its own digest, so only the entry that climbs out of the cache
        // can make this fail.
        md5 = md5Of(climbingTar());
    } else if (kind == QLatin1String("404")) {
        _server.setAnswer(kPackagePath, 404, "gone", "text/plain");
    } else if (kind == QLatin1String("cut") || kind == QLatin1String("long") || kind == QLatin1String("garbage")) {
        const qsizetype half = _package.size() / 2;
        HttpAnswer raw;
        // "cut" announces the full length but sends only half the bytes. "long" announces half the
        // length and sends everything. "garbage" is 4096 bytes with no status line at all.
        raw.raw = kind == QLatin1String("garbage")
                      ? QByteArray(4096, '\x01')
                      : "HTTP/1.1 200 OK\r\nContent-Length: " +
                            QByteArray::number(kind == QLatin1String("cut") ? _package.size() : half) + "\r\n\r\n" +
                            (kind == QLatin1String("cut") ? _package.left(half) : _package);
        _server.setAnswer(kPackagePath, raw);
    } else if (kind == QLatin1String("loop")) {
        // The response redirects to its own path, so the request never ends in a body.
        _server.setAnswer(kPackagePath, 302, QByteArray(), "text/plain", "Location: " + kPackagePath + "\r\n");
    } else if (kind.startsWith(QLatin1Char('/'))) {
        url = _server.url(kind);
    }
    const QByteArray savedPath = qgetenv("PATH");
    // The scope guard restores PATH even when a QVERIFY returns early. For "no7za", PATH holds
    // only the temporary folder, so the archiver cannot be found.
    auto restorePath = qScopeGuard([&savedPath] { qputenv("PATH", savedPath); });
    if (kind == QLatin1String("no7za"))
        qputenv("PATH", _dir->path().toLocal8Bit());

    forceUpdate(url, md5);
    QVERIFY(QMetaObject::invokeMethod(_update.get(), "beginToUpdate"));
    QTRY_COMPARE_WITH_TIMEOUT(_update->updateStep(), UpdateStep::Type::Retry, 20000);
    QCOMPARE(_update->contentMsgText(), message);
    // Even a failure leaves the bar at 100%.
    QCOMPARE(_update->progressValue(), 1.0);
    QCOMPARE(_update->progressText(), QStringLiteral("100%"));
    QCOMPARE(QMLCppUtils::instance()->modalDialogSource(), kStartUpdate);

    QTRY_COMPARE_WITH_TIMEOUT(recordedEvents(), QStringList({"startCloudForceUpdate:", "endCloudPatchUpdate:fail"}),
                              10000);
    const QString reported = takeRecords().last().value("extra").toString();
    // Only the start of "extra" is compared, and the full text is printed when it does not match.
    QVERIFY2(reported.startsWith(extra), qPrintable(reported));

    // The package is gone, and nothing was written outside the cache.
    const QString cache = _install + QStringLiteral("/downloadCache");
    const QStringList cached = tree(cache);
    for (const QString &path : cached)
        QVERIFY2(!path.endsWith(QLatin1String(".7z")), qPrintable(path));
    // An empty "outside" folder shows the climbing tar entry was not written.
    QCOMPARE(tree(_dir->filePath(QStringLiteral("outside"))), QStringList());
    QStringList installed = tree(_install);
    installed.removeIf([](const QString &path) { return path.startsWith(QLatin1String("downloadCache")); });
    // Outside the cache, only the helper script remains in the install folder; helper-calls lives
    // one level up.
    QCOMPARE(installed, QStringList{"update"});

    // Exit on the Retry view starts no helper.
    _update->onPreExit();
    QTest::qWait(200);
    QCOMPARE(helperCalls(), QStringList());
}

void TestUpdateObject::retryRepeatsTheDownload()
{
    // 503 makes the first download fail and end in Retry.
    _server.setAnswer(kPackagePath, 503, "busy", "text/plain");
    forceUpdate(_server.url(kPackagePath), md5Of(_package));
    QVERIFY(QMetaObject::invokeMethod(_update.get(), "beginToUpdate"));
    QTRY_COMPARE(_update->updateStep(), UpdateStep::Type::Retry);

    _server.setAnswer(kPackagePath, 200, _package, "application/octet-stream");
    QVERIFY(QMetaObject::invokeMethod(_update.get(), "beginToUpdate"));
    // beginToUpdate resets the step and progress synchronously, before the second download starts.
    QCOMPARE(_update->updateStep(), UpdateStep::Type::Downloading);
    QCOMPARE(_update->progressText(), QStringLiteral("0%"));
    QTRY_COMPARE_WITH_TIMEOUT(_update->updateStep(), UpdateStep::Type::Finish, 20000);
    // The package was requested twice, once per attempt.
    QCOMPARE(_server.count(kPackagePath), 2);
    QTRY_COMPARE_WITH_TIMEOUT(recordedEvents(),
                              QStringList({"startCloudForceUpdate:", "endCloudPatchUpdate:fail",
                                           "startCloudForceUpdate:", "endCloudPatchUpdate:success"}),
                              10000);

    // OK: the helper installs and restarts, once.
    QSignalSpy quit(QMLCppUtils::instance(), &QMLCppUtils::sigQuit);
    QVERIFY(QMetaObject::invokeMethod(_update.get(), "beginToRestart"));
    // beginToRestart emits sigQuit synchronously, which is why a plain QCOMPARE is used here.
    QCOMPARE(quit.size(), 1);
    _update->onPreExit();
    QTRY_COMPARE(helperCalls(), QStringList{"--update --restart"});
    QTest::qWait(300);
    // The helper ran once with both flags; the pause gives a duplicate run time to appear.
    QCOMPARE(helperCalls(), QStringList{"--update --restart"});
}

QTEST_MAIN(TestUpdateObject)
#include "tst_updateobject.moc"
