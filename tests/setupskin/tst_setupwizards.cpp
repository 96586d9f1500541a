// The install and uninstall wizards as a user clicks through them: the setup
// host loads the real plug-in in a child process, runs a setup script around
// the wizard and clicks widgets by object name. Telemetry goes to a local
// report server; screenshots of every page and prompt are kept in the build
// tree (tests/setupskin-screens).

#include <localhttpserver.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <sys/types.h>

namespace {

// Result of one setup host run, filled in by runHost: the exit code, standard output split into
// non-empty lines, and standard error as one text.
struct HostRun
{
    // Stays -1 when the host crashed or was killed, because runHost only copies the exit code on a
    // normal exit.
    int exitCode = -1;
    QStringList output;
    QString errors;

    // "event NAME" lines, in order.
    QStringList events() const
    {
        // Keeps only lines that start with "event " and drops that 6-character prefix, so "event
        // UI_PREPARED" becomes "UI_PREPARED". Order follows the host's output, and repeated events
        // stay repeated.
        QStringList result;
        for (const QString &line : output) {
            if (line.startsWith("event "))
                result << line.mid(6);
        }
        return result;
    }
};

QString binDir()
{
    return qEnvironmentVariable("VZ_BIN_DIR");
}

QString screensDir()
{
    // Resolved to an absolute path because runHost writes it into the scripts in place of
    // $env:VZ_SCREENS. The mkpath runs on each call so the first grab has a folder to write into;
    // its result is ignored.
    const QString dir = QFileInfo(binDir() + "/../tests/setupskin-screens").absoluteFilePath();
    QDir().mkpath(dir);
    return dir;
}

// The launcher's instance mutex: appId followed by clientId.
QString instanceMutexName()
{
    // Returns an empty string if the file cannot be opened. A missing appConfig, appId or clientId
    // also gives empty strings, so initTestCase's non-empty check catches both cases.
    QFile file(qEnvironmentVariable("VZ_SOURCE_DIR") + "/deploy/development.json");
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QJsonObject app = QJsonDocument::fromJson(file.readAll()).object().value("appConfig").toObject();
    return app.value("appId").toString() + app.value("clientId").toString();
}

QString pidFilePath()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + "/VireoZkit/data.db";
}

// Script functions that echo each install event, and the script's start of
// the wizard. `work` (if given) runs in the background after the start.
QString setupScript(const QString &target, long requiredKb, const QString &user, const QString &work = QString())
{
    // The "background work" line is only added when work is given, and the work function below
    // uses the same test, so the two stay in step. eFinished calls IsAutoStartupOnFinished, then
    // its ifpop line may start the program named by VZ_TEST_LAUNCHER.
    QString script = "function ePrepared\n  echo event UI_PREPARED\nend\n"
                     "function eStart\n  echo event START_EXTRACT_FILES\n" +
                     QString(work.isEmpty() ? "" : "  background work\n") +
                     "end\n"
                     "function eFinished\n  echo event BEFORE_FINISHED\n  call IsAutoStartupOnFinished\n"
                     "  ifpop 1 start $env:VZ_TEST_LAUNCHER\nend\n"
                     "function eCancel\n  echo event USER_CANCEL\nend\n"
                     "function user\n" +
                     user + "end\n";
    // Defined only when the caller passes work; otherwise eStart never calls it.
    if (!work.isEmpty())
        script += "function work\n" + work + "end\n";
    // The handlers are bound and the user function is spawned before ShowSetupUI, so clicks run
    // while the wizard is open. The eight pushes stay in this order. The first arg fills %1 with
    // the required size in KB, the second fills %2 with the target path. "wizard closed" is
    // printed once ShowSetupUI returns.
    script += QString("bind UI_PREPARED ePrepared\nbind START_EXTRACT_FILES eStart\n"
                      "bind BEFORE_FINISHED eFinished\nbind USER_CANCEL eCancel\nspawn user\n"
                      "push VireoZkit_official_setup.exe\npush $env:VZ_SETUP_PLUGIN_DIR\npush %1\npush launcher.exe\n"
                      "push https://support.example/help\npush %2\npush VireoZkit\npush VireoZkit Setup\n"
                      "call ShowSetupUI\necho wizard closed\n")
                  .arg(requiredKb)
                  .arg(target);
    return script;
}

// removeFiles runs in the background from eStart. It runs the caller's removal lines, reports step
// 60 and then 150, prints percentLabel and finishes the uninstall.
// uninstallRemovesVersionFoldersOnly expects the label to still read 60% after the 150. The five
// pushes before ShowUninstallUI keep this order.
QString uninstallScript(const QString &target, const QString &user, const QString &removal)
{
    return "function eStart\n  echo event START_REMOVE_FILES\n  background removeFiles\nend\n"
           "function removeFiles\n" +
           removal +
           "  push 60\n  call SetUnInstallStepDescription\n  push 150\n  call SetUnInstallStepDescription\n"
           "  print percentLabel text\n  call NsisUnInstallFinished\nend\n"
           "function eFinished\n  echo event BEFORE_UNINSTALL_FINISHED\nend\n"
           "function eCancel\n  echo event USER_CANCEL_UNINSTALL\nend\n"
           "function ePrepared\n  echo event UI_UNINSTALL_PREPARED\nend\n"
           "function user\n" +
           user +
           "end\n"
           "bind UI_UNINSTALL_PREPARED ePrepared\nbind START_REMOVE_FILES eStart\n"
           "bind BEFORE_UNINSTALL_FINISHED eFinished\nbind USER_CANCEL_UNINSTALL eCancel\nspawn user\n"
           "push " +
           target +
           "\npush kept\npush reserved\npush $env:VZ_SETUP_PLUGIN_DIR\npush VireoZkit Uninstall\n"
           "call ShowUninstallUI\necho wizard closed\n";
}

