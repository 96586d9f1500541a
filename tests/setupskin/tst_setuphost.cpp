// The installer plug-in as a setup program sees it: the setup host loads it
// in a child process and runs small scripts against it.

#include <localhttpserver.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace {

// The result of one setuphost run: exit code, output lines and error text.
struct HostRun
{
    int exitCode = -1;
    QStringList output; // standard output, one entry a line
    QString errors;     // standard error: the plug-in's debugger output
};

// Every built program and plug-in is located relative to the folder in VZ_BIN_DIR.
QString binDir()
{
    return qEnvironmentVariable("VZ_BIN_DIR");
}

} // namespace

class TstSetupHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyExportHasCLinkage();
    void argumentsAndPushesAreCut();
    void emptyStackGivesEmptyArguments();
    void shortcutNames_data();
    void shortcutNames();
    void installFlowRunsScriptFunctionsAndReports();
    void scriptCallsAfterTheWindowClosed();
    void uninstallRemovesVersionFoldersOnly();

private:
    HostRun runHost(const QString &script, const QStringList &options = {},
                    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    QString writeScript(const QString &text);

    // The temporary folder holds every script and install target for the whole test case, and is
    // removed with the test object.
    QTemporaryDir _dir;
    // Counts written scripts so each gets a fresh name: script1.vzs, script2.vzs and so on.
    int _scripts = 0;
};

void TstSetupHost::initTestCase()
{
    QVERIFY(_dir.isValid());
    // Fails the whole case at once when the host program has not been built.
    QVERIFY2(QFile::exists(binDir() + "/setup/setuphost"), "build setuphost first");
}

QString TstSetupHost::writeScript(const QString &text)
{
    // Pre-increment makes the first script script1.vzs.
    const QString path = _dir.filePath(QString("script%1.vzs").arg(++_scripts));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(text.toUtf8());
    return path;
}

