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
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    const QUrl home(config->appCoreData().homePage, QUrl::TolerantMode);
    if (sameOrigin(url, home))
        return true;
    return config->isEmbeddedWebviewAllowed(url.toString());
}

bool PageTrust::isTrustedOrigin(const QUrl &securityOrigin, const QUrl &documentUrl)
{
    const QUrl home(qCommon::AppConfig::instance()->appCoreData().homePage, QUrl::TolerantMode);
    if (sameOrigin(securityOrigin, home))
        return true;
    return sameOrigin(securityOrigin, documentUrl) && isTrustedDocument(documentUrl);
}

bool PageTrust::mayCallFeature(const QString &method, const QUrl &documentUrl, bool inTab)
{
    if (inTab && method == QLatin1String("vuvazozare://webview/pay/result"))
        return true;
    return isTrustedDocument(documentUrl);
}