// The old file is removed first because QFile::copy refuses to overwrite an existing file. Owner
// execute bits are added so the copy can be started. Returns false if the copy or the permission
// change fails; the mkpath result is not checked.
bool copyExecutable(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeUser);
}

} // namespace

// Each test builds a script with setupScript or uninstallScript and runs it through runHost. It
// then checks the echoed events and printed widget values, the telemetry that reached _reports,
// and the screenshots the script grabbed.
class TstSetupWizards : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void installFlowInOrder();
    void disagreeingStaysOnTheHomePage();
    void runningLauncher_data();
    void runningLauncher();
    void launcherAlreadyInstalled();
    void insufficientSpace();
    void directoryChoice();
    void installErrorReturnsHome();
    void closeWhileInstallingAndContinue();
    void uninstallRemovesVersionFoldersOnly();
    void uninstallCloseButton();
    void japaneseWizards();

private:
    HostRun runHost(const QString &script, const QStringList &options = {});
    // Telemetry that reached the server, one line a record:
    // "part_event|extra" or "launcherUIEvent|model|page|action|element|result|extra".
    QStringList telemetry() const;
    // Height 0 skips the height check; the prompt dialogs pass 0 and are only checked by width.
    void checkScreenshot(const QString &name, int width, int height);
    QProcess *startStandIn(const QString &path);

    // Holds the numbered script files, the packages and every install target; everything in it
    // goes when the test object is destroyed.
    QTemporaryDir _dir;
    // Receives the plug-in's telemetry through the proxy set in initTestCase; init clears its
    // recorded requests before each test.
    LocalHttpServer _reports;
    QProcessEnvironment _env;
    // Counter for script file names, so each run gets its own file and earlier scripts are not
    // overwritten.
    int _scripts = 0;
    QList<QProcess *> _standIns;
};

void TstSetupWizards::initTestCase()
{
    // Fails before any test if the temporary folder, the built setuphost or the instance mutex
    // name is missing.
    QVERIFY(_dir.isValid());
    QVERIFY2(QFile::exists(binDir() + "/setup/setuphost"), "build setuphost first");
    QVERIFY(!instanceMutexName().isEmpty());
    QVERIFY(_reports.start());
    // Any request without its own answer gets 200 with {"code":0}, so every telemetry post is
    // accepted.
    _reports.setFallback(HttpAnswer{200, R"({"code":0})", "application/json", QByteArray(), 0});
    _env = QProcessEnvironment::systemEnvironment();
    // The plug-in posts to its configured report host; the proxy brings it here.
    _env.insert("http_proxy", _reports.url());
    _env.remove("no_proxy");
    _env.remove("NO_PROXY");
    _env.insert("VZ_STANDIN_MUTEX", instanceMutexName());
    _env.insert("VZ_STANDIN_PIDFILE", pidFilePath());
    QDir().mkpath(QFileInfo(pidFilePath()).path());
}

void TstSetupWizards::init()
{
    // Clears recorded requests so telemetry() sees only this test's records.
    _reports.requests.clear();
    // Removes the previous test's PID so installFlowInOrder cannot read a stale one.
    QFile::remove(pidFilePath());
}

void TstSetupWizards::cleanup()
{
    for (QProcess *process : qAsConst(_standIns)) {
        process->kill();
        process->waitForFinished(3000);
        delete process;
    }
    _standIns.clear();
}

