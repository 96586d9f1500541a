#pragma once

#include <QString>
#include <QUrl>

// The one place that decides how far the launcher trusts a web document.
//
// Trusted are documents whose origin is the configured home page's origin and
// documents whose address matches an entry of the embedded-page allow-list.
// Everything else (a third-party page the main view navigated to, a payment
// tab's later pages, local and data: documents) is foreign. docs/bridge.md
// lists what each kind of document may reach.
class PageTrust
{
public:
    // The document at `url` is trusted.
    static bool isTrustedDocument(const QUrl &url);

    // A permission asked by a frame of `securityOrigin` in a page showing
    // `documentUrl` may be granted: the origin is the home page's, or it is
    // the origin of the page's own allow-listed document.
    static bool isTrustedOrigin(const QUrl &securityOrigin, const QUrl &documentUrl);

    // The bridge feature `method`, registered in the feature table, may answer
    // a call from the document at `documentUrl`. `inTab` tells that the
    // document is shown in a launcher tab: the payment result is accepted from
    // a tab whatever page it has navigated to, because payment providers
    // redirect through their own pages before they report.
    static bool mayCallFeature(const QString &method, const QUrl &documentUrl, bool inTab);

private:
    static bool sameOrigin(const QUrl &a, const QUrl &b);
};
