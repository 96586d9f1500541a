#include "webview.h"

#include "bridge/jsbridge.h"
#include "browserwindow.h"
#include "common/app-config.h"
#include "webpage.h"

#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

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
    connect(this, &QWebEngineView::renderProcessTerminated, this, &WebView::onRenderProcessTerminated,
            Qt::QueuedConnection);
    setupPage(profile);
}

void WebView::setupPage(QWebEngineProfile *profile)
{
    auto *page = new WebPage(profile, this);
    const QWebEnginePage::WebAction actions[] = {QWebEnginePage::Forward, QWebEnginePage::Back, QWebEnginePage::Reload,
                                                 QWebEnginePage::Stop};
    for (QWebEnginePage::WebAction action : actions) {
        QAction *a = page->action(action);
        connect(a, &QAction::changed, this,
                [this, a, action] { emit webActionEnabledChanged(action, a->isEnabled()); });
    }
    auto *handler = new QtBridgeHandler(this, page);
    _bridgeHandler = handler;
    page->setWebChannel(handler->channel(), 0);
    connect(qCommon::AppConfig::instance(), &qCommon::AppConfig::sigReturnJs, handler, &QtBridgeHandler::onReturnJs);
    connect(this, &WebView::sigInvokeJs, handler, &QtBridgeHandler::invoke);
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
    const QString script = QStringLiteral("\n"
                                          "    (function() {\n"
                                          "    css = document.createElement('style');\n"
                                          "    css.type = 'text/css';\n"
                                          "    css.id = '%1';\n"
                                          "    document.head.appendChild(css);\n"
                                          "    css.innerText = '%2';\n"
                                          "    })()\n")
                               .arg(name, source.simplified());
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
    const QList<QWebEngineScript> found = page()->scripts().find(name);
    for (const QWebEngineScript &s : found)
        page()->scripts().remove(s);
}

void WebView::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    qInfo().noquote() << QStringLiteral("Render process exited with code: %1 termStatus: %2, bengin reload the page.")
                             .arg(exitCode)
                             .arg(int(status));
    QTimer::singleShot(0, this, [this] { reload(); });
}

bool WebView::event(QEvent *e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(e);
        if (key->key() == Qt::Key_Escape) {
            // One timer for every view: a press is one press, whichever view has focus.
            static QElapsedTimer pressTimer;
            if (!key->isAutoRepeat()) {
                pressTimer.start();
            } else if (pressTimer.isValid() && pressTimer.elapsed() >= 1500) {
                pressTimer.invalidate();
                auto *top = qobject_cast<BrowserWindow *>(window());
                if (top && top->isFullScreen())
                    emit sigInvokeJs(QStringLiteral("onKeyLongPress"), QJsonObject{{"key", "Escape"}});
            }
        }
    }
    return QWebEngineView::event(e);
}