HostRun TstSetupWizards::runHost(const QString &script, const QStringList &options)
{
    // $env:VZ_SCREENS is replaced as text here, before the host reads the script. If the file
    // cannot be opened, nothing is written and the host is given a missing script.
    const QString path = _dir.filePath(QString("script%1.vzs").arg(++_scripts));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QString(script).replace("$env:VZ_SCREENS", screensDir()).toUtf8());
    file.close();
    // The test's loop keeps running meanwhile: its report server answers.
    QProcess host;
    host.setProcessEnvironment(_env);
    // Waiting in a local event loop, not waitForFinished, lets _reports keep answering. The loop
    // ends when the host finishes, fails to start, or after 30 seconds.
    QEventLoop loop;
    connect(&host, &QProcess::finished, &loop, &QEventLoop::quit);
    connect(&host, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    host.start(binDir() + "/setup/setuphost", QStringList(options) << path);
    loop.exec();
    // Only reached after the 30-second timeout: the host is killed, so its exit status is a crash
    // and exitCode becomes -1.
    if (host.state() != QProcess::NotRunning) {
        host.kill();
        host.waitForFinished();
    }
    HostRun run;
    run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
    // Output is read after the process has ended, so all of it is buffered here; SkipEmptyParts
    // drops blank lines and the trailing newline.
    run.output = QString::fromUtf8(host.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(host.readAllStandardError());
    // Prints the host's output only on failure, so a broken script can be traced from the test
    // log.
    if (run.exitCode != 0)
        qWarning().noquote() << "setup host failed; its output:\n" + run.output.join('\n');
    // Records still on their way.
    QTest::qWait(200);
    return run;
}

// Only requests whose path ends in /v1/log/sendtlog count. Their form body is split on '&', and
// each tlog= value is percent-decoded and parsed as JSON. Records keep request order and, within a
// request, pair order.
QStringList TstSetupWizards::telemetry() const
{
    QStringList records;
    for (const RecordedRequest &request : _reports.requests) {
        if (!request.path.endsWith("/v1/log/sendtlog"))
            continue;
        for (const QByteArray &pair : request.body.split('&')) {
            if (!pair.startsWith("tlog="))
                continue;
            // A value that is not a JSON object gives an empty object, which becomes the record
            // "|".
            const QJsonObject r = QJsonDocument::fromJson(QUrl::fromPercentEncoding(pair.mid(5)).toUtf8()).object();
            const QString event = r.value("part_event").toString();
            // Missing fields become empty strings, so an open event with no element or extra reads
            // like "launcherUIEvent|install|homepage|open||1|".
            if (event == "launcherUIEvent")
                records << QStringList{event,
                                       r.value("modelname").toString(),
                                       r.value("pagename").toString(),
                                       r.value("actiontype").toString(),
                                       r.value("elementname").toString(),
                                       r.value("eventresult").toString(),
                                       r.value("extra").toString()}
                               .join('|');
            else
                records << event + "|" + r.value("extra").toString();
        }
    }
    return records;
}

void TstSetupWizards::checkScreenshot(const QString &name, int width, int height)
{
    // The name is also the failure message, so a missing grab names the file.
    const QImage image(screensDir() + "/" + name);
    QVERIFY2(!image.isNull(), qPrintable(name));
    // The offscreen screen may scale: compare in logical pixels.
    const double scale = double(image.width()) / width;
    // Pixel width divided by the expected logical width must lie in [1.0, 1.3). For an expected
    // width of 800, an image 960 wide gives 1.2 and passes, while 1040 gives 1.3 and fails.
    QVERIFY2(scale >= 1.0 && scale < 1.3, qPrintable(name + QString(" width %1").arg(image.width())));
    // The height is scaled by the same factor and may be off by 2 pixels. At scale 1.2 an expected
    // 500 needs an image between 598 and 602 high.
    if (height > 0)
        QVERIFY2(qAbs(image.height() - height * scale) <= 2,
                 qPrintable(name + QString(" height %1").arg(image.height())));
    // A painted page, not an empty window: many colours, mostly opaque.
    QSet<QRgb> colours;
    int opaque = 0;
    int samples = 0;
    // Samples every third pixel in both directions. An 800x500 image gives 267 x 167 = 44589
    // samples, so more than 22294 of them must be fully opaque.
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            const QRgb pixel = image.pixel(x, y);
            colours.insert(pixel);
            opaque += qAlpha(pixel) == 255;
            ++samples;
        }
    }
    QVERIFY2(colours.size() > 50, qPrintable(name + QString(" has %1 colours").arg(colours.size())));
    QVERIFY2(opaque > samples / 2, qPrintable(name));
}

QProcess *TstSetupWizards::startStandIn(const QString &path)
{
    // The binary is copied to the given path first, so the running process's executable is that
    // location.
    if (!copyExecutable(binDir() + "/../tests/standinlauncher", path))
        return nullptr;
    auto *process = new QProcess;
    process->setProcessEnvironment(_env);
    process->start(path, {});
    // Registered before the wait, so cleanup kills it even when this returns null.
    _standIns << process;
    if (!process->waitForReadyRead(5000))
        return nullptr;
    return process;
}

