/*
 * Sets up the launcher's process-wide start: the constructor starts logging, reports a
 * configuration that failed to load, fills the bridge feature table and connects to the
 * configuration singleton's signals, all before showNormal creates the main window. The consent
 * signal sigAgree then drives the rest: further configuration, crash reporting and a single
 * activation report. The main window lives in a function-local QPointer that window() reads, so
 * window() is null before showNormal and after the window has deleted itself. Crash forwarding is
 * switched on by initSentry and switched off first in the destructor.
 */
#include "browser.h"

#include "bridge/bridgefeatures.h"
#include "browserwindow.h"
#include "buildsecrets.h"
#include "common/app-config.h"
#include "common/common.h"
#include "logger.h"

#include <libbeacon.h>
#include <libwire.h>
#include <sentry.h>

#include <QApplication>
#include <QIcon>

// Atomic because the crash hook may run on another thread; 0 makes onCrash discard every event.
std::atomic<int> crashForwardingEnabled{0};

namespace {

// A QPointer clears itself when the window deletes itself in closeEvent, so callers get null
// instead of a dangling pointer.
QPointer<BrowserWindow> &mainWindow()
{
    static QPointer<BrowserWindow> window;
    return window;
}

sentry_value_t onCrash(const sentry_ucontext_t *, sentry_value_t event, void *)
{
    // The report carries the log file: the records still queued for it
    // must be in it first.
    drainLogAfterCrash();
    // When forwarding is off, the event's reference is released and a null value is returned,
    // which tells the crash library to drop the report.
    if (crashForwardingEnabled.load() != 0)
        return event;
    sentry_value_decref(event);
    return sentry_value_new_null();
}

} // namespace

void activeReportEncode(const QString &input, QString &output)
{
    const QString key = QString::fromLatin1(vzbuild::kActiveReportKey);
    // The first 16 characters of the build key are prepended to the input, and the key is passed
    // as well; the result replaces `output`.
    output = libwire::inputDataOptimization(key, key.left(16) + input, 3, false);
}

Browser::Browser()
    : QObject(nullptr)
{
    initLogger();
    const QString configError = qCommon::AppConfig::instance()->loadError();
    if (!configError.isEmpty())
        qCritical() << "configuration not loaded, running with defaults:" << configError;
    // Filled before any page exists, so the first bridge call already finds its feature.
    registerBridgeFeatures();
    bindConnections();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon/app.ico")));
    QCoreApplication::setApplicationName(qCommon::AppConfig::instance()->appCoreData().appName);
}

Browser::~Browser()
{
    // Cleared before sentry_close, so a crash during the rest of shutdown is discarded.
    crashForwardingEnabled.store(0);
    sentry_close();
    libbeacon::ins()->stop();
    qInfo() << "launcher shut down...";
    // Done last, so the record above still goes through the handler that was installed.
    qInstallMessageHandler(nullptr);
}

BrowserWindow *Browser::window()
{
    return mainWindow().data();
}

void Browser::bindConnections()
{
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    // initOther and initSentry run on every emission; _activeReported lets only the first emission
    // send the activation report.
    connect(config, &qCommon::AppConfig::sigAgree, this, [this] {
        qInfo() << "Running on machine:" << libbeacon::ins()->computerName();
        qCommon::AppConfig::instance()->initOther();
        initSentry();
        if (!_activeReported) {
            _activeReported = true;
            // Installed before reportActive, so the activation record is encoded by
            // activeReportEncode.
            libbeacon::_activeEnFunc = activeReportEncode;
            libbeacon::ins()->reportActive();
        }
    });
    connect(config, &qCommon::AppConfig::sigDoidFinished, this, [] {
        // Before showNormal there is no window and nothing happens.
        if (BrowserWindow *w = Browser::window())
            w->appVersionPollingCheckChanged();
    });
}

void Browser::initSentry()
{
    // Set before sentry_init, so any crash from here on is forwarded.
    crashForwardingEnabled.store(1);
    const qCommon::AppCoreData data = qCommon::AppConfig::instance()->appCoreData();
    // A hostEnv of 2 selects "Prod"; any other value selects "Test".
    const QByteArray environment = data.hostEnv == 2 ? "Prod" : "Test";
    sentry_options_t *options = sentry_options_new();
    // The area is lowered first, so "CN" and "cn" both pick the Cn DSN; anything else, including
    // an empty area, picks the global one.
    sentry_options_set_dsn(options, data.area.toLower() == QLatin1String("cn") ? vzbuild::kSentryDsnCn
                                                                               : vzbuild::kSentryDsnGlobal);
    const std::wstring database = (dataDirPath() + QStringLiteral("/sentry-native")).toStdWString();
    sentry_options_set_database_pathw(options, database.c_str());
    sentry_options_set_environment(options, environment.constData());
    sentry_options_set_release(options, qCommon::kLauncherVersion);
    sentry_options_set_on_crash(options, onCrash, nullptr);
    const QString logFile = currentLogFilePath();
    // With no current log file the report goes without an attachment; otherwise onCrash drains
    // queued records into it first.
    if (logFile.isEmpty()) {
        qInfo() << "attachment log file error, no match.";
    } else {
        qInfo() << "Sentry add attachment log file: " << logFile;
        const std::wstring attachment = logFile.toStdWString();
        sentry_options_add_attachmentw(options, attachment.c_str());
    }
    sentry_init(options);

    sentry_value_t user = sentry_value_new_object();
    sentry_value_set_by_key(user, "ip_address", sentry_value_new_string("{{auto}}"));
    sentry_value_set_by_key(user, "username",
                            sentry_value_new_string(libbeacon::ins()->vireoDeviceId().toUtf8().constData()));
    sentry_set_user(user);
}

void Browser::showNormal()
{
    const qCommon::AppCoreData data = qCommon::AppConfig::instance()->appCoreData();
    qInfo() << "homepage:" << data.homePage;
    // Starts in the Initial state, so showCenter with an empty resolution sizes the window to
    // sizeHint.
    mainWindow() = new BrowserWindow();
    mainWindow()->load(data.homePage);
    mainWindow()->showCenter(QSize(), false);
}
