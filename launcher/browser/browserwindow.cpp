/*
 * Runs the launcher's main window: a stack of web views, the main page first and embedded tabs
 * pushed on top, with a mask widget kept at the window's size. setOrientation, driven from the
 * page bridge, sets _boxState, and transformWindowSize turns that state into a size: the
 * screen-based hint for Initial and ExitGame, otherwise the remembered landscape (_hSize) or
 * portrait (_vSize) size, whose width may be refitted to a requested resolution. resizeEvent
 * records user resizes into those sizes while _isNormalState holds, and moveEvent with the move
 * timer decides _movedByUser, which chooses between resizing in place and recentring. The window's
 * own state changes run under OwnStateChange, so changeEvent reacts only to the title bar's
 * maximize and restore. One web profile is created lazily and shared by every view.
 */
#include "browserwindow.h"

#include "../mask/mask-widget.h"
#include "../mask/qmlcpputils.h"
#include "common/app-config.h"
#include "common/common.h"
#include "fullscreennotification.h"
#include "innerwebview.h"
#include "webview.h"

#include <libbeacon.h>

#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWindowStateChangeEvent>

namespace {

// How long a restore from maximized waits for the window manager's own
// geometry before applying the game-box state's size.
constexpr int kRestoreDelayMs = 100;

// Counts the window's own state changes so that changeEvent can tell them
// from the user's.
struct OwnStateChange
{
    // Held for the length of one call, so WindowStateChange events delivered inside it see a
    // non-zero counter; the destructor undoes the increment on every exit path.
    explicit OwnStateChange(int &counter)
        : _counter(counter)
    {
        ++_counter;
    }
    ~OwnStateChange() { --_counter; }
    int &_counter;
};

// No window side beyond this: no screen is that large, and the page's view
// could not be composited beyond it.
constexpr int kMaxWindowExtent = 16384;

// The width that gives `height` the aspect of `resolution` (not empty),
// truncated toward zero. The page chooses the resolution, so an extreme
// aspect is bounded instead of overflowing or asking for a huge window.
int aspectWidth(const QSize &resolution, int height)
{
    // Example: resolution 1920x1080 at height 900 gives 1.777… × 900 = 1600; 720x1280 at 900 gives
    // 506.25, truncated to 506. A resolution of 100000x1 is clamped to 16384, and a negative
    // result to 0.
    const double width = double(resolution.width()) / resolution.height() * height;
    return int(qBound(0.0, width, double(kMaxWindowExtent)));
}

} // namespace

BrowserWindow::BrowserWindow()
    : QMainWindow(nullptr)
{
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(220, 424);

    // A 50 ms single-shot window in which moves are counted; onMoveTimer then judges whether the
    // user dragged.
    _moveTimer = new QTimer(this);
    _moveTimer->setInterval(50);
    _moveTimer->setSingleShot(true);

    // The first call creates the profile; onOpenNewTab gets the same one.
    QWebEngineProfile *profile = getBrowserSettings();
    _webView = new WebView(profile, this);
    _webView->resize(size());
    _webView->show();

    _stackedWidget = new QStackedWidget(this);
    _stackedWidget->addWidget(_webView);
    setCentralWidget(_stackedWidget);

    _maskWidget = new MaskWidget(this);
    _maskWidget->hide();

    connect(_moveTimer, &QTimer::timeout, this, &BrowserWindow::onMoveTimer);
}

MaskWidget *BrowserWindow::maskWidget() const
{
    return _maskWidget;
}

FullScreenNotification *BrowserWindow::fullScreenNotification() const
{
    return _fullScreenNotification;
}

void BrowserWindow::load(const QString &url)
{
    _webView->load(url);
}

QSize BrowserWindow::sizeHint() const
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // With no primary screen a fixed 1280x720; otherwise 75% of the screen, e.g. 2560x1440 gives
    // 1920x1080.
    if (!screen)
        return QSize(1280, 720);
    const QSize full = screen->geometry().size();
    return QSize(qRound(full.width() * 0.75), qRound(full.height() * 0.75));
}

int BrowserWindow::titleBarHeight() const
{
    // The frame's height above the client area, e.g. frame top 100 and client top 131 give 31.
    return geometry().top() - frameGeometry().top();
}

QSize BrowserWindow::transformWindowSize(const QSize &resolution, bool useSizeHint)
{
    QSize size;
    // Example: Landscape with _hSize 1600x900 and resolution 1280x720 gives 1600x900; with
    // 720x1280 it gives 506x900. useSizeHint replaces any computed size with the hint afterwards,
    // and an unlisted state value yields an empty size.
    switch (_boxState) {
    case BoxWindow::Initial:
    case BoxWindow::ExitGame:
        size = sizeHint();
        break;
    case BoxWindow::EnterGame_Landscape:
        size = _hSize;
        break;
    case BoxWindow::EnterGame_Portrait:
        size = _vSize;
        break;
    default:
        qWarning() << "Unsupported boxState.";
        return QSize();
    }
    if (!resolution.isEmpty())
        size.setWidth(aspectWidth(resolution, size.height()));
    if (useSizeHint)
        size = sizeHint();
    return size;
}