void TstSetupWizards::installFlowInOrder()
{
    // The package: a launcher (the stand-in) and a data file.
    const QString source = _dir.filePath("package");
    const QString target = _dir.filePath("flow/VireoZkit");
    QVERIFY(copyExecutable(binDir() + "/../tests/standinlauncher", source + "/launcher"));
    QFile data(source + "/resources.dat");
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write(QByteArray(4096, 'r'));
    data.close();
    // Lets eFinished start the installed launcher from the success page.
    _env.insert("VZ_TEST_LAUNCHER", target + "/launcher");

    // The sizes the style sheet and images are made for.
    const QStringList sized = {"inputPathWidget width 720",
                               "inputPathWidget height 36",
                               "installPathEdit width 636",
                               "installPathEdit height 20",
                               "selectInstallPathBtn width 20",
                               "checkedBtn width 16",
                               "checkedBtn height 16",
                               "installPolicyTextBrowser height 40",
                               "startBtn height 60",
                               "closeBtn width 24",
                               "minBtn height 24"};
    // Each entry becomes a "wait NAME PROPERTY VALUE 1000" line, checking widget sizes while the
    // custom path panel is open.
    QString sizes;
    for (const QString &entry : sized)
        sizes += "  wait " + entry + " 1000\n";
    // The custom panel is opened and grabbed, the agreement is ticked, and the install is started.
    // Once the success page (index 2) shows, startBtn is clicked again to run the launcher.
    // spaceTipslb is expected hidden because only 64 KB is required.
    const QString user = "  wait-window\n  sleep 200\n  grab $env:VZ_SCREENS/install-home.png\n"
                         "  click installCustomBtn\n  sleep 200\n  print spaceTipslb visible\n"
                         "  grab $env:VZ_SCREENS/install-home-custom.png\n  print InstallWidget height\n" +
                         sizes +
                         "  click checkedBtn\n  click startBtn\n  wait installPages currentIndex 2\n"
                         "  print InstallWidget height\n  sleep 200\n  grab $env:VZ_SCREENS/install-success.png\n"
                         "  sleep 1500\n  click startBtn\n";
    // Three steps report 50, 150 and 101. The bar is expected to read 50 at the first print and
    // 100 at the second, after the copy, and the check below requires that order.
    const QString work = "  push 50\n  push Extract: a\n  call SetInstallStepDescription\n"
                         "  push 150\n  push Extract: b\n  call SetInstallStepDescription\n"
                         "  push 101\n  push Extract: c\n  call SetInstallStepDescription\n"
                         "  print inputBar value\n  sleep 200\n  grab $env:VZ_SCREENS/install-installing.png\n"
                         "  copy " +
                         source + " " + target + "\n  print inputBar value\n  call NsisExtractFilesFinished\n";
    const HostRun run = runHost(setupScript(target, 64, user, work));
    QCOMPARE(run.exitCode, 0);
    // The exact list, with BEFORE_FINISHED expected twice.
    QCOMPARE(run.events(), (QStringList{"UI_PREPARED", "START_EXTRACT_FILES", "BEFORE_FINISHED", "BEFORE_FINISHED"}));
    // Height 596 is the home page with the custom panel open and 500 is the success page, matching
    // the screenshot heights below. "start ok" shows the launcher start line ran.
    for (const char *line : {"spaceTipslb.visible: false", "InstallWidget.height: 596", "InstallWidget.height: 500",
                             "inputBar.value: 50", "inputBar.value: 100", "start ok", "wizard closed"})
        QVERIFY2(run.output.contains(line), qPrintable(line + ("\n" + run.output.join('\n'))));
    QVERIFY(run.output.indexOf("inputBar.value: 50") < run.output.indexOf("inputBar.value: 100"));

    // Exact order, with firstopeninstall because this is the first wizard opened against the
    // cleared data.
    QCOMPARE(telemetry(), (QStringList{
                              "openinstall|",
                              "launcherUIEvent|install|homepage|open||1|",
                              "firstopeninstall|",
                              "launcherUIEvent|install|homepage|click|diypathbutton|1|",
                              "launcherUIEvent|install|homepage|click|protocolcheckbox|1|",
                              "startinstall|",
                              "launcherUIEvent|install|homepage|click|installbutton|1|",
                              "launcherUIEvent|installing|installingpage|open||1|",
                              "successinstall|",
                              "launcherUIEvent|finishinstall|installsuccesspage|open||1|",
                              "openlauncher|",
                              "launcherUIEvent|finishinstall|installsuccesspage|click|openlauncher|1|",
                          }));

    // "Run Now": the host started the installed launcher, which now runs.
    int pid = 0;
    // Polls about 5 seconds (100 times 50 ms). Missing, empty or non-numeric content reads as 0
    // and keeps polling.
    for (int i = 0; i < 100 && !pid; ++i) {
        QFile pidFile(pidFilePath());
        if (pidFile.open(QIODevice::ReadOnly))
            pid = pidFile.readAll().toInt();
        if (!pid)
            QTest::qWait(50);
    }
    QVERIFY(pid > 0);
    // Comparing /proc/PID/exe with the target's launcher proves the installed copy runs, not the
    // package source. That process is not in _standIns, so it is killed here by hand.
    QCOMPARE(QFileInfo(QString("/proc/%1/exe").arg(pid)).canonicalFilePath(),
             QFileInfo(target + "/launcher").canonicalFilePath());
    ::kill(pid, SIGKILL);

    // Opened once: the first-open mark stays, so a second wizard does not report it.
    _reports.requests.clear();
    // A different target, closed at once. Only the first-open record is checked, after the
    // requests are cleared again.
    const HostRun again = runHost(setupScript(_dir.filePath("again"), 64, "  wait-window\n  click closeBtn\n"));
    QCOMPARE(again.events(), (QStringList{"UI_PREPARED", "USER_CANCEL"}));
    QVERIFY(!telemetry().contains("firstopeninstall|"));

    // Checked after both runs; the files were written by the first run's grab lines.
    checkScreenshot("install-home.png", 800, 500);
    checkScreenshot("install-home-custom.png", 800, 596);
    checkScreenshot("install-installing.png", 800, 500);
    checkScreenshot("install-success.png", 800, 500);
}

