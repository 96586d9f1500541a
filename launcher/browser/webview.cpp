/*
 * Wraps one web engine view with its WebPage, a bridge handler on a web channel, a
 * hidden-scrollbar user script, renderer-crash recovery and a long-Escape gesture. Crash times,
 * read from _clock, collect in _crashTimes. Each crash schedules a reload on the single-shot
 * _reloadTimer, and the kMaxCrashesInWindow-th crash within kCrashWindowMs swaps in local crash
 * HTML. onUrlChanged ends that state once it sees a non-data address. The Escape gesture reaches
 * the bridge handler through sigInvokeJs.
 */
#include "webview.h"

#include "bridge/jsbridge.h"
#include "browserwindow.h"
#include "common/app-config.h"
#include "webpage.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

// Serves both as the id of the injected style element and as the user script's name;
// removeStyleSheet finds both again by it.
const char WebView::kScrollbarHideName[] = "qt-scrollbarhide";

QString WebView::scrollbarHideStyle()
{
    return QStringLiteral("::-webkit-scrollbar {\n"
                          "    display: none !important;\n"
                          "}\n");
}

WebView::WebView(QWebEngineProfile *profile, QWidget *parent)
    : QWebEngineView(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Started once and never restarted: crash times are readings of this clock, so only their
    // differences matter.
    _clock.start();
    _reloadTimer = new QTimer(this);
    // Single shot, and start() on a running timer restarts it, so crashes close together leave one
    // pending reload, at the last crash's delay.
    _reloadTimer->setSingleShot(true);
    connect(_reloadTimer, &QTimer::timeout, this, [this] { reload(); });
    connect(this, &QWebEngineView::renderProcessTerminated, this, &WebView::onRenderProcessTerminated,
            Qt::QueuedConnection);
    connect(this, &QWebEngineView::urlChanged, this, &WebView::onUrlChanged);
    setupPage(profile);
}

void WebView::setupPage(QWebEngineProfile *profile)
{
    auto *page = new WebPage(profile, this);
    const QWebEnginePage::WebAction actions[] = {QWebEnginePage::Forward, QWebEnginePage::Back, QWebEnginePage::Reload,
                                                 QWebEnginePage::Stop};
    // Each of the four navigation actions reports its enabled state under its own action id
    // whenever the page's QAction changes.
    for (QWebEnginePage::WebAction action : actions) {
        QAction *a = page->action(action);
        connect(a, &QAction::changed, this,
                [this, a, action] { emit webActionEnabledChanged(action, a->isEnabled()); });
    }
    // Parented to the view; the QPointer member becomes null if the handler is deleted first,
    // which load() checks before attaching an address.
    auto *handler = new QtBridgeHandler(this, page);
    _bridgeHandler = handler;
    // World 0 is the page's main world, so the page's own scripts can reach the channel.
    page->setWebChannel(handler->channel(), 0);
    connect(qCommon::AppConfig::instance(), &qCommon::AppConfig::sigReturnJs, handler, &QtBridgeHandler::onReturnJs);
    connect(this, &WebView::sigInvokeJs, handler, &QtBridgeHandler::invoke);
    // Set before the style sheet is added, because insertStyleSheet works through page(), which
    // returns this page only from here on.
    setPage(page);
    // Scrollbars stay hidden through the profile; the page body keeps its own
    // scrolling, which payment and other tab pages need.
    insertStyleSheet(QString::fromLatin1(kScrollbarHideName), scrollbarHideStyle(), false);
}

QtBridgeHandler *WebView::bridgeHandler() const
{
    return _bridgeHandler;
}

void WebView::load(const QString &url)
{
    // Only the first load sets the attached address; later loads navigate the view but leave the
    // bridge's address unchanged.
    if (_attachedUrl.isEmpty()) {
        _attachedUrl = url;
        if (_bridgeHandler)
            _bridgeHandler->attachUrl(_attachedUrl);
    }
    setUrl(QUrl(url, QUrl::TolerantMode));
    setFocus(Qt::OtherFocusReason);
}

