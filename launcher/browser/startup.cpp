#include "startup.h"

#include "browser.h"
#include "browserwindow.h"
#include "common/app-config.h"
#include "common/common.h"
#include "logger.h"
#include "mask/mask-widget.h"
#include "packageswap.h"
#include "updateoutcomelog.h"
#include "webview.h"

#include <platform/namedmutex.h>
#include <platform/process.h>
#include <platform/system.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QScreen>
#include <QTextStream>
#include <QTimer>

#include <cerrno>
#include <memory>

void installCustonFonts()
{
    const char *files[] = {"/fonts/SourceHanSansCN-Regular.otf", "/fonts/SourceHanSansCN-Medium.otf",
                           "/fonts/SourceHanSansCN-Bold.otf", "/fonts/Roboto-Medium.ttf", "/fonts/Roboto-Regular.ttf"};
    for (const char *file : files) {
        const QString path = QCoreApplication::applicationDirPath() + QString::fromLatin1(file);
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (id < 0)
            qInfo() << "font not installed:" << path;
        qDebug() << path << families;
    }
    QApplication::setFont(QFont(QStringLiteral("思源黑体 CN Regular")));
}

bool isProcessElevated()
{
    return platform::hasInstallationRights(QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString());
}

bool relaunchElevated()
{
    return platform::relaunchElevated(platform::process::currentExePath(), {});
}

namespace {

// The deferred start-up steps wait kFirstPageSettleMs after the first page has
// loaded; when it never finishes they start kLatestDeferredStartMs after the
// window shows (and the same settle time later).
constexpr int kFirstPageSettleMs = 1500;
constexpr int kLatestDeferredStartMs = 5000;

// What a "show" left the window as, for the log: support reads there whether
// a second start brought the window up.
void logWindowState(BrowserWindow *window)
{
    const QScreen *screen = window->screen();
    qInfo().nospace() << "activation result: visible " << window->isVisible() << ", minimized " << window->isMinimized()
                      << ", active " << window->isActiveWindow() << ", frame " << window->frameGeometry() << ", screen "
                      << (screen ? screen->availableGeometry() : QRect());
}

void onActivationWord(const QString &word)
{
    qInfo() << "activation request:" << word;
    if (word != QLatin1String("show"))
        return;
    if (BrowserWindow *window = Browser::window()) {
        window->showCenter(QSize(), false);
        window->raise();
        window->activateWindow();
        // Activation reaches the window through the event loop.
        QTimer::singleShot(0, window, [window] { logWindowState(window); });
    }
}

// The only word is "show"; a peer that sends more than this is cut off, so a
// flood on the socket cannot make the launcher buffer it.
constexpr qint64 kMaxActivationBytes = 256;

// Reads one word from a new activation connection without holding the GUI
// thread: the word is complete when white space follows it, when the peer
// closes, when the size limit is reached, or after 1000 ms, whichever comes
// first.
void serveActivation(QLocalSocket *socket)
{
    auto buffer = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    QPointer<QLocalSocket> guard(socket);
    auto take = [guard, buffer] {
        if (guard && buffer->size() < kMaxActivationBytes)
            *buffer += guard->read(kMaxActivationBytes - buffer->size());
    };
    auto finish = [guard, buffer, done, take] {
        if (*done)
            return;
        *done = true;
        take();
        if (guard) {
            guard->abort();
            guard->deleteLater();
        }
        QString word;
        QTextStream(buffer.get()) >> word;
        onActivationWord(word);
    };
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [guard, buffer, take, finish] {
        if (!guard)
            return;
        take();
        const QByteArray text = buffer->trimmed();
        if (buffer->size() >= kMaxActivationBytes ||
            (!text.isEmpty() && buffer->indexOf(text) + text.size() < buffer->size()))
            finish();
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, finish);
    QTimer::singleShot(1000, socket, finish);
}

} // namespace