void BrowserWindow::setWindowStateQuietly(Qt::WindowStates states)
{
    OwnStateChange guard(_ownStateChange);
    setWindowState(states);
}

void BrowserWindow::showCenter(const QSize &resolution, bool useSizeHint)
{
    // The screen is found at a point 10 pixels inside the window's position; with no screen there,
    // the window is left unchanged.
    const QPoint probe = pos() + QPoint(10, 10);
    QScreen *screen = QGuiApplication::screenAt(probe);
    if (!screen) {
        qWarning() << "Failed to get the screen corresponding to the point:" << probe;
        return;
    }
    const QRect avail = screen->availableGeometry();
    const QSize size = transformWindowSize(resolution, useSizeHint);
    // Maximized and full screen are cleared first, so the geometry below applies to a normal
    // window.
    setWindowStateQuietly(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    const int t = titleBarHeight();
    // Example: available width 1920 at x 0 and width 1600 give x 160; available height 1040, title
    // bar 31 and height 900 give an offset of 54, so the frame's top lands 54 pixels down.
    const int x = qMax(0, avail.x() + (avail.width() - size.width()) / 2);
    const int offset = qMax(0, (avail.height() - t - size.height()) / 2);
    setGeometry(x, t + offset, size.width(), size.height());
    restoreNormal();
}

void BrowserWindow::resizeInPlace(const QSize &resolution, bool useSizeHint)
{
    const QSize size = transformWindowSize(resolution, useSizeHint);
    // Unlike showCenter, the position is kept; only the size changes.
    setWindowStateQuietly(windowState() & ~Qt::WindowMaximized);
    resize(size);
    restoreNormal();
}

void BrowserWindow::restoreNormal()
{
    {
        OwnStateChange guard(_ownStateChange);
        showNormal();
    }
    if (_fullScreenNotification)
        _fullScreenNotification->hide();
}

void BrowserWindow::enterFullScreen()
{
    {
        // Guarded like every state change the window makes itself, so changeEvent does not read it
        // as the user's.
        OwnStateChange guard(_ownStateChange);
        showFullScreen();
    }
    // A full screen left within those 100 ms gets no hint.
    QTimer::singleShot(100, this, [this] {
        if (isFullScreen())
            showFullScreenNotification();
    });
}

void BrowserWindow::showFullScreenNotification()
{
    // Created on first use, then reused; each time it is centred horizontally 10 pixels below the
    // top.
    if (!_fullScreenNotification)
        _fullScreenNotification = new FullScreenNotification(this);
    QRect rect(QPoint(), _fullScreenNotification->sizeHint());
    rect.moveCenter(this->rect().center());
    _fullScreenNotification->move(rect.x(), 10);
    _fullScreenNotification->raise();
    _fullScreenNotification->showNotification(true);
}

void BrowserWindow::setOrientation(bool portrait, const QSize &resolution)
{
    // Portrait with _vSize still empty takes its width from the resolution's aspect: resizeEvent
    // left it at width 0 and the available height, so 1080x1920 at height 1000 gives 562x1000.
    if (portrait) {
        _boxState = BoxWindow::EnterGame_Portrait;
        if (_vSize.isEmpty() && !resolution.isEmpty()) {
            _vSize = QSize(aspectWidth(resolution, _vSize.height()), _vSize.height());
            qInfo() << "Correct initial values in portrait mode:" << _vSize << "resolution:" << resolution;
        }
    } else {
        _boxState = BoxWindow::EnterGame_Landscape;
    }
    // Any non-positive side forces ExitGame whatever the orientation; RetJsSetOrientationHandle
    // sends 0 for a width or height that is not decimal text.
    if (resolution.width() <= 0 || resolution.height() <= 0)
        _boxState = BoxWindow::ExitGame;
    appVersionPollingCheckChanged();
    qInfo() << "boxState changed:" << _boxState << "resolution:" << resolution;

    // The state is already recorded, so only the geometry waits for the user to leave full screen
    // or maximized.
    if (isFullScreen() || isMaximized()) {
        qInfo() << "In full screen or Maximized, ignore horizontal and vertical screen switching, resolution:"
                << resolution << "_vSize:" << _vSize << "_hSize:" << _hSize;
        return;
    }
    // Leaving the game recentres at the hint; a window the user dragged is resized where it
    // stands, otherwise it is recentred.
    if (_boxState == BoxWindow::ExitGame)
        showCenter(QSize(0, 0), false);
    else if (_movedByUser)
        resizeInPlace(resolution, false);
    else
        showCenter(resolution, false);
}

void BrowserWindow::appVersionPollingCheckChanged()
{
    if (!_maskWidget) {
        qWarning() << "appVersionPollingCheckChanged error, _maskWidget is null";
        return;
    }
    // Version polling is on only outside a game: in Initial and ExitGame.
    _maskWidget->setVersionPollingCheck(_boxState == BoxWindow::Initial || _boxState == BoxWindow::ExitGame);
}

void BrowserWindow::setRequestedFullScreen(bool on)
{
    qInfo() << "setRequestedFullScreen" << on;
    // While full screen is requested, resizeEvent stops recording sizes.
    _isNormalState = !on;
}

void BrowserWindow::moveEvent(QMoveEvent *event)
{
    // Moves are counted only in the two game states; the first move of a burst starts the timer,
    // later ones only add to the count.
    if (_boxState == BoxWindow::EnterGame_Landscape || _boxState == BoxWindow::EnterGame_Portrait) {
        if (_moveTimer && !_moveTimer->isActive())
            _moveTimer->start();
        ++_moveCount;
    }
    QMainWindow::moveEvent(event);
}

void BrowserWindow::onMoveTimer()
{
    // More than 3 moves within the 50 ms window count as a user drag, e.g. 5 do, while the one or
    // two from the window's own setGeometry do not.
    if (_moveCount > 3)
        _movedByUser = true;
    if (_moveTimer)
        _moveTimer->stop();
    _moveCount = 0;
}

void BrowserWindow::resizeEvent(QResizeEvent *event)
{
    if (_maskWidget)
        _maskWidget->resize(event->size());
    // Filled on the first resize: landscape from the hint, portrait as width 0 and the available
    // height minus the title bar, for setOrientation to complete.
    if (_hSize.isEmpty())
        _hSize = sizeHint();
    if (_vSize.isEmpty()) {
        QScreen *screen = QGuiApplication::primaryScreen();
        _vSize = QSize(0, (screen ? screen->availableGeometry().height() : 0) - titleBarHeight());
    }
    // Only in a normal state does a resize become the remembered size of the current game state,
    // so maximized and full-screen sizes are never stored.
    if (_isNormalState) {
        if (_boxState == BoxWindow::EnterGame_Portrait)
            _vSize = event->size();
        else if (_boxState == BoxWindow::EnterGame_Landscape)
            _hSize = event->size();
    }
    QMainWindow::resizeEvent(event);
}

// The title bar's maximize and restore buttons. The window manager reports
// them only as state changes, so they are told apart from the window's own
// changes here: maximized by the user means the remembered sizes must not
// follow; restored from maximized by the user brings back the size of the
// current game-box state instead of the window manager's saved geometry.
void BrowserWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && _ownStateChange == 0) {
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        const Qt::WindowStates now = windowState();
        const Qt::WindowStates special = Qt::WindowMinimized | Qt::WindowFullScreen;
        // Maximize means not maximized before and maximized now, not minimized or full screen;
        // restore means maximized before and neither maximized, minimized nor full screen now.
        if (!(before & Qt::WindowMaximized) && (now & Qt::WindowMaximized) && !(now & special))
            onUserMaximized();
        else if ((before & Qt::WindowMaximized) && !(before & special) && !(now & (Qt::WindowMaximized | special)))
            onUserRestored();
    }
    QMainWindow::changeEvent(event);
}