void TstSetupWizards::disagreeingStaysOnTheHomePage()
{
    // startBtn is clicked without ticking the agreement, so the agreement prompt appears.
    // Cancelling it must leave the home page (index 0) with the box unticked. headsetBtn adds the
    // customerbutton record, whose result is empty.
    const QString user = "  wait-window\n  click startBtn\n  wait okBtn visible true\n  sleep 200\n"
                         "  grab $env:VZ_SCREENS/prompt-agreement.png promptDialog\n  click cancelBtn\n"
                         "  sleep 300\n  print installPages currentIndex\n  print checkedBtn checked\n"
                         "  click headsetBtn\n  sleep 1500\n  click closeBtn\n";
    const HostRun run = runHost(setupScript(_dir.filePath("disagree"), 64, user));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.output.contains("installPages.currentIndex: 0"));
    QVERIFY(run.output.contains("checkedBtn.checked: false"));
    QCOMPARE(run.events(), (QStringList{"UI_PREPARED", "USER_CANCEL"}));
    // The slice starts at the dialog's appear record, so records sent before it do not affect the
    // comparison.
    const QStringList sent = telemetry();
    const QStringList expected = {
        "launcherUIEvent|install|protocoldialog|appear||1|",
        "launcherUIEvent|install|protocoldialog|click|unargeebutton|1|",
        "launcherUIEvent|install|homepage|click|installbutton|0|disagree protocol",
        "launcherUIEvent|install|homepage|click|customerbutton||",
    };
    // The close button's record may be dropped: quitting stops telemetry.
    QCOMPARE(sent.mid(sent.indexOf(expected.first()), expected.size()), expected);
    checkScreenshot("prompt-agreement.png", 420, 0);
}

void TstSetupWizards::runningLauncher_data()
{
    // One bool column: true puts the running launcher inside the install target, false puts it
    // elsewhere.
    QTest::addColumn<bool>("ofThisInstallation");
    QTest::newRow("this installation's launcher is ended") << true;
    QTest::newRow("a launcher installed elsewhere is left alone") << false;
}

void TstSetupWizards::runningLauncher()
{
    QFETCH(bool, ofThisInstallation);
    // Each row has its own target, so the rows share no installed files.
    const QString target = _dir.filePath(ofThisInstallation ? "running/VireoZkit" : "fresh/VireoZkit");
    const QString launcher = ofThisInstallation ? target + "/launcher" : _dir.filePath("elsewhere/launcher");
    QProcess *standIn = startStandIn(launcher);
    QVERIFY(standIn);

    const QString screenshot = ofThisInstallation ? "  grab $env:VZ_SCREENS/prompt-running.png promptDialog\n" : "";
    // The running-launcher prompt is confirmed and the installing page (index 1) shows. closeBtn
    // raises the notice, and cancelBtn on it ends the installation. No work is passed, so
    // extraction never finishes on its own.
    const QString user = "  wait-window\n  click checkedBtn\n  click startBtn\n  wait okBtn visible true\n"
                         "  sleep 200\n" +
                         screenshot +
                         "  click okBtn\n  wait installPages currentIndex 1\n  sleep 300\n  click closeBtn\n"
                         "  wait okBtn visible true\n  sleep 200\n"
                         "  grab $env:VZ_SCREENS/prompt-installing-notice.png promptDialog\n"
                         "  sleep 1000\n  click cancelBtn\n";
    const HostRun run = runHost(setupScript(target, 64, user));
    QCOMPARE(run.exitCode, 0);
    // "Installing Exit" ends the installation.
    QCOMPARE(run.events(), (QStringList{"UI_PREPARED", "START_EXTRACT_FILES", "USER_CANCEL"}));
    if (ofThisInstallation) {
        // Ended while the host ran (the test's loop has seen it go) or just now.
        QVERIFY(standIn->state() == QProcess::NotRunning || standIn->waitForFinished(5000));
        QCOMPARE(standIn->exitStatus(), QProcess::CrashExit);
    } else {
        // Gives the wizard time to act before checking that a launcher outside the target kept
        // running.
        QTest::qWait(300);
        QCOMPARE(standIn->state(), QProcess::Running);
    }
    const QStringList sent = telemetry();
    QVERIFY(sent.contains("launcherUIEvent|install|overlayinstalldialog|appear||1|"));
    QVERIFY(sent.contains("launcherUIEvent|install|overlayinstalldialog|click|installbutton|1|"));
    QVERIFY(sent.contains("launcherUIEvent|installing|installingpage|click|closebutton|1|"));
    if (ofThisInstallation) {
        checkScreenshot("prompt-running.png", 420, 0);
        checkScreenshot("prompt-installing-notice.png", 420, 0);
    }
}