void WebView::insertStyleSheet(const QString &name, const QString &source, bool immediately)
{
    // simplified() collapses the source to one line, since it lands inside a single-quoted script
    // string, which cannot hold a raw line break.
    const QString script = QStringLiteral("\n"
                                          "    (function() {\n"
                                          "    css = document.createElement('style');\n"
                                          "    css.type = 'text/css';\n"
                                          "    css.id = '%1';\n"
                                          "    document.head.appendChild(css);\n"
                                          "    css.innerText = '%2';\n"
                                          "    })()\n")
                               .arg(name, source.simplified());
    // With immediately, the current document gets the style now. The stored script below adds it
    // to every later document and frame once ready, in the application world, which shares the DOM
    // but not the page's variables.
    if (immediately)
        page()->runJavaScript(script, QWebEngineScript::ApplicationWorld);
    QWebEngineScript s;
    s.setName(name);
    s.setSourceCode(script);
    s.setInjectionPoint(QWebEngineScript::DocumentReady);
    s.setRunsOnSubFrames(true);
    s.setWorldId(QWebEngineScript::ApplicationWorld);
    page()->scripts().insert(s);
}

void WebView::removeStyleSheet(const QString &name, bool immediately)
{
    const QString script = QStringLiteral("\n"
                                          "    (function() {\n"
                                          "    var element = document.getElementById('%1');\n"
                                          "    element.outerHTML = '';\n"
                                          "    delete element;\n"
                                          "    })()\n")
                               .arg(name);
    if (immediately)
        page()->runJavaScript(script, QWebEngineScript::ApplicationWorld);
    // Removes every stored script with that name, so no later document gets the style; the
    // immediate run clears only the current document.
    const QList<QWebEngineScript> found = page()->scripts().find(name);
    for (const QWebEngineScript &s : found)
        page()->scripts().remove(s);
}

// Worked values: the first crash in the window reloads at once, the second after 1000 ms and the
// third after 3000 ms. A fourth is never asked for, because onRenderProcessTerminated shows the
// crash page instead.
int WebView::reloadDelayMs(int crashesInWindow)
{
    // At once after a single crash; then the renderer gets a moment, so a
    // page that kills every renderer it gets does not spin new ones.
    if (crashesInWindow <= 1)
        return 0;
    return crashesInWindow == 2 ? 1000 : 3000;
}

QString WebView::crashPageHtml(const QUrl &url)
{
    // The address goes into the script as a JSON string with "<" escaped, so
    // no address can end the script element or the string.
    QString target = QString::fromUtf8(QJsonDocument(QJsonArray{url.toString()}).toJson(QJsonDocument::Compact));
    // Serialising a one-element JSON array and cutting off its brackets leaves the address as one
    // quoted, escaped JSON string literal, ready for location.replace.
    target = target.mid(1, target.size() - 2).replace(QLatin1Char('<'), QLatin1String("\\u003c"));
    const QString title = QCoreApplication::translate("WebView", "This page stopped working").toHtmlEscaped();
    const QString text = QCoreApplication::translate("WebView", "The page closed unexpectedly several times in a row. "
                                                                "Check your network connection, then try again.")
                             .toHtmlEscaped();
    const QString retry = QCoreApplication::translate("WebView", "Retry").toHtmlEscaped();
    // The translated texts are HTML-escaped before they go in, and %1 fills both title and
    // heading. location.replace keeps the crash page out of the history.
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title><style>"
                          "html,body{height:100%;margin:0;background:#15171c;color:#e8eaf0;"
                          "font-family:'Source Han Sans CN','Noto Sans CJK SC',sans-serif;}"
                          "body{display:flex;align-items:center;justify-content:center;}"
                          "main{text-align:center;max-width:420px;padding:24px;}"
                          "h1{font-size:20px;font-weight:600;margin:0 0 12px;}"
                          "p{font-size:14px;line-height:1.6;color:#a8adba;margin:0 0 28px;}"
                          "button{font-size:14px;min-width:160px;height:40px;border:none;border-radius:20px;"
                          "background:#3d7cff;color:#fff;cursor:pointer;}button:hover{background:#5a91ff;}"
                          "</style></head><body><main><h1>%1</h1><p>%2</p><button id=\"retry\">%3</button></main>"
                          "<script>document.getElementById('retry').onclick=function(){location.replace(%4);};</script>"
                          "</body></html>")
        .arg(title, text, retry, target);
}

