/*
 * Answers the web engine's requests for one page by fixed rules, and asks the user only about
 * protocol handlers. The constructor ties each engine signal to a slot. Permissions are granted
 * only to origins PageTrust accepts, and only for features that permissionText words. Client
 * certificates are picked without asking, and full-screen requests drive the main window. New
 * windows either become an inner tab of that window or go to the system browser through
 * externalUrlOpener.
 */
#include "webpage.h"

#include "browser.h"
#include "browserwindow.h"
#include "common/app-config.h"
#include "innerwebview.h"
#include "pagetrust.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>

WebPage::WebPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    // Qt 6.4 reports permission requests as featurePermissionRequested(origin,
    // feature) and answers them with setFeaturePermission().
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &WebPage::handlePermissionRequested);
    connect(this, &QWebEnginePage::selectClientCertificate, this, &WebPage::handleSelectClientCertificate);
    connect(this, &QWebEnginePage::authenticationRequired, this, &WebPage::handleAuthenticationRequired);
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this, &WebPage::handleProxyAuthenticationRequired);
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            &WebPage::handleRegisterProtocolHandlerRequested);
    connect(this, &QWebEnginePage::fullScreenRequested, this, &WebPage::handleFullScreenRequest);
    connect(this, &QWebEnginePage::newWindowRequested, this, &WebPage::handleNewWindowRequested);
}

// A function-local static, created on first call and shared by every page, so assigning through
// the returned reference replaces the opener for the whole process until it is assigned again.
std::function<bool(const QUrl &)> &WebPage::externalUrlOpener()
{
    static std::function<bool(const QUrl &)> opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}

QString WebPage::permissionText(Feature feature)
{
    // Clipboard and local-font permissions are not requested through this API
    // in Qt 6.4, so those two questions cannot come up here.
    switch (feature) {
    case MediaAudioCapture:
        return QCoreApplication::translate("QObject", "Allow %1 to access your microphone?");
    case MediaVideoCapture:
        return QCoreApplication::translate("QObject", "Allow %1 to access your webcam?");
    case MediaAudioVideoCapture:
        return QCoreApplication::translate("QObject", "Allow %1 to access your microphone and webcam?");
    case MouseLock:
        return QCoreApplication::translate("QObject", "Allow %1 to lock your mouse cursor?");
    case Notifications:
        return QCoreApplication::translate("QObject", "Allow %1 to show notification on your desktop?");
    case Geolocation:
        return QCoreApplication::translate("QObject", "Allow %1 to access your location information?");
    // Any other feature gets an empty text, which handlePermissionRequested reads as a denial,
    // even for a trusted origin.
    default:
        return QString();
    }
}

void WebPage::handlePermissionRequested(const QUrl &securityOrigin, QWebEnginePage::Feature feature)
{
    QString text = permissionText(feature);
    // The %1 placeholder takes only the origin's host, without scheme or port.
    if (!text.isEmpty())
        text = text.arg(securityOrigin.host(QUrl::FullyDecoded));
    // Decided at once, never asked. Qt 6.4 keeps no per-profile permission
    // store; the page asks again in a later session and gets the same answer.
    // Only trusted origins get what the launcher grants; others are denied.
    const bool trusted = PageTrust::isTrustedOrigin(securityOrigin, url());
    qInfo() << "Permission Request:" << text << "feature:" << feature << "origin:" << securityOrigin.toString()
            << "trusted:" << trusted;
    // A grant needs both a trusted origin and a worded feature. A trusted origin asking for an
    // unworded feature is denied without a warning; only the untrusted-and-worded case is warned
    // about.
    const bool grant = trusted && !text.isEmpty();
    if (!trusted && !text.isEmpty())
        qWarning() << "permission denied to an untrusted origin:" << securityOrigin.toString() << "feature:" << feature;
    setFeaturePermission(securityOrigin, feature, grant ? PermissionGrantedByUser : PermissionDeniedByUser);
}

void WebPage::handleAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth)
{
    // Only logs: the authenticator is left untouched and no credentials are supplied.
    Q_UNUSED(auth)
    qInfo() << "handleAuthenticationRequired url:" << requestUrl;
}

void WebPage::handleProxyAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth, const QString &proxyHost)
{
    Q_UNUSED(auth)
    qInfo() << "handleProxyAuthenticationRequired url:" << requestUrl << "host:" << proxyHost;
}

void WebPage::handleSelectClientCertificate(QWebEngineClientCertificateSelection clientCertSelection)
{
    // Takes the first certificate the engine offers, without asking; when none are offered the
    // selection is answered with none rather than left open.
    if (!clientCertSelection.certificates().isEmpty())
        clientCertSelection.select(clientCertSelection.certificates().first());
    else
        clientCertSelection.selectNone();
}

void WebPage::handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request)
{
    // The one request here that is put to the user, as a modal Yes/No question over the main
    // window. Any answer but Yes, including closing the box, rejects the request.
    const auto answer =
        QMessageBox::question(Browser::window(), QCoreApplication::translate("WebPage", "Permission Request"),
                              QCoreApplication::translate("WebPage", "Allow %1 to open all %2 links?")
                                  .arg(request.origin().host(), request.scheme()),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer == QMessageBox::Yes)
        request.accept();
    else
        request.reject();
}

void WebPage::handleFullScreenRequest(QWebEngineFullScreenRequest request)
{
    const bool on = request.toggleOn();
    qInfo() << "web fullscreen request:" << on;
    // Accepted before the window is looked up, so the page switches its full-screen state even
    // when no window exists to follow it.
    request.accept();
    BrowserWindow *window = Browser::window();
    if (!window) {
        qWarning() << "Browser::window() is nullptr!";
        return;
    }
    // Recorded on the window before the window changes its own state; leaving full screen shows
    // the window centred again with an empty size.
    window->setRequestedFullScreen(on);
    if (on)
        window->enterFullScreen();
    else
        window->showCenter(QSize(), false);
}

void WebPage::handleNewWindowRequested(QWebEngineNewWindowRequest &request)
{
    const QString url = request.requestedUrl().toString();
    // The whole requested address, as a string, decides whether it may open inside the launcher.
    const bool isInner = qCommon::AppConfig::instance()->isEmbeddedWebviewAllowed(url);
    qInfo() << "handleNewWindowRequested, url:" << url << "userInitiated:" << request.isUserInitiated()
            << "destination:" << request.destination() << "isInner:" << isInner;
    if (isInner) {
        BrowserWindow *window = Browser::window();
        if (!window)
            return;
        // An inner address opens a new, empty tab and hands the request to that tab's page, which
        // then loads it; with no window or no page, nothing is opened.
        InnerWebView *tab = window->onOpenNewTab(QString());
        if (tab && tab->page())
            request.openIn(tab->page());
        return;
    }
    // The system browser gets web addresses only: handing the desktop any
    // other scheme (file:, custom application schemes) would let a page start
    // local programs.
    const QString scheme = request.requestedUrl().scheme();
    if (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 &&
        scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        qWarning() << "handleNewWindowRequested, not a web address, not opened:" << url;
        return;
    }
    // The opener's result is not checked.
    externalUrlOpener()(request.requestedUrl());
}