void TstSetupWizards::launcherAlreadyInstalled()
{
    const QString target = _dir.filePath("installed/VireoZkit");
    // An empty launcher file in the target is enough for the already-installed prompt.
    QVERIFY(QDir().mkpath(target));
    QFile launcher(target + "/launcher");
    QVERIFY(launcher.open(QIODevice::WriteOnly));
    launcher.close();
    // Cancelling the prompt must leave the home page; the telemetry then gives "User canceled the
    // installation" as the reason.
    const QString user = "  wait-window\n  click checkedBtn\n  click startBtn\n  wait okBtn visible true\n"
                         "  sleep 200\n  grab $env:VZ_SCREENS/prompt-installed.png promptDialog\n"
                         "  click cancelBtn\n  sleep 300\n  print installPages currentIndex\n  sleep 1000\n"
                         "  click closeBtn\n";
    const HostRun run = runHost(setupScript(target, 64, user));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.output.contains("installPages.currentIndex: 0"));
    QCOMPARE(run.events(), (QStringList{"UI_PREPARED", "USER_CANCEL"}));
    const QStringList sent = telemetry();
    QVERIFY(sent.contains("launcherUIEvent|install|overlayinstalldialog|click|cancelinstallbutton|1|"));
    QVERIFY(sent.contains("launcherUIEvent|install|homepage|click|installbutton|0|User canceled the installation"));
    checkScreenshot("prompt-installed.png", 420, 0);
}

void TstSetupWizards::insufficientSpace()
{
    // About 2 TiB: more than the test volume holds.
    const QString user = "  wait-window\n  click installCustomBtn\n  sleep 200\n  print spaceTipslb visible\n"
                         "  print requiredSpacelb text\n  grab $env:VZ_SCREENS/install-home-no-space.png\n"
                         "  click checkedBtn\n  click startBtn\n  wait okBtn visible true\n  sleep 200\n"
                         "  grab $env:VZ_SCREENS/prompt-space.png promptDialog\n  click okBtn\n  sleep 300\n"
                         "  print installPages currentIndex\n  sleep 1000\n  click closeBtn\n";
    // 2147483647 KB shown in M is 2147483647 / 1024 = 2097151.999, shown as 2097151M, as checked
    // below.
    const HostRun run = runHost(setupScript(_dir.filePath("big"), 2147483647L, user));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.output.contains("spaceTipslb.visible: true"));
    QVERIFY(run.output.contains("requiredSpacelb.text: 2097151M"));
    // Closing the storage prompt leaves the home page rather than starting the install.
    QVERIFY(run.output.contains("installPages.currentIndex: 0"));
    QCOMPARE(run.events(), (QStringList{"UI_PREPARED", "USER_CANCEL"}));
    const QStringList sent = telemetry();
    QVERIFY(sent.contains("launcherUIEvent|install|homepage|click|installbutton|0|Not enough storage"));
    QVERIFY(sent.contains("launcherUIEvent|install|storagedialog|appear||1|"));
    QVERIFY(sent.contains("launcherUIEvent|install|storagedialog|click|closebutton|1|"));
    checkScreenshot("install-home-no-space.png", 800, 596);
    checkScreenshot("prompt-space.png", 420, 0);
}

void TstSetupWizards::directoryChoice()
{
    // Two existing folders: one already named VireoZkit and one whose name does not end that way.
    const QString base = _dir.filePath("choice");
    QVERIFY(QDir().mkpath(base + "/VireoZkit"));
    QVERIFY(QDir().mkpath(base + "/MyVireoZkit"));
    // A second click while the folder dialog is open opens no second one.
    const QString user = "  wait-window\n  click installCustomBtn\n  print spaceTipslb visible\n"
                         "  click selectInstallPathBtn\n  sleep 400\n  click selectInstallPathBtn\n  sleep 400\n"
                         "  file-dialogs\n  choose-directory " +
                         base + "/VireoZkit\n  wait installPathEdit text " + base +
                         "/VireoZkit\n  file-dialogs\n"
                         "  sleep 300\n  click selectInstallPathBtn\n  sleep 400\n  choose-directory " +
                         base + "/MyVireoZkit\n  wait installPathEdit text " + base +
                         "/MyVireoZkit/VireoZkit\n  print installPathEdit text\n  sleep 1000\n  click closeBtn\n";
    // Required size 0, which is why no space tip is expected.
    const HostRun run = runHost(setupScript(base + "/start", 0, user));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output.count("file dialogs: 1"), 1);
    QCOMPARE(run.output.count("file dialogs: 0"), 1);
    // Required space 0: no tip.
    QVERIFY(run.output.contains("spaceTipslb.visible: false"));
    QVERIFY(run.output.contains("installPathEdit.text: " + base + "/MyVireoZkit/VireoZkit"));
    // The router record starts with the first chosen path and carries a space value that is not
    // fixed here, hence the prefix match.
    bool saved = false;
    for (const QString &record : telemetry())
        saved |=
            record.startsWith("launcherUIEvent|install|homepage|router|savepath|1|path:" + base + "/VireoZkit,space:");
    QVERIFY(saved);
}