QLocalServer *startActivationServer()
{
    auto *server = new QLocalServer(qApp);
    // Only the owner may connect. The owner is the user the launcher runs
    // for: an elevated launcher hands its socket to the user who started it,
    // whose later starts must reach it.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        if (QLocalSocket *socket = server->nextPendingConnection())
            serveActivation(socket);
    });
    const QString name = qCommon::AppConfig::instance()->appCoreData().appUniqueName;
    bool listening = server->listen(name);
    if (!listening && server->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(name);
        listening = server->listen(name);
    }
    if (!listening) {
        qWarning() << "activation server cannot listen:" << name << server->errorString();
    } else if (!platform::handToInvokingUser(QFile::encodeName(server->fullServerName()).toStdString())) {
        const int error = errno;
        qWarning() << "activation server cannot be handed to the invoking user:" << server->fullServerName()
                   << qt_error_string(error);
    }
    return server;
}

void sendShowToRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(qCommon::AppConfig::instance()->appCoreData().appUniqueName, QIODevice::ReadWrite);
    if (!socket.waitForConnected(1000)) {
        qWarning() << "the running instance cannot be reached:" << socket.serverName() << socket.errorString();
        return;
    }
    QTextStream stream(&socket);
    stream << "show";
    stream.flush();
    socket.waitForBytesWritten(30000);
    socket.close();
}

void finishInterruptedUpdate()
{
    const QString dir = QCoreApplication::applicationDirPath();
    if (!SwapJournal::exists(dir))
        return;
    // A helper that took the lock since the start-up's probe owns the swap.
    bool existed = false;
    const std::unique_ptr<platform::NamedMutex> lock = platform::NamedMutex::create(dir.toStdString(), &existed);
    if (!lock || existed) {
        qWarning() << "finishInterruptedUpdate: the update lock is held, the unfinished update is left to its holder";
        return;
    }
    PackageSwap swap(dir);
    const PackageSwap::Outcome outcome = swap.recover();
    const QString detail = QStringLiteral("an unfinished update was recovered at start") +
                           (swap.detail().isEmpty() ? QString() : QStringLiteral(": ") + swap.detail());
    qInfo() << "finishInterruptedUpdate:" << PackageSwap::outcomeName(outcome) << detail;
    UpdateOutcomeLog::append(logDirPath(), QStringLiteral("launcher"), PackageSwap::outcomeName(outcome), detail);
}

void shareLogDirectory()
{
    qputenv(UpdateOutcomeLog::folderVariable(), logDirPath().toUtf8());
}

void writeProcessIdFile()
{
    QFile file(dataDirPath() + QStringLiteral("/data.db"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "process id file cannot be written:" << file.fileName() << file.errorString();
        return;
    }
    file.write(QByteArray::number(QCoreApplication::applicationPid()));
}

void runAfterFirstPage(std::function<void()> work, int latestMs)
{
    auto pending = std::make_shared<std::function<void()>>(std::move(work));
    // Not at once: what the page does right after its load (its own requests,
    // which pass through this thread) goes first.
    auto run = [pending] {
        QTimer::singleShot(kFirstPageSettleMs, qApp, [pending] {
            if (!*pending)
                return;
            const std::function<void()> now = std::move(*pending);
            *pending = nullptr;
            now();
        });
    };
    if (BrowserWindow *window = Browser::window()) {
        if (WebView *view = window->webView()) {
            // An empty document (about:blank) finished before the page does
            // not count.
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection = QObject::connect(view, &QWebEngineView::loadFinished, qApp, [view, connection, run](bool ok) {
                const QUrl url = view->url();
                if (url.isEmpty() || url.scheme() == QLatin1String("about"))
                    return;
                qInfo() << "first page finished loading:" << ok << url.toString();
                QObject::disconnect(*connection);
                run();
            });
        }
    }
    QTimer::singleShot(latestMs, qApp, run);
}

void finishStartupAfterFirstPage()
{
    runAfterFirstPage(
        [] {
            QElapsedTimer clock;
            clock.start();
            installCustonFonts();
            if (BrowserWindow *window = Browser::window()) {
                if (MaskWidget *mask = window->maskWidget())
                    mask->loadContent();
            }
            qInfo() << "start-up finished after the first page:" << clock.elapsed() << "ms";
        },
        kLatestDeferredStartMs);
}

QString translationPath()
{
    return qCommon::AppConfig::instance()->language() == LanguageData::jp ? QStringLiteral(":/i18n/tr/jp.qm")
                                                                          : QStringLiteral(":/i18n/tr/zh-cn-cn.qm");
}