void BrowserWindow::onUserMaximized()
{
    // Stops resizeEvent from storing the maximized size as a remembered one.
    _isNormalState = false;
    qInfo() << "用户点击了最大化按钮";
}

void BrowserWindow::onUserRestored()
{
    qInfo() << "用户点击了还原按钮" << _hSize << _vSize << _boxState;
    // The window manager puts back its own saved geometry right after the
    // state change; the state's size is applied once that has happened. Until
    // then the remembered sizes stay as they are.
    QTimer::singleShot(kRestoreDelayMs, this, [this] {
        _isNormalState = true;
        // Outside a game the window returns to the centred hint size; in a game the empty
        // resolution keeps the remembered width, in place if the user dragged it.
        if (_boxState == BoxWindow::Initial || _boxState == BoxWindow::ExitGame) {
            qInfo() << "Restore to initial landscape size.";
            showCenter(QSize(), true);
        } else if (_movedByUser) {
            resizeInPlace(QSize(), false);
        } else {
            showCenter(QSize(), false);
        }
    });
}

InnerWebView *BrowserWindow::onOpenNewTab(const QString &url)
{
    qInfo() << "BrowserWindow::onOpenNewTab ====> url:" << url << "QStackedWidget count:" << _stackedWidget->count()
            << "current index:" << _stackedWidget->currentIndex();
    // Each tab uses the window's profile and is shown on top of the stack at once.
    auto *tab = new InnerWebView(getBrowserSettings(), this);
    tab->load(url);
    _stackedWidget->addWidget(tab);
    _stackedWidget->setCurrentWidget(tab);
    // The tab is the context object, so the connection goes with it; on close the tab leaves the
    // stack and the topmost remaining view is shown.
    connect(tab, &InnerWebView::sigClose, tab, [this, tab] {
        _stackedWidget->removeWidget(tab);
        tab->deleteLater();
        _stackedWidget->setCurrentIndex(_stackedWidget->count() - 1);
    });
    qInfo() << "BrowserWindow::onOpenNewTab <==== url:" << url << "QStackedWidget count:" << _stackedWidget->count()
            << "current index:" << _stackedWidget->currentIndex();
    return tab;
}

