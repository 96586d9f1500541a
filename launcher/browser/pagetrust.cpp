#include "pagetrust.h"

#include "common/app-config.h"

namespace {

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// The configured home page as a URL. Every bridge call asks, so the parsed
// URL is kept for as long as the configured text stays the same (GUI thread).
QUrl homePageUrl()
{
    static QString text;
    static QUrl url;
    const QString current = qCommon::AppConfig::instance()->appCoreData().homePage;
    if (current != text) {
        text = current;
        url = QUrl(current, QUrl::TolerantMode);
    }
    return url;
}

} // namespace

bool PageTrust::sameOrigin(const QUrl &a, const QUrl &b)
{
    // Only web addresses have an origin worth comparing: file:, data: and
    // about: documents never share the home page's origin.
    return isWebScheme(a) && isWebScheme(b) && a.scheme() == b.scheme() && !a.host().isEmpty() &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

bool PageTrust::isTrustedDocument(const QUrl &url)
{
    if (!url.isValid())
        return false;
    if (sameOrigin(url, homePageUrl()))
        return true;
    return qCommon::AppConfig::instance()->isEmbeddedWebviewAllowed(url.toString());
}

bool PageTrust::isTrustedOrigin(const QUrl &securityOrigin, const QUrl &documentUrl)
{
    if (sameOrigin(securityOrigin, homePageUrl()))
        return true;
    return sameOrigin(securityOrigin, documentUrl) && isTrustedDocument(documentUrl);
}

bool PageTrust::mayCallFeature(const QString &method, const QUrl &documentUrl, bool inTab)
{
    if (inTab && method == QLatin1String("vuvazozare://webview/pay/result"))
        return true;
    return isTrustedDocument(documentUrl);
}
