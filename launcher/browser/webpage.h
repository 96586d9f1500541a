#pragma once

#include <QUrl>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineRegisterProtocolHandlerRequest>

#include <functional>

class QAuthenticator;

// A page of the launcher: answers the engine's requests by fixed policy.
class WebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    WebPage(QWebEngineProfile *profile, QObject *parent);

    // The question text of a permission, empty for the denied ones.
    static QString permissionText(Feature feature);

    // Opens a URL in the user's default browser. Replaceable so that tests
    // can observe the hand-off without starting a browser.
    static std::function<bool(const QUrl &)> &externalUrlOpener();

private slots:
    void handleAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth);
    void handleProxyAuthenticationRequired(const QUrl &requestUrl, QAuthenticator *auth, const QString &proxyHost);
    void handleRegisterProtocolHandlerRequested(QWebEngineRegisterProtocolHandlerRequest request);
    void handleSelectClientCertificate(QWebEngineClientCertificateSelection clientCertSelection);
    void handleFullScreenRequest(QWebEngineFullScreenRequest request);
    void handleNewWindowRequested(QWebEngineNewWindowRequest &request);
    void handlePermissionRequested(const QUrl &securityOrigin, QWebEnginePage::Feature feature);
};