void BrowserWindow::preAppExit()
{
    qInfo() << "BrowserWindow::preAppExit";
    if (_maskWidget)
        _maskWidget->preExit();
}

void BrowserWindow::closeEvent(QCloseEvent *event)
{
    // deleteLater destroys the window, which clears the QPointer behind Browser::window() and,
    // through the destroyed connection, deletes the profile.
    preAppExit();
    hide();
    event->accept();
    deleteLater();
}

QWebEngineProfile *BrowserWindow::getBrowserSettings()
{
    // Cached after the first call, so every view of this window shares one profile.
    if (_profile)
        return _profile;
    const QString cachePath = dataDirPath() + QStringLiteral("/WebCache");
    const QString storagePath = cachePath + QStringLiteral("/Storage");
    // A named profile keeps its cache, cookies and storage on disk under the paths set below.
    auto *profile = new QWebEngineProfile(QStringLiteral("zkit_launcher"));
    _profile = profile;

    QWebEngineSettings *settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);

    const qCommon::AppCoreData data = qCommon::AppConfig::instance()->appCoreData();
    profile->setCachePath(cachePath);
    profile->setPersistentStoragePath(storagePath);
    const QString originUa = profile->httpUserAgent();
    // The client id and full launcher version are appended to the engine's default agent;
    // libbeacon gets the final string below.
    const QString userAgent =
        originUa +
        QStringLiteral(" VORUDevezUDI/%1/%2").arg(data.clientId, QString::fromLatin1(qCommon::kLauncherFullVersion));
    profile->setHttpUserAgent(userAgent);
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    // Without a configured language the engine's default is kept.
    if (!data.acceptLanguage.isEmpty())
        profile->setHttpAcceptLanguage(data.acceptLanguage);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    // Qt 6.4 has no persistent-permission policy: permission answers are given
    // by fixed policy on every request instead (see WebPage).

    connect(profile, &QWebEngineProfile::downloadRequested, this, &BrowserWindow::downloadRequested);
    // Deferred to the event loop, by which time the window's views, its children, are gone.
    connect(this, &QObject::destroyed, profile, &QObject::deleteLater);
    connect(profile, &QObject::destroyed, [] { qInfo() << "web profile destroyed."; });
    // Connected here, so it happens once per window along with the profile; the quit signal closes
    // the window through closeEvent.
    connect(QMLCppUtils::instance(), &QMLCppUtils::sigQuit, this, &QWidget::close);

    qInfo() << "WebProfile begin ==================";
    qInfo() << "StorageName:" << profile->storageName();
    qInfo() << "isOffTheRecord:" << profile->isOffTheRecord();
    qInfo() << "origin UA:" << originUa;
    qInfo() << "custom UA:" << profile->httpUserAgent();
    qInfo() << "Accept Language:" << profile->httpAcceptLanguage();
    qInfo() << "CacheType:" << profile->httpCacheType();
    qInfo() << "downloadPath:" << profile->downloadPath();
    qInfo() << "cachePath:" << profile->cachePath();
    qInfo() << "persistentStoragePath:" << profile->persistentStoragePath();
    qInfo() << "persistentPermissionsPolicy:"
            << "decided per request";
    qInfo() << "WebProfile end ==================";

    libbeacon::ins()->resetUserAgent(profile->httpUserAgent());
    return profile;
}

void BrowserWindow::downloadRequested(QWebEngineDownloadRequest *download)
{
    if (!download)
        return;
    qInfo() << "download url:" << download->url() << "directory:" << download->downloadDirectory()
            << "file:" << download->downloadFileName();
    // Every download is accepted with the directory and file name the engine proposed.
    download->accept();
}
