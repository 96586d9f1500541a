// Crash reports of the launcher: a crash after consent leaves a report that
// the next start sends to the collector; a crash during shutdown leaves none.
// The test runs itself as the crashing child (VZ_CRASH_CHILD=crash|quiet|late).
#include "app-config.h"
#include "browser.h"
#include "buildsecrets.h"
#include "common.h"
#include "localhttpserver.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// Runs in the child process only: it builds the launcher as it runs for real and then ends in the
// way the mode names. "crash" raises SIGSEGV after consent, "late" raises it after crash
// forwarding is switched off, and any other mode idles four seconds and exits with 0.
int runChild(int argc, char **argv, const QByteArray &mode)
{
    QApplication app(argc, argv);
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    config->load();
    // The test picks the service area and environment of the run.
    qCommon::AppCoreData data = config->appCoreData();
    if (qEnvironmentVariableIsSet("VZ_CRASH_AREA"))
        data.area = qEnvironmentVariable("VZ_CRASH_AREA");
    if (qEnvironmentVariableIsSet("VZ_CRASH_HOST_ENV"))
        data.hostEnv = qEnvironmentVariableIntValue("VZ_CRASH_HOST_ENV");
    config->setAppCoreData(data);
    // The Browser is left alive on both crash paths. It is deleted only on the quiet path, so only
    // that run ends through ~Browser.
    auto *browser = new Browser;
    // Emitting sigAgree is the consent that the header says must come before a crash can leave a
    // report.
    emit qCommon::AppConfig::instance()->sigAgree();
    if (mode == "crash")
        std::raise(SIGSEGV);
    if (mode == "late") {
        crashForwardingEnabled.store(0); // what ~Browser does first
        std::raise(SIGSEGV);
    }
    // Give the pending report time to reach the collector.
    QTimer::singleShot(4000, &app, &QCoreApplication::quit);
    app.exec();
    // Deleting the Browser before returning makes the quiet run end with status 0, which the
    // parent expects.
    delete browser;
    return 0;
}

// A crash collector: answers the envelope endpoint with 200 and everything
// else with 404.
class Collector : public LocalHttpServer
{
public:
    Collector()
    {
        // Any request whose head contains "/envelope/" gets 200 with a JSON body. Every other
        // request gets 404, so the requests the test checks are the only ones that succeed.
        setHandler([](const RecordedRequest &request) -> std::optional<HttpAnswer> {
            if (isEnvelope(request))
                return HttpAnswer{200, "{}", "application/json", QByteArray(), 0};
            return HttpAnswer{404, QByteArray(), QByteArray(), QByteArray(), 0};
        });
    }
    // Filters the server's recorded requests with the same test the handler uses, so the count is
    // of envelopes alone.
    QList<RecordedRequest> envelopes() const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : requests)
            if (isEnvelope(request))
                found << request;
        return found;
    }

private:
    static bool isEnvelope(const RecordedRequest &request) { return request.head.contains("/envelope/"); }
};

} // namespace

class TstCrashFlow : public QObject
{
    Q_OBJECT
private slots:
    void crashReportReachesCollectorOnNextStart_data();
    void crashReportReachesCollectorOnNextStart();
    void localServiceCollectorAcceptsTheReport();

private:
    // hostEnv defaults to 2, which the data rows treat as production. An empty area leaves the
    // configured area unchanged.
    int runChildProcess(const char *mode, const QString &area = QString(), int hostEnv = 2);
    QStringList pendingReports() const;
    // Set by each test before pendingReports() is called.
    QString _pendingDir;
};

