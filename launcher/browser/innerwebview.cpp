/*
 * A tab widget that wraps one WebView, marks its bridge as in-tab, and keeps a 52×52 close button
 * 20 px from the top-right corner. The close button, the page's window-close request and a
 * configuration return signal carrying the view's attached URL all lead to reqClose(). reqClose()
 * deletes the cookies recorded while the tab lived from the shared profile's store, then emits
 * sigClose.
 */
#include "innerwebview.h"

#include "bridge/jsbridge.h"
#include "common/app-config.h"
#include "webview.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

InnerWebView::InnerWebView(QWebEngineProfile *profile, QWidget *parent)
    : QWidget(parent)
{
    initWidget(profile);
}

void InnerWebView::initWidget(QWebEngineProfile *profile)
{
    _profile = profile;
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _webView = new WebView(profile, this);
    if (QtBridgeHandler *bridge = _webView->bridgeHandler())
        bridge->setInTab(true);
    layout->addWidget(_webView);

    _closeButton = new QPushButton(this);
    _closeButton->setCursor(Qt::PointingHandCursor);
    _closeButton->setFixedSize(52, 52);
    _closeButton->setStyleSheet(
        QStringLiteral("QPushButton{border:none;image:url(:/img/image/btn_close_default.png);}"
                       "QPushButton:hover{border:none;image:url(:/img/image/btn_close_hover.png);}"));

    QWebEngineCookieStore *store = profile->cookieStore();
    // Every cookie added to the profile's store is logged, and those whose domain contains the
    // fixed domain text are recorded for removal. The store belongs to the profile, so cookies set
    // by other views of that profile are recorded too.
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie &cookie) {
        qInfo() << "cookieAdded:" << cookie.domain() << cookie.path() << cookie.name();
        if (cookie.domain().contains(QStringLiteral("facebook.com")))
            _trackedCookies << cookie;
    });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, [](const QNetworkCookie &cookie) {
        qInfo() << "cookieRemoved:" << cookie.domain() << cookie.path() << cookie.name();
    });

    connect(_closeButton, &QPushButton::clicked, this, &InnerWebView::reqClose);
    connect(_webView->page(), &QWebEnginePage::windowCloseRequested, this, &InnerWebView::reqClose);
    // The lambda's context object is _webView, so the connection ends with the view; an empty URL
    // never matches.
    connect(qCommon::AppConfig::instance(), &qCommon::AppConfig::sigCloseWhenReturn, _webView,
            [this](const QString &url) {
                if (!url.isEmpty() && _webView && url == _webView->attachedUrl())
                    reqClose();
            });
}

WebView *InnerWebView::view() const
{
    return _webView;
}

void InnerWebView::load(const QString &url)
{
    if (_webView)
        _webView->load(url);
}

QWebEnginePage *InnerWebView::page()
{
    return _webView ? _webView->page() : nullptr;
}

void InnerWebView::reqClose()
{
    if (_profile) {
        // Runs only while the profile still exists (a QPointer). The recorded list is not cleared,
        // so each later close deletes the same cookies again.
        for (const QNetworkCookie &cookie : qAsConst(_trackedCookies))
            _profile->cookieStore()->deleteCookie(cookie, QUrl());
    }
    emit sigClose();
}

void InnerWebView::resizeEvent(QResizeEvent *e)
{
    if (_closeButton)
        _closeButton->move(e->size().width() - _closeButton->width() - 20, 20);
    QWidget::resizeEvent(e);
}