HostRun TstSetupHost::runHost(const QString &script, const QStringList &options, const QProcessEnvironment &environment)
{
    // The test's own loop keeps running meanwhile: its report server answers
    // the plug-in.
    QProcess host;
    host.setProcessEnvironment(environment);
    // A local event loop is used instead of waitForFinished so the test thread keeps handling
    // events while the host runs.
    QEventLoop loop;
    connect(&host, &QProcess::finished, &loop, &QEventLoop::quit);
    connect(&host, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // The loop also ends on a start error or after 60 seconds, so a hung host cannot stall the
    // test.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    host.start(binDir() + "/setup/setuphost", QStringList(options) << writeScript(script));
    loop.exec();
    HostRun run;
    // A host still running at this point timed out. It is killed and reaped before its output is
    // read.
    if (host.state() != QProcess::NotRunning) {
        host.kill();
        host.waitForFinished();
    }
    run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
    // Empty parts are skipped, so a trailing newline adds no empty entry.
    run.output = QString::fromUtf8(host.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(host.readAllStandardError());
    return run;
}

void TstSetupHost::everyExportHasCLinkage()
{
    const HostRun run = runHost("exports\n");
    QCOMPARE(run.exitCode, 0);
    // The host's "exports" command is expected to print 20 lines, each ending in " ok".
    QCOMPARE(run.output.size(), 20);
    for (const QString &line : run.output)
        QVERIFY2(line.endsWith(" ok"), qPrintable(line));
}

void TstSetupHost::argumentsAndPushesAreCut()
{
    // Arguments: 260 characters with the terminator, 1024 for the debug text.
    HostRun run = runHost("push $repeat:300:a\ncall DeleteGameResource\npop\n"
                          "push $repeat:2000:b\ncall OutputDebugInfo\n",
                          {"--string-size", "4096"});
    QCOMPARE(run.exitCode, 0);
    // 300 characters are cut to 259: 260 including the terminator.
    QVERIFY2(run.errors.contains("[NSIS-UI-Plugin] " + QString(259, 'a') + "\n"), qPrintable(run.errors.left(400)));
    QVERIFY(!run.errors.contains(QString(260, 'a')));
    // 2000 characters of debug text are cut to 1023: 1024 including the terminator.
    QVERIFY(run.errors.contains("[NSIS-UI-Plugin] " + QString(1023, 'b') + "\n"));
    QVERIFY(!run.errors.contains(QString(1024, 'b')));
    // The only pop is the one after DeleteGameResource, which leaves "0".
    QCOMPARE(run.output, QStringList{"pop: 0"});

    // Pushes: at most string size minus one characters (16 here).
    run = runHost("call GetQ7GameLancherShortcutName\npop\npop\npop\n", {"--string-size", "16"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, (QStringList{"pop: VireoZkit - Sho", "pop: VireoZkit - 快捷方", "pop: <empty>"}));
}

void TstSetupHost::emptyStackGivesEmptyArguments()
{
    // Nothing to pop: empty texts, integers read as 0, and no script function
    // runs for address 0.
    const HostRun run = runHost("function never\n  echo never\nend\n"
                                "call OutputDebugInfo\ncall BackgroundRun\ncall BindInstallEventToNsisFunc\n"
                                "call GetInstallDirectory\npop\ncall IsAutoStartupOnFinished\npop\nsleep 200\n");
    QCOMPARE(run.exitCode, 0);
    // GetInstallDirectory leaves an empty text and IsAutoStartupOnFinished leaves 0. "never" is
    // absent, and the 200 ms sleep gives a stray background run time to appear.
    QCOMPARE(run.output, (QStringList{"pop: ", "pop: 0"}));
    // OutputDebugInfo with nothing to pop still prints its prefix followed by an empty line.
    QVERIFY(run.errors.contains("[NSIS-UI-Plugin] \n"));
}

void TstSetupHost::shortcutNames_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QStringList>("pops");
    QTest::newRow("configured") << binDir() + "/setup/libsetupskin.so"
                                << QStringList{"pop: VireoZkit - Shortcut.lnk", "pop: VireoZkit - 快捷方式.lnk"};
    // A plug-in built without configuration pushes two empty names.
    QTest::newRow("without configuration")
        << QFileInfo(binDir() + "/../tests/libsetupskin_noconfig.so").absoluteFilePath()
        << QStringList{"pop: ", "pop: "};
}

void TstSetupHost::shortcutNames()
{
    QFETCH(QString, plugin);
    QFETCH(QStringList, pops);
    // "depth" after two pops must report 0, proving exactly two values were pushed.
    const HostRun run = runHost("call GetQ7GameLancherShortcutName\npop\npop\ndepth\n", {"--plugin", plugin});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, QStringList(pops) << "depth: 0");
}

void TstSetupHost::installFlowRunsScriptFunctionsAndReports()
{
    // Collects the plug-in's report requests and answers every one of them with code 0.
    LocalHttpServer reports;
    QVERIFY(reports.start());
    reports.setFallback(HttpAnswer{200, R"({"code":0})", "application/json", QByteArray(), 0});

    const QString target = _dir.filePath("installed");
    // A plug-in folder with a channel's advertising package.
    const QString channelDir = QFileInfo(binDir() + "/../tests/setupskin-channel").absoluteFilePath();
    QVERIFY(QFileInfo::exists(channelDir + "/exresource.rcc"));
    // UI_PREPARED is bound twice, and the expected output shows only "prepared" running, so the
    // later bind replaces the earlier one. The step values 150 and 101 leave the bar at 50. The
    // ShowSetupUI arguments are pushed last-to-first, so the title pushed just before the call is
    // popped first.
    const QString script = QString(R"(
function firstPrepared
  echo first binding
end
function prepared
  echo prepared
end
function onStart
  background work
end
function work
  push 50
  push Extract: a.txt
  call SetInstallStepDescription
  print inputBar value
  push 150
  push Extract: b.txt
  call SetInstallStepDescription
  push 101
  push Extract: c.txt
  call SetInstallStepDescription
  print inputBar value
  block 1000
  call NsisExtractFilesFinished
  echo finish sent
end
function onFinished
  call IsAutoStartupOnFinished
  pop
end
function user
  wait-window
  print InstallWidget width
  print InstallWidget height
  click checkedBtn
  click startBtn
  wait installPages currentIndex 2
  sleep 100
  click startBtn
end
bind UI_PREPARED firstPrepared
bind UI_PREPARED prepared
bind START_EXTRACT_FILES onStart
bind BEFORE_FINISHED onFinished
spawn user
push VireoZkit_web_abc_setup.exe
push %2
push 1024
push launcher.exe
push https://support.example
push %1
push VireoZkit
push VireoZkit Setup
call ShowSetupUI
echo wizard closed
call IsAutoStartupOnFinished
pop
call GetInstallDirectory
pop
)")
                               .arg(target, channelDir);

    // The plug-in posts to its configured report host; the proxy setting
    // brings those requests to this test's server.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("http_proxy", reports.url());
    // Both spellings of no_proxy are removed so no host can bypass the proxy to the local server.
    env.remove("no_proxy");
    env.remove("NO_PROXY");
    const HostRun run = runHost(script, {}, env);
    QCOMPARE(run.exitCode, 0);

    // The user's thread starts at its own pace; everything else is ordered.
    QStringList output = run.output;
    // The user thread's start line is removed because its position varies. removeOne also proves
    // it appeared once.
    QVERIFY(output.removeOne("exec user thread=other"));
    const QStringList expected = {
        "exec prepared thread=main",
        "prepared",
        "InstallWidget.width: 800",
        "InstallWidget.height: 500",
        "exec onStart thread=main",
        "exec work thread=other",
        "inputBar.value: 50",
        "inputBar.value: 50",
        // The finish call returns while the window is busy; the window runs
        // the bound function on its own thread afterwards.
        "finish sent",
        "exec onFinished thread=main",
        "pop: 0",
        "exec onFinished thread=main",
        "pop: 1",
        "wizard closed",
        "pop: 1",
        "pop: " + target,
    };
    QCOMPARE(output, expected);
    // The debug output must mention the install target.
    QVERIFY(run.errors.contains("[NSIS-UI-Plugin] " + target));

    // The package name the launcher will read.
    QFile packageName(qEnvironmentVariable("XDG_DATA_HOME") + "/VireoZkit/PackageName.db");
    QVERIFY(packageName.open(QIODevice::ReadOnly));
    QCOMPARE(packageName.readAll(), QByteArray("VireoZkit_web_abc_setup.exe"));

    // Telemetry went out through libcurl in the report form.
    QList<RecordedRequest> sent;
    // Only report posts to the tlog path are checked; other requests to the server are ignored.
    for (const RecordedRequest &request : reports.requests) {
        if (request.target.endsWith("/v1/log/sendtlog"))
            sent << request;
    }
    QVERIFY(!sent.isEmpty());
    QJsonObject opened;
    for (const RecordedRequest &request : sent) {
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        // No encryption headers are expected, so the body is read as a plain form.
        QVERIFY(request.header("x-encrypt-alg").isEmpty());
        QVERIFY(request.header("x-encrypt-kid").isEmpty());
        QStringList keys;
        QHash<QString, QString> fields;
        // Each pair is split at its first "=", and the value is percent-decoded.
        for (const QByteArray &pair : request.body.split('&')) {
            const QString key = QString::fromUtf8(pair.left(pair.indexOf('=')));
            keys << key;
            fields.insert(key, QUrl::fromPercentEncoding(pair.mid(pair.indexOf('=') + 1)));
        }
        // Exactly these seven keys, in alphabetical order.
        QCOMPARE(keys, (QStringList{"app", "clientid", "format", "lang", "sign", "timestamp", "tlog"}));
        QCOMPARE(fields.value("app"), QString("rivad"));
        QCOMPARE(fields.value("clientid"), QString("600031"));
        QCOMPARE(fields.value("lang"), QString("zh-cn"));
        // The sign is the hex HMAC-MD5, with an empty key, of a fixed prefix followed by the
        // timestamp field.
        const QByteArray sign = QMessageAuthenticationCode::hash(("DevClient4uV5" + fields.value("timestamp")).toUtf8(),
                                                                 QByteArray(), QCryptographicHash::Md5)
                                    .toHex();
        QCOMPARE(fields.value("sign").toLatin1(), sign);
        const QJsonObject record = QJsonDocument::fromJson(fields.value("tlog").toUtf8()).object();
        // When several records report "openinstall", the last one read is kept.
        if (record.value("part_event").toString() == "openinstall")
            opened = record;
    }
    QCOMPARE(opened.value("installexename").toString(), QString("VireoZkit_web_abc_setup.exe"));
    // "abc" is the third part of the package name pushed at the start of the script.
    QCOMPARE(opened.value("adtagname").toString(), QString("abc"));
    QCOMPARE(opened.value("vgameappid").toString(), QString("600031"));
    QCOMPARE(opened.value("launcherversion").toString(), QString("1.0.3"));
    QCOMPARE(opened.value("campid").toString(), QString("camp-7"));
    QCOMPARE(opened.value("adplatid").toString(), QString("42"));
}

void TstSetupHost::scriptCallsAfterTheWindowClosed()
{
    // The window's answers outlive it; changes to it are dropped; a second
    // window can be shown.
    const QString showSetup = "spawn user\npush fallback.exe\npush $env:VZ_SETUP_PLUGIN_DIR\npush 10\n"
                              "push launcher.exe\npush https://support.example\npush %1\npush VireoZkit\n"
                              "push VireoZkit Setup\ncall ShowSetupUI\n";
    // The user thread closes the window, which fires USER_CANCEL. The calls after that run with no
    // window showing.
    const QString script = "function user\n  wait-window\n  click closeBtn\nend\n"
                           "function cancelled\n  echo cancelled\nend\n"
                           "bind USER_CANCEL cancelled\n" +
                           showSetup.arg("/opt/first") +
                           "push /opt/changed\ncall SetInstallDirectory\ncall GetInstallDirectory\npop\n"
                           "push 50\npush Extract\ncall SetInstallStepDescription\ncall NsisExtractFilesFinished\n"
                           "call NsisInstallErrorBox\ncall IsCreateDesktopShortcutEnabled\npop\n"
                           "call IsAutoStartupOnFinished\npop\npush launcher\ncall RemoveFile\ncall RemoveFolders\n" +
                           showSetup.arg("/opt/second") + "call GetInstallDirectory\npop\n";
    const HostRun run = runHost(script);
    QCOMPARE(run.exitCode, 0);
    QStringList output = run.output;
    // One user thread runs for each of the two windows.
    QCOMPARE(output.removeAll("exec user thread=other"), 2);
    // After the window closed, SetInstallDirectory still changes the answer and the answers 1 and
    // 0 remain, while the second window reports its own folder.
    QCOMPARE(output, (QStringList{"exec cancelled thread=main", "cancelled", "pop: /opt/changed", "pop: 1", "pop: 0",
                                  "exec cancelled thread=main", "cancelled", "pop: /opt/second"}));
}

void TstSetupHost::uninstallRemovesVersionFoldersOnly()
{
    const QString target = _dir.filePath("uninstall");
    const QString outside = _dir.filePath("outside");
    for (const QString &folder : {QString("1.0.3"), QString("1.0.10"), QString("beta")}) {
        QVERIFY(QDir().mkpath(target + "/" + folder));
        QFile file(target + "/" + folder + "/launcher");
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir().mkpath(outside + "/keep"));
    // A link named like a version points outside the target. Its contents must survive, so removal
    // must not follow the link.
    QVERIFY(QFile::link(outside, target + "/2.0.0"));

    const QString user = writeScript("function user\n  wait-window\n  click uninstallBtn\n"
                                     "  wait inputBar value 100\n  wait uninstallPages currentIndex 2\n"
                                     "  sleep 100\n  click startBtn\nend\nspawn user\n");
    QProcess host;
    host.start(binDir() + "/setup/setuphost", {"uninstall", "--target", target, "--with", user});
    // Nothing needs serving here, so a blocking wait is enough.
    QVERIFY(host.waitForFinished(60000));
    QCOMPARE(host.exitCode(), 0);
    QVERIFY(QString::fromUtf8(host.readAllStandardOutput()).contains("uninstall finished"));

    QVERIFY(!QFileInfo::exists(target + "/1.0.3"));
    // 1.0.10 is removed too, so version parts with two digits count.
    QVERIFY(!QFileInfo::exists(target + "/1.0.10"));
    // "beta" is no version folder and keeps its file.
    QVERIFY(QFileInfo::exists(target + "/beta/launcher"));
    QVERIFY(QFileInfo::exists(outside + "/keep"));
}

QTEST_GUILESS_MAIN(TstSetupHost)
#include "tst_setuphost.moc"