void TstSetupWizards::installErrorReturnsHome()
{
    // The okBtn wait uses a longer trailing 20000 than the other waits, for the error prompt
    // raised from the background work.
    const QString user = "  wait-window\n  click checkedBtn\n  click startBtn\n  wait okBtn visible true 20000\n"
                         "  sleep 200\n  grab $env:VZ_SCREENS/prompt-write-failed.png promptDialog\n  click okBtn\n"
                         "  wait installPages currentIndex 0\n  sleep 1000\n  click closeBtn\n";
    // Reports step 20 and then raises the install error box; extraction never finishes, so no
    // BEFORE_FINISHED is expected.
    const QString work = "  push 20\n  push Extract\n  call SetInstallStepDescription\n  call NsisInstallErrorBox\n";
    const HostRun run = runHost(setupScript(_dir.filePath("error"), 64, user, work));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.events(), (QStringList{"UI_PREPARED", "START_EXTRACT_FILES", "USER_CANCEL"}));
    const QStringList sent = telemetry();
    QVERIFY(sent.contains("launcherUIEvent|installing|installerrordialog|appear||1|"));
    QVERIFY(sent.contains("launcherUIEvent|installing|installerrordialog|click|closebutton|1|"));
    checkScreenshot("prompt-write-failed.png", 420, 0);
}

void TstSetupWizards::closeWhileInstallingAndContinue()
{
    // "Installing Continue" keeps installing; the finished page closes
    // without cancelling.
    const QString user = "  wait-window\n  click checkedBtn\n  click startBtn\n  wait installPages currentIndex 1\n"
                         "  click closeBtn\n  wait okBtn visible true\n  click okBtn\n  sleep 300\n"
                         "  print installPages currentIndex\n  echo continued\n"
                         "  wait installPages currentIndex 2\n  sleep 300\n  click closeBtn\n";
    const QString work = "  sleep 1500\n  call NsisExtractFilesFinished\n";
    const HostRun run = runHost(setupScript(_dir.filePath("continue"), 64, user, work));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.output.contains("installPages.currentIndex: 1"));
    // A single BEFORE_FINISHED, and no "start ok": closing the finished page does not start the
    // launcher.
    QCOMPARE(run.events(), (QStringList{"UI_PREPARED", "START_EXTRACT_FILES", "BEFORE_FINISHED"}));
    QVERIFY(!run.output.contains("start ok"));
}

void TstSetupWizards::uninstallRemovesVersionFoldersOnly()
{
    const QString target = _dir.filePath("uninstall/VireoZkit");
    const QString outside = _dir.filePath("uninstall/outside");
    // Creates the parent folders and an empty file; returns whether the file opened.
    auto touch = [](const QString &path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };
    // 1.0.3 and 1.0.10 are version folders, beta is not, and outside lies beyond the target. The
    // links give 1.0.3/linked and 2.0.0 as links to outside, and 1.0.10/victim as a link to
    // outside/victim.
    for (const QString &path :
         {target + "/launcher", target + "/1.0.3/launcher", target + "/1.0.3/sub/launcher", target + "/1.0.10/launcher",
          target + "/beta/launcher", outside + "/launcher", outside + "/victim", outside + "/keep/file"})
        QVERIFY(touch(path));
    QVERIFY(QDir().mkpath(target + "/1.0.3/plugins"));
    QVERIFY(QFile::link(outside, target + "/1.0.3/linked"));
    QVERIFY(QFile::link(outside + "/victim", target + "/1.0.10/victim"));
    QVERIFY(QFile::link(outside, target + "/2.0.0"));

    // First the files by name, hostile names among them; then the folders.
    const QString names[] = {"launcher",      "plugins",          "..",     "../beta/launcher", outside + "/victim",
                             "linked/victim", "linked\\launcher", "victim", "sub\\launcher"};
    // Each name is pushed and RemoveFile is called on it. The checks below show which names
    // removed something: launchers inside the version folders, including sub\launcher, and the
    // link named victim.
    QString removal;
    for (const QString &name : names)
        removal += "  push " + name + "\n  call RemoveFile\n";
    // uninstallBtn starts the removal; the finished page (index 2) is waited for and then grabbed.
    const QString user = "  wait-window\n  sleep 300\n  grab $env:VZ_SCREENS/uninstall-home.png\n"
                         "  click uninstallBtn\n  wait uninstallPages currentIndex 2\n  print inputBar value\n"
                         "  sleep 300\n  grab $env:VZ_SCREENS/uninstall-finished.png\n  sleep 1000\n"
                         "  click closeBtn\n";
    const HostRun run = runHost(uninstallScript(target, user, removal));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.events(), (QStringList{"UI_UNINSTALL_PREPARED", "START_REMOVE_FILES", "BEFORE_UNINSTALL_FINISHED"}));
    // The bar and label show 60 although removeFiles also reported 150 afterwards.
    QVERIFY(run.output.contains("percentLabel.text: 60%"));
    QVERIFY(run.output.contains("inputBar.value: 60"));

    QVERIFY(!QFileInfo::exists(target + "/1.0.3/launcher"));
    QVERIFY(!QFileInfo::exists(target + "/1.0.10/launcher"));
    QVERIFY(!QFileInfo::exists(target + "/1.0.3/sub/launcher"));
    QVERIFY(QFileInfo(target + "/1.0.3/plugins").isDir());      // a directory stays
    // The link inside 1.0.10 is gone, while outside/victim, which it pointed at, is still checked
    // to exist below.
    QVERIFY(!QFileInfo(target + "/1.0.10/victim").isSymLink()); // the link went...
    for (const QString &kept : {target + "/launcher", target + "/beta/launcher", outside + "/victim",
                                outside + "/launcher", outside + "/keep/file"})
        QVERIFY2(QFileInfo::exists(kept), qPrintable(kept)); // ...what it pointed at stays

    const QStringList sent = telemetry();
    // Exactly these two records; the files run sends nothing else.
    QCOMPARE(sent, (QStringList{"launcherUIEvent|uninstall|uninstallhome|open||1|",
                                "launcherUIEvent|uninstall|enduninstallpage|open||1|"}));

    // Then the folders, with the wizard's "Uninstall Finish".
    const QString user2 = "  wait-window\n  click uninstallBtn\n  wait uninstallPages currentIndex 1 5000\n"
                          "  print closeBtn enabled\n  wait uninstallPages currentIndex 2\n  click startBtn\n";
    // Reports 35 and grabs the progress page before RemoveFolders runs.
    const QString removal2 = "  push 35\n  call SetUnInstallStepDescription\n  sleep 500\n"
                             "  grab $env:VZ_SCREENS/uninstall-progress.png\n  call RemoveFolders\n";
    const HostRun run2 = runHost(uninstallScript(target, user2, removal2));
    QCOMPARE(run2.exitCode, 0);
    QVERIFY(run2.output.contains("closeBtn.enabled: false"));
    QCOMPARE(run2.events(), (QStringList{"UI_UNINSTALL_PREPARED", "START_REMOVE_FILES", "BEFORE_UNINSTALL_FINISHED"}));
    // The version folders are gone. beta and the 2.0.0 link survive, and nothing under outside is
    // touched through the links.
    QVERIFY(!QFileInfo::exists(target + "/1.0.3"));
    QVERIFY(!QFileInfo::exists(target + "/1.0.10"));
    QVERIFY(QFileInfo::exists(target + "/beta/launcher"));
    QVERIFY(QFileInfo(target + "/2.0.0").isSymLink());
    QVERIFY(QFileInfo::exists(outside + "/keep/file"));
    QVERIFY(QFileInfo::exists(outside + "/victim"));

    checkScreenshot("uninstall-home.png", 800, 500);
    checkScreenshot("uninstall-progress.png", 800, 500);
    checkScreenshot("uninstall-finished.png", 800, 500);
}