int TstCrashFlow::runChildProcess(const char *mode, const QString &area, int hostEnv)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VZ_CRASH_CHILD", mode);
    if (!area.isEmpty())
        env.insert("VZ_CRASH_AREA", area);
    // The environment is always passed. The area is passed only when it is non-empty, so the
    // child's own configuration decides the area in the default case.
    env.insert("VZ_CRASH_HOST_ENV", QString::number(hostEnv));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    // The collector lives in this thread: keep serving while the child runs.
    if (!QTest::qWaitFor([&child] { return child.state() == QProcess::NotRunning; }, 60000))
        return -1000;
    // A crash is returned as the negated exit code, so a SIGSEGV death compares equal to -SIGSEGV.
    // A timeout gives -1000, which matches neither result.
    return child.exitStatus() == QProcess::CrashExit ? -child.exitCode() : child.exitCode();
}

QStringList TstCrashFlow::pendingReports() const
{
    // A missing or empty directory gives an empty list, which the test reads as "no pending
    // report".
    return QDir(_pendingDir).entryList(QDir::Files | QDir::NoDotAndDotDot);
}

void TstCrashFlow::crashReportReachesCollectorOnNextStart_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<int>("hostEnv");
    QTest::addColumn<QByteArray>("dsn");
    QTest::addColumn<QByteArray>("environment");
    // Area "cn" (any letter case) picks the first DSN, every other area the
    // global one; environment 2 is production, the others test.
    QTest::newRow("CN production") << "CN" << 2 << QByteArray(vzbuild::kSentryDsnCn) << QByteArray("Prod");
    QTest::newRow("cn test") << "cn" << 0 << QByteArray(vzbuild::kSentryDsnCn) << QByteArray("Test");
    QTest::newRow("global production") << "US" << 2 << QByteArray(vzbuild::kSentryDsnGlobal) << QByteArray("Prod");
    QTest::newRow("global pre-release") << "JP" << 1 << QByteArray(vzbuild::kSentryDsnGlobal) << QByteArray("Test");
}

void TstCrashFlow::crashReportReachesCollectorOnNextStart()
{
    QFETCH(QString, area);
    QFETCH(int, hostEnv);
    QFETCH(QByteArray, dsn);
    QFETCH(QByteArray, environment);
    // Each row's DSN URL supplies the collector's host and port, the key (user name) and the
    // project (path).
    const QUrl url(QString::fromLatin1(dsn));
    if (url.host() != "127.0.0.1")
        QSKIP("this build's crash collector is not local");
    // If both DSNs had the same path, the request line could not show which one the child picked.
    QVERIFY(QUrl(QString::fromLatin1(vzbuild::kSentryDsnCn)).path() !=
            QUrl(QString::fromLatin1(vzbuild::kSentryDsnGlobal)).path());
    Collector collector;
    // The collector listens on the port named in the DSN, so the child's reports reach it without
    // any redirection.
    if (!collector.start(quint16(url.port())))
        QSKIP("the crash collector's port is taken");

    qCommon::AppConfig::instance()->load();
    // This is the directory where the child's crash reporter leaves reports before they are sent.
    _pendingDir = dataDirPath() + "/sentry-native/pending";

    // First run: the crash must leave a report on disk while nothing has reached the collector
    // yet.
    QCOMPARE(runChildProcess("crash", area, hostEnv), -SIGSEGV);
    QVERIFY2(!pendingReports().isEmpty(), qPrintable(_pendingDir));
    QVERIFY(collector.envelopes().isEmpty());

    // Second run: a clean start sends the pending report. Exactly one envelope must arrive within
    // 10 seconds.
    QCOMPARE(runChildProcess("quiet", area, hostEnv), 0);
    QTRY_COMPARE_WITH_TIMEOUT(collector.envelopes().size(), 1, 10000);
    // The DSNs differ only in the project.
    QVERIFY2(collector.envelopes().first().head.startsWith("POST /api" + url.path().toLatin1() + "/envelope/ "),
             collector.envelopes().first().head.constData());
    QVERIFY(collector.envelopes().first().head.contains("sentry_key=" + url.userName().toLatin1()));
    const QByteArray envelope = collector.envelopes().first().body;
    QVERIFY(envelope.contains("\"release\":\"1.0.3\""));
    QVERIFY2(envelope.contains("\"environment\":\"" + environment + "\""), envelope.left(600).constData());
    QVERIFY(envelope.contains("\"type\":\"attachment\""));
    // After a successful upload the report is removed from the pending directory.
    QVERIFY(pendingReports().isEmpty());

    // Third run: crash forwarding is off before the signal, so a crash during shutdown leaves no
    // report.
    QCOMPARE(runChildProcess("late", area, hostEnv), -SIGSEGV);
    QVERIFY(pendingReports().isEmpty());
}