void WebView::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    const qint64 now = _clock.elapsed();
    // Drops crash times older than the window before counting this one. Example: crashes at 0 s,
    // 10 s and 20 s, then one at 70 s. Only the 0 s entry goes, since 70 − 10 is exactly 60 s and
    // not more, so the count is 3 and the reload waits 3000 ms.
    while (!_crashTimes.isEmpty() && now - _crashTimes.first() > kCrashWindowMs)
        _crashTimes.removeFirst();
    _crashTimes.append(now);
    const int crashes = int(_crashTimes.size());

    if (_showingCrashPage) {
        // The crash page's own renderer went: nothing more to reload.
        qWarning().noquote() << QStringLiteral("Render process of the crash page exited with code: %1 termStatus: %2")
                                    .arg(exitCode)
                                    .arg(int(status));
        return;
    }
    if (crashes >= kMaxCrashesInWindow) {
        qWarning().noquote() << QStringLiteral("Render process exited with code: %1 termStatus: %2, %3 times in %4 s, "
                                               "reloading stops: %5")
                                    .arg(exitCode)
                                    .arg(int(status))
                                    .arg(crashes)
                                    .arg(kCrashWindowMs / 1000)
                                    .arg(url().toString());
        // A reload still pending from an earlier crash is cancelled, so it cannot replace the
        // crash page.
        _reloadTimer->stop();
        _showingCrashPage = true;
        // The retry target is the address that crashed; when that is invalid or a data: address,
        // the first loaded address is used instead.
        const QUrl crashed = url().isValid() && url().scheme() != QLatin1String("data") ? url() : QUrl(_attachedUrl);
        setHtml(crashPageHtml(crashed));
        return;
    }
    const int delay = reloadDelayMs(crashes);
    qInfo().noquote() << QStringLiteral("Render process exited with code: %1 termStatus: %2, bengin reload the page.")
                             .arg(exitCode)
                             .arg(int(status))
                      << "crashes in the last minute:" << crashes << "reload in ms:" << delay;
    _reloadTimer->start(delay);
}

void WebView::onUrlChanged(const QUrl &url)
{
    // Leaving the crash page (its button, or a load by the launcher) starts
    // the count again.
    if (_showingCrashPage && url.scheme() != QLatin1String("data")) {
        // Any address that is not data: counts as leaving, and clearing _crashTimes gives the next
        // page a full kMaxCrashesInWindow again.
        qInfo() << "crash page left for" << url.toString();
        _showingCrashPage = false;
        _crashTimes.clear();
    }
}

bool WebView::event(QEvent *e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(e);
        // The first press starts the timer and auto-repeats check it. After 1500 ms held, the
        // gesture fires once and the timer is invalidated, so the rest of the hold cannot fire
        // again until a fresh press.
        if (key->key() == Qt::Key_Escape) {
            // One timer for every view: a press is one press, whichever view has focus.
            static QElapsedTimer pressTimer;
            if (!key->isAutoRepeat()) {
                pressTimer.start();
            } else if (pressTimer.isValid() && pressTimer.elapsed() >= 1500) {
                pressTimer.invalidate();
                auto *top = qobject_cast<BrowserWindow *>(window());
                // Only a full-screen BrowserWindow sends the gesture; elsewhere a long press does
                // nothing extra.
                if (top && top->isFullScreen())
                    emit sigInvokeJs(QStringLiteral("onKeyLongPress"), QJsonObject{{"key", "Escape"}});
            }
        }
    }
    // The event always goes on to the base class, so Escape keeps its usual handling as well.
    return QWebEngineView::event(e);
}