void TstSetupWizards::uninstallCloseButton()
{
    // Empty removal and an immediate close: only the prepared and cancel events are expected.
    const HostRun run = runHost(uninstallScript(_dir.filePath("nothing"), "  wait-window\n  click closeBtn\n", ""));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.events(), (QStringList{"UI_UNINSTALL_PREPARED", "USER_CANCEL_UNINSTALL"}));
}

void TstSetupWizards::japaneseWizards()
{
    // The plug-in of a Japanese area, with the fonts and driver of the setup folder.
    const QStringList options = {"--plugin", binDir() + "/../tests/libsetupskin_jp.so", "--driver",
                                 binDir() + "/setup/libsetupdriver.so"};
    _env.insert("VZ_SETUP_PLUGIN_DIR", binDir() + "/setup");
    const QString user = "  wait-window\n  click installCustomBtn\n  sleep 300\n  print startBtn text\n"
                         "  grab $env:VZ_SCREENS/jp-install-home.png\n  click startBtn\n  wait okBtn visible true\n"
                         "  sleep 200\n  grab $env:VZ_SCREENS/jp-prompt-agreement.png promptDialog\n"
                         "  click promptCloseBtn\n  sleep 300\n  click closeBtn\n";
    const HostRun run = runHost(setupScript(_dir.filePath("jp"), 64, user), options);
    const HostRun uninstall =
        runHost(uninstallScript(
                    _dir.filePath("jp"),
                    "  wait-window\n  sleep 300\n  grab $env:VZ_SCREENS/jp-uninstall-home.png\n  click closeBtn\n", ""),
                options);
    // Removed before the checks, so a failing QCOMPARE, which returns from the test, cannot leave
    // the variable set for later tests.
    _env.remove("VZ_SETUP_PLUGIN_DIR");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(uninstall.exitCode, 0);
    // Compared as UTF-8 to show the Japanese plug-in's text reached the button.
    QVERIFY(run.output.contains(QString::fromUtf8("startBtn.text: 今すぐインストール")));
    // promptCloseBtn on the agreement prompt is recorded as the protocol dialog's closebutton.
    QVERIFY(telemetry().contains("launcherUIEvent|install|protocoldialog|click|closebutton|1|"));
    checkScreenshot("jp-install-home.png", 800, 596);
    checkScreenshot("jp-prompt-agreement.png", 420, 0);
    checkScreenshot("jp-uninstall-home.png", 800, 500);
}

// The test process itself runs without a GUI application; the wizard's windows live in the
// setuphost child.
QTEST_GUILESS_MAIN(TstSetupWizards)
#include "tst_setupwizards.moc"