void TstCrashFlow::localServiceCollectorAcceptsTheReport()
{
    // The local service checks the key, the envelope layout and the event;
    // what it accepts and keeps is what a real collector would get.
    const QUrl url(QString::fromLatin1(vzbuild::kSentryDsnCn));
    if (url.host() != "127.0.0.1")
        QSKIP("this build's crash collector is not local");
    qCommon::AppConfig::instance()->load();
    _pendingDir = dataDirPath() + "/sentry-native/pending";
    // Runs with the configured area and hostEnv 2, which is why "Prod" is expected below.
    QCOMPARE(runChildProcess("crash"), -SIGSEGV);
    // The count must be exactly one. A report left over from an earlier run would fail this check.
    QCOMPARE(pendingReports().size(), 1);

    QProcess service;
    service.setProgram(qEnvironmentVariable("VZ_BIN_DIR") + "/devservice");
    service.setArguments({"--port", QString::number(url.port()), "--state", QDir::tempPath() + "/service-state"});
    service.setStandardErrorFile(QProcess::nullDevice());
    service.start();
    QVERIFY(service.waitForStarted());
    // Waits up to 20 seconds until the service prints its first line or exits. An exit is read as
    // the port being in use.
    QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine() || service.state() != QProcess::Running, 20000);
    if (service.state() != QProcess::Running)
        QSKIP("the crash collector's port is taken");
    // The guard stops the service on every way out of the test, including a failed check. It kills
    // the service if it has not finished within 10 seconds.
    const auto stopService = qScopeGuard([&service] {
        service.terminate();
        if (!service.waitForFinished(10000))
            service.kill();
    });

    QCOMPARE(runChildProcess("quiet"), 0);
    QVERIFY(pendingReports().isEmpty());
    QNetworkAccessManager network;
    // The reply is owned here, so it is freed when the test returns.
    std::unique_ptr<QNetworkReply> reply(
        network.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1/debug/crashes").arg(url.port())))));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    const QJsonArray crashes = QJsonDocument::fromJson(reply->readAll()).array();
    QCOMPARE(crashes.size(), 1);
    const QJsonObject crash = crashes.first().toObject();
    // The project is the DSN path without its leading slash, for example "/7" gives "7".
    QCOMPARE(crash.value("project").toString(), url.path().mid(1));
    const QJsonObject event = crash.value("event").toObject();
    QCOMPARE(event.value("release").toString(), QString("1.0.3"));
    QCOMPARE(event.value("environment").toString(), QString("Prod"));
    QCOMPARE(event.value("exception").toObject().value("values").toArray().first().toObject().value("type"),
             QJsonValue("SIGSEGV"));
    const QJsonArray attachments = crash.value("attachments").toArray();
    QCOMPARE(attachments.size(), 1);
    // The single attachment is the child's log file, whose name starts with "log-".
    QVERIFY(attachments.first().toObject().value("filename").toString().startsWith("log-"));
    QVERIFY(attachments.first().toObject().value("length").toInt() > 0);
}

int main(int argc, char **argv)
{
    // The same binary acts as the child when VZ_CRASH_CHILD is set. In that case the test class
    // never runs and the child builds its own QApplication.
    const QByteArray mode = qgetenv("VZ_CRASH_CHILD");
    if (!mode.isEmpty())
        return runChild(argc, argv, mode);
    QCoreApplication app(argc, argv);
    TstCrashFlow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashflow.moc"
