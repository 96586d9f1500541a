#include "browser.h"
#include "common/app-config.h"
#include "mask/removebakthread.h"
#include "startup.h"

#include <platform/namedmutex.h>
#include <platform/system.h>

#include <QApplication>
#include <QNetworkProxyFactory>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    qputenv("QSG_RHI_BACKEND", "opengl");
    QByteArray chromiumFlags = "--enable-features=NetworkServiceInProcess";
    // Chromium refuses to run its sandbox as root. A user's installation runs
    // as that user, sandbox on; only a start as root goes without.
    const bool asRoot = platform::isProcessElevated();
    if (asRoot) {
        chromiumFlags += " --no-sandbox";
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", chromiumFlags);
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);

    auto *app = new QApplication(argc, argv);
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    config->load();

    // The update program holds a mutex named after this directory while it
    // replaces our files.
    {
        bool existed = false;
        auto directoryMutex =
            platform::NamedMutex::create(QCoreApplication::applicationDirPath().toStdString(), &existed);
        if (existed) {
            qWarning() << "the update program is replacing files, launcher not started";
            directoryMutex.release(); // held to process exit
            return -1;
        }
    }

    const qCommon::AppCoreData data = config->appCoreData();
    bool instanceExisted = false;
    std::unique_ptr<platform::NamedMutex> instanceMutex =
        platform::NamedMutex::create((data.appId + data.clientId).toStdString(), &instanceExisted);
    if (!instanceMutex) {
        qCritical() << "instance mutex cannot be created";
        return -1;
    }
    if (instanceExisted) {
        sendShowToRunningInstance();
        instanceMutex->close();
        return 0;
    }

    startActivationServer();
    if (!isProcessElevated()) {
        instanceMutex->close();
        if (!relaunchElevated())
            qWarning() << "elevated restart could not be started";
        return 0;
    }

    finishInterruptedUpdate();
    shareLogDirectory();
    // Deleted with the application; it stops and waits for its thread then.
    (new RemoveBakThread(app))->start(QThread::InheritPriority);
    writeProcessIdFile();

    auto *browser = new Browser;
    qInfo() << "current language:" << config->languageName();
    if (asRoot)
        qWarning() << "running as root: the web sandbox is off";
    else if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qWarning() << "the web sandbox is off: QTWEBENGINE_DISABLE_SANDBOX is set";
    auto *translator = new QTranslator(app);
    const QString i18n = translationPath();
    if (!translator->load(i18n, QString(), QString(), QString()))
        qWarning() << "Failed to load i18n file:" << i18n;
    QCoreApplication::installTranslator(translator);

    browser->showNormal();
    // The fonts and the overlay serve the launcher's own widgets only: they
    // are set up once the page is there.
    finishStartupAfterFirstPage();
    const int code = QApplication::exec();

    // Windows closed during the last turn of the loop are deleted here, before
    // the web engine goes down with the application object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete browser;
    instanceMutex->close();
    delete app;
    return code;
}
