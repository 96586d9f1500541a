// The browser shell with real pages: profile identity, permission policy,
// new windows, element full screen, renderer crashes, tabs and their cookies.
#include "app-config.h"
#include "bridge/jsbridge.h"
#include "browser.h"
#include "browserwindow.h"
#include "fullscreennotification.h"
#include "innerwebview.h"
#include "localhttpserver.h"
#include "webpage.h"
#include "webview.h"

#include <QApplication>
#include <QStackedWidget>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// ask() requests the microphone first, then screen capture, and writes both outcomes into the
// title as "mic:<result> desktop:<result>". Each result is "granted" or the name of the rejection
// error. The tests poll the title because the promises settle after runJavaScript has already
// returned.
const char kMediaPage[] = R"html(<html><head><title>media</title></head><body><script>
async function ask() {
  let mic, desktop;
  try { await navigator.mediaDevices.getUserMedia({audio: true}); mic = 'granted'; }
  catch (e) { mic = e.name; }
  try { await navigator.mediaDevices.getDisplayMedia({video: true}); desktop = 'granted'; }
  catch (e) { desktop = e.name; }
  document.title = 'mic:' + mic + ' desktop:' + desktop;
}
</script></body></html>)html";

// The div covers the whole viewport, so a click at the view's centre always hits it. The click
// sets the title to "clicked" before asking for full screen, and a refusal overwrites it with the
// error name. Either title then shows in the failure message of the full-screen test.
const char kFullScreenPage[] = R"html(<html><head><title>fs</title></head>
<body style="margin:0"><div id="box" style="position:fixed;left:0;top:0;width:100vw;height:100vh;background:#345"
onclick="document.title = 'clicked'; this.requestFullscreen().catch(e => document.title = e.name)"></div></body></html>)html";

// The page loads qwebchannel.js from the same test server. It collects every native reply string
// in window.replies, and it sets the title to "ready" only once the channel has exposed the bridge
// object. Callers must wait for that title before calling bridge.handle.
const char kBridgePage[] = R"html(<html><head><title>bridge</title>
<script src="/qwebchannel.js"></script><script>
window.replies = [];
window.onNativeMessage = function (text) { window.replies.push(text); };
new QWebChannel(qt.webChannelTransport, function (channel) {
  window.bridge = channel.objects.bridge;
  document.title = 'ready';
});
</script></head><body>bridge</body></html>)html";

} // namespace

// QtTest runs the private slots in declaration order, and later slots rely on what earlier ones
// leave behind. Examples are the window created in initTestCase, the stack count and the loaded
// pages. The slot that closes and recreates the window comes just before cleanupTestCase.
class TstBrowserShell : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void userAgentAndAcceptLanguage();
    void permissionsFollowPolicyWithoutPrompt();
    void downloadLandsInDefaultDirectory();
    void bridgeAnswersThePage();
    void newWindowsInsideOrOutside();
    void elementFullScreenDrivesTheWindow();
    void escapeLongPressInFullScreen();
    void rendererKillReloadsAndKeepsBridgeUrl();
    void rendererKilledAgainAndAgainEndsOnTheCrashPage();
    void tabCloseDeletesTrackedCookiesOnly();
    void closeWhenReturnClosesMatchingTab();
    void unconfiguredAcceptLanguageKeepsEngineDefault();
    void cleanupTestCase();

private:
    // The spy is created before load() so that a load finishing quickly is not missed. The result
    // is true only if loadFinished arrives within 30 s and its last emission reports success.
    bool loadAndWait(WebView *view, const QString &url);
    // Browser::window() is read anew on each call rather than cached, because the last test closes
    // the window and opens a new one. After a close it returns null.
    BrowserWindow *window() const { return Browser::window(); }

    // The server records every request, so tests can check request heads (lastRequestTo) and count
    // fetches of a path to detect reloads.
    LocalHttpServer _server;
    Browser *_browser = nullptr;
    // URLs handed to the replaced external opener in place of the system browser. Tests take them
    // out and expect the list to be empty again afterwards.
    QList<QUrl> _external;
};

bool TstBrowserShell::loadAndWait(WebView *view, const QString &url)
{
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    view->load(url);
    return finished.wait(30000) && finished.last().value(0).toBool();
}

void TstBrowserShell::initTestCase()
{
    QVERIFY(_server.start());
    // Any other path gets a plain page.
    const QByteArray html = "text/html; charset=utf-8";
    // Every unregistered path, such as /home, /crashing, /tab, /a, /b and /after, gets this page.
    // The crash test waits for its title "plain" after a retry.
    _server.setFallback({200, "<html><head><title>plain</title></head><body>plain page</body></html>", html, {}, 0});
    _server.setAnswer("/media", 200, kMediaPage, html);
    _server.setAnswer("/fs", 200, kFullScreenPage, html);
    _server.setAnswer("/bridge", 200, kBridgePage, html);
    // The attachment header makes the engine treat the response as a download named report.txt.
    // The extra header line must end in CRLF because it is inserted among the other header lines.
    _server.setAnswer("/files/report.txt", 200, "report body\n", "application/octet-stream",
                      "Content-Disposition: attachment; filename=\"report.txt\"\r\n");
    // The channel script is taken from Qt's resources and served over HTTP, so the bridge page
    // loads it from its own origin.
    QFile channelScript(":/qtwebchannel/qwebchannel.js");
    QVERIFY(channelScript.open(QIODevice::ReadOnly));
    _server.setAnswer("/qwebchannel.js", 200, channelScript.readAll(), "application/javascript");

    // These values are set before the Browser exists, so its first window starts from them.
    // clientId later shows up in the User-Agent suffix, acceptLanguage in the Accept-Language
    // header, and homePage is both the first page loaded and the URL the bridge stays attached to.
    qCommon::AppCoreData data;
    data.appUniqueName = "ShellTest";
    data.appName = "ShellTest";
    data.clientId = "4242";
    data.acceptLanguage = "de-DE";
    data.hostEnv = 2;
    data.homePage = _server.url("/home");
    qCommon::AppConfig::instance()->setAppCoreData(data);
    // Each external open is recorded instead of starting a real program.
    WebPage::externalUrlOpener() = [this](const QUrl &url) {
        _external << url;
        return true;
    };

    _browser = new Browser;
    _browser->showNormal();
    QVERIFY(window());
    QSignalSpy finished(window()->webView(), &QWebEngineView::loadFinished);
    // This waits for the home page load, so the next test finds its request recorded by the
    // server.
    QVERIFY(finished.wait(30000));
}

void TstBrowserShell::userAgentAndAcceptLanguage()
{
    // This is the head of the request made by the first window's load of /home.
    const RecordedRequest home = _server.lastRequestTo("/home");
    const QByteArray head = home.head;
    QVERIFY(!head.isEmpty());
    const QByteArray agent = home.header("User-Agent");
    // The agent must end with the fixed suffix, which includes the clientId "4242" set in
    // initTestCase.
    QVERIFY2(agent.endsWith(" VORUDevezUDI/4242/1.0.3.338"), agent.constData());
    // startsWith leaves room for further languages after the configured "de-DE".
    QVERIFY2(home.header("Accept-Language").startsWith("de-DE"), head.constData());
    QCOMPARE(window()->webView()->attachedUrl(), _server.url("/home"));
}

void TstBrowserShell::permissionsFollowPolicyWithoutPrompt()
{
    // A separate view on the window's profile, so the main window's page is left as it is for
    // later tests.
    auto *view = new WebView(window()->getBrowserSettings(), nullptr);
    view->resize(400, 300);
    view->show();
    QVERIFY(loadAndWait(view, _server.url("/media")));
    // The spy is created after the load and before ask(), so only requests from this ask() are
    // counted.
    QSignalSpy asked(view->page(), &QWebEnginePage::featurePermissionRequested);
    view->page()->runJavaScript("ask()");
    QTRY_VERIFY_WITH_TIMEOUT(view->page()->title().startsWith("mic:"), 20000);
    // The fake capture device from main lets the microphone request reach the policy, which grants
    // it. Desktop capture is refused.
    QCOMPARE(view->page()->title(), QString("mic:granted desktop:NotAllowedError"));
    // Both answers came from the policy, not from the engine refusing early.
    QList<QWebEnginePage::Feature> features;
    for (const QList<QVariant> &args : qAsConst(asked))
        features << args.value(1).value<QWebEnginePage::Feature>();
    // Argument 1 of featurePermissionRequested is the feature. Finding both features proves that
    // each answer went through the request signal.
    QVERIFY(features.contains(QWebEnginePage::MediaAudioCapture));
    QVERIFY(features.contains(QWebEnginePage::DesktopVideoCapture));

    // Another origin asks the same through the engine and is denied.
    asked.clear();
    QVERIFY(loadAndWait(view, _server.foreignUrl("/media")));
    QCOMPARE(view->page()->url().host(), QString("localhost"));
    view->page()->runJavaScript("ask()");
    QTRY_VERIFY_WITH_TIMEOUT(view->page()->title().startsWith("mic:"), 20000);
    QCOMPARE(view->page()->title(), QString("mic:NotAllowedError desktop:NotAllowedError"));
    QVERIFY(!asked.isEmpty());
    // The first request came from the foreign origin, so this denial is also a policy decision and
    // not an early refusal by the engine.
    QCOMPARE(asked.first().value(0).toUrl().host(), QString("localhost"));
    delete view;
}

void TstBrowserShell::downloadLandsInDefaultDirectory()
{
    QWebEngineProfile *profile = window()->getBrowserSettings();
    const QString directory = profile->downloadPath();
    QVERIFY(!directory.isEmpty());
    // QPointer turns a deleted request into null, so the QTRY condition never reads a dangling
    // pointer.
    QPointer<QWebEngineDownloadRequest> download;
    connect(profile, &QWebEngineProfile::downloadRequested, this,
            [&download](QWebEngineDownloadRequest *request) { download = request; });
    auto *view = new WebView(profile, nullptr);
    // The test never calls accept(). A completed download therefore shows that the shell accepted
    // it and kept the profile's directory.
    view->load(_server.url("/files/report.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(download && download->isFinished(), 20000);
    QCOMPARE(download->state(), QWebEngineDownloadRequest::DownloadCompleted);
    QCOMPARE(download->downloadDirectory(), directory);
    QFile saved(directory + "/report.txt");
    QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(saved.fileName()));
    QCOMPARE(saved.readAll(), QByteArray("report body\n"));
    QCOMPARE(profile->downloadPath(), directory);
    // Removing the saved file leaves the download directory as the test found it.
    saved.remove();
    disconnect(profile, &QWebEngineProfile::downloadRequested, this, nullptr);
    delete view;
}

void TstBrowserShell::bridgeAnswersThePage()
{
    auto *view = new WebView(window()->getBrowserSettings(), nullptr);
    view->resize(400, 300);
    view->show();
    QVERIFY(loadAndWait(view, _server.url("/bridge")));
    QTRY_COMPARE_WITH_TIMEOUT(view->page()->title(), QString("ready"), 20000);
    // runJavaScript is asynchronous, so the event loop spins until the callback runs or 5 s pass.
    // On a timeout the "(no answer)" list makes the comparison fail visibly.
    auto replies = [view] {
        QVariant result;
        bool done = false;
        view->page()->runJavaScript("window.replies", [&](const QVariant &v) {
            result = v;
            done = true;
        });
        if (!QTest::qWaitFor([&done] { return done; }, 5000))
            return QStringList({"(no answer)"});
        return result.toStringList();
    };

    // Three calls are made. An unsupported method with handleId a1 gets ret -1. A postMessage
    // without a handleId gets "Succeed" with an empty handleId. Malformed JSON gets no reply at
    // all, which is why two replies are expected.
    view->page()->runJavaScript(R"(bridge.handle(JSON.stringify({method: 'vuvazozare://nothing', handleId: 'a1'})))");
    view->page()->runJavaScript(
        R"(bridge.handle(JSON.stringify({method: 'vuvazozare://webview/postMessage', args: {action: 'none'}})))");
    view->page()->runJavaScript(R"(bridge.handle('{not json'))");
    QTRY_COMPARE_WITH_TIMEOUT(replies().size(), 2, 10000);
    // A late result for the page's own URL with success false becomes "Failed", ret -1, carrying
    // data "late" and handleId h9. The next one targets /elsewhere and is not delivered, so the
    // count stops at 3.
    emit qCommon::AppConfig::instance()->sigReturnJs(false, _server.url("/bridge"), "late", "h9");
    emit qCommon::AppConfig::instance()->sigReturnJs(true, _server.url("/elsewhere"), "", "h10");
    QTRY_COMPARE_WITH_TIMEOUT(replies().size(), 3, 10000);
    // The replies are compared as exact text, so the order of the keys and the empty strings are
    // part of what is checked.
    QCOMPARE(replies(), QStringList({R"({"data":"","handleId":"a1","msg":"Unsupported feature","ret":-1})",
                                     R"({"data":"","handleId":"","msg":"Succeed","ret":0})",
                                     R"({"data":"late","handleId":"h9","msg":"Failed","ret":-1})"}));

    // The scrollbar style sheet is in the page; the body still scrolls.
    QVariant styled;
    // The script yields "true,visible" when the injected style element exists and the body's
    // computed overflow is still visible.
    view->page()->runJavaScript(
        "[!!document.getElementById('qt-scrollbarhide'), getComputedStyle(document.body).overflow].join()",
        [&styled](const QVariant &v) { styled = v; });
    QTRY_COMPARE_WITH_TIMEOUT(styled.toString(), QString("true,visible"), 5000);
    delete view;
}

void TstBrowserShell::newWindowsInsideOrOutside()
{
    WebView *view = window()->webView();
    // This allows window.open calls from runJavaScript, which come without a click.
    view->page()->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // URLs starting with this prefix open inside the window as an InnerWebView on the stack, not
    // in the system browser.
    qCommon::AppConfig::instance()->addEmbeddedWebviewAllowlist({_server.url("/Inner/")});
    QStackedWidget *stack = window()->stackedWidget();
    QCOMPARE(stack->count(), 1);

    // The query is dropped when the server counts requests, so the fetch is counted under
    // /Inner/pay.
    view->page()->runJavaScript(QString("window.open('%1')").arg(_server.url("/Inner/pay?id=1")));
    QTRY_COMPARE_WITH_TIMEOUT(stack->count(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(_server.count("/Inner/pay"), 1, 20000);
    auto *tab = qobject_cast<InnerWebView *>(stack->currentWidget());
    QVERIFY(tab);
    QVERIFY(_external.isEmpty());

    // "/inner/pay" differs from the allowlist entry only in case, yet it goes outside like
    // "/elsewhere". The prefix match therefore depends on case, and the stack stays at 2.
    for (const QString &path : {QString("/inner/pay"), QString("/elsewhere")}) {
        view->page()->runJavaScript(QString("window.open('%1')").arg(_server.url(path)));
        QTRY_VERIFY_WITH_TIMEOUT(!_external.isEmpty(), 10000);
        QCOMPARE(_external.takeFirst(), QUrl(_server.url(path)));
    }
    QCOMPARE(stack->count(), 2);

    // Only web addresses go to the system browser: any other scheme would
    // start whatever program the system has for it.
    for (const QString &url : {QString("vzapp://launch?arg=1"), QString("file:///etc/hostname")})
        view->page()->runJavaScript(QString("window.open('%1')").arg(url));
    // /after is a marker. Once it arrives, and after 200 ms more, the list holds only it, so the
    // two non-web URLs opened before it were dropped.
    view->page()->runJavaScript(QString("window.open('%1')").arg(_server.url("/after")));
    QTRY_VERIFY_WITH_TIMEOUT(!_external.isEmpty(), 10000);
    QTest::qWait(200);
    QCOMPARE(_external, QList<QUrl>({QUrl(_server.url("/after"))}));
    _external.clear();
    QCOMPARE(stack->count(), 2);

    // reqClose removes the tab at once, so the stack count and current widget can be checked
    // without waiting.
    tab->reqClose();
    QCOMPARE(stack->count(), 1);
    QCOMPARE(stack->currentWidget(), view);
}

void TstBrowserShell::elementFullScreenDrivesTheWindow()
{
    BrowserWindow *w = window();
    WebView *view = w->webView();
    QVERIFY(loadAndWait(view, _server.url("/fs")));
    // The size is kept so that leaving full screen can be shown to restore it.
    const QSize normalSize = w->size();
    // Full screen needs a user gesture: a real click on the page.
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // Input reaches the page once its first frame is up: click until the
    // page takes it.
    for (int attempt = 0; attempt < 20 && !w->isFullScreen(); ++attempt) {
        // The focus proxy is the widget that takes the page's input. Each of up to 20 clicks waits
        // 1 s for full screen, covering pages whose first frame is late.
        QWidget *target = view->focusProxy();
        QVERIFY(target);
        QTest::mouseMove(target, target->rect().center());
        QTest::mousePress(target, Qt::LeftButton, {}, target->rect().center());
        QTest::mouseRelease(target, Qt::LeftButton, {}, target->rect().center(), 50);
        if (QTest::qWaitFor([w] { return w->isFullScreen(); }, 1000))
            break;
    }
    QVERIFY2(w->isFullScreen(), qPrintable(view->page()->title()));
    QVERIFY(!w->isNormalState());
    // The full-screen notification may appear after the state change, so its visibility is polled.
    QTRY_VERIFY_WITH_TIMEOUT(w->fullScreenNotification() && w->fullScreenNotification()->isVisible(), 5000);

    // Leaving full screen needs no user gesture, so a plain script call is enough.
    view->page()->runJavaScript("document.exitFullscreen()");
    QTRY_VERIFY_WITH_TIMEOUT(!w->isFullScreen(), 10000);
    QVERIFY(w->isNormalState());
    // After leaving full screen, the window matches both what transformWindowSize gives for an
    // empty size and the size it had before.
    QCOMPARE(w->size(), w->transformWindowSize(QSize(), false));
    QCOMPARE(w->size(), normalSize);
}

void TstBrowserShell::escapeLongPressInFullScreen()
{
    BrowserWindow *w = window();
    WebView *view = w->webView();
    // Each emission carries a name and a JSON object, checked below as "onKeyLongPress" with key
    // Escape.
    QSignalSpy events(view, &WebView::sigInvokeJs);
    // Keys reach the page's own input widget first; the view sees what that
    // widget leaves to its parents.
    auto press = [view](bool repeat) {
        // ShortcutOverride events with the autorepeat flag stand in for a held Escape key. They go
        // to the focus proxy, as real key events would.
        QKeyEvent event(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier, QString(), repeat);
        QWidget *target = view->focusProxy() ? view->focusProxy() : view;
        QApplication::sendEvent(target, &event);
    };

    w->enterFullScreen();
    QTRY_VERIFY(w->isFullScreen());
    press(false);
    // The sequence is a first press, an early repeat, a 1600 ms pause, then two repeats. It must
    // give exactly one long-press event: the early repeat and the second late repeat add none.
    press(true); // a short press: repeats come too early
    QTest::qWait(1600);
    press(true);
    press(true);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value(0).toString(), QString("onKeyLongPress"));
    QCOMPARE(events.first().value(1).toJsonObject(), QJsonObject({{"key", "Escape"}}));

    // The same sequence outside full screen must add no event, so the count stays at 1.
    w->showCenter(QSize(), false);
    QTRY_VERIFY(!w->isFullScreen());
    press(false);
    QTest::qWait(1600);
    press(true);
    QCOMPARE(events.size(), 1);
}

void TstBrowserShell::rendererKillReloadsAndKeepsBridgeUrl()
{
    WebView *view = window()->webView();
    // The main view loads /bridge, but its attached URL remains the configured home page. The
    // checks below show the kill and reload keep that attachment.
    QVERIFY(loadAndWait(view, _server.url("/bridge")));
    QTRY_COMPARE_WITH_TIMEOUT(view->page()->title(), QString("ready"), 20000);
    const int before = _server.count("/bridge");
    const qint64 pid = view->page()->renderProcessPid();
    QVERIFY(pid > 0);
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    // SIGKILL ends the renderer at once. The shell must notice the crash itself and reload.
    QVERIFY(::kill(pid_t(pid), SIGKILL) == 0);
    QVERIFY(finished.wait(30000));
    QTRY_VERIFY_WITH_TIMEOUT(_server.count("/bridge") > before, 10000);
    QVERIFY(view->page()->renderProcessPid() != pid);
    QCOMPARE(view->attachedUrl(), _server.url("/home"));
    QCOMPARE(view->bridgeHandler()->attachedUrl(), _server.url("/home"));

    // The reloaded page reaches the bridge and gets its answers, including
    // late ones for the first URL.
    QTRY_COMPARE_WITH_TIMEOUT(view->page()->title(), QString("ready"), 20000);
    view->page()->runJavaScript(R"(bridge.handle(JSON.stringify({method: 'vuvazozare://nothing', handleId: 'k1'})))");
    // A late result addressed to /home reaches the reloaded /bridge page, because the bridge
    // handler is still attached to /home.
    emit qCommon::AppConfig::instance()->sigReturnJs(true, _server.url("/home"), "", "k2");
    QVariant replies;
    // Each try starts a script and waits 50 ms for its callback. QTRY repeats this until both k1
    // and k2 have come back.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            view->page()->runJavaScript("window.replies.join('|')", [&replies](const QVariant &v) { replies = v; });
            QTest::qWait(50);
            return replies.toString().contains("k1") && replies.toString().contains("k2");
        }(),
        10000);
}

void TstBrowserShell::rendererKilledAgainAndAgainEndsOnTheCrashPage()
{
    // unique_ptr deletes the view even when a QVERIFY returns early.
    auto view = std::make_unique<WebView>(window()->getBrowserSettings(), nullptr);
    view->resize(400, 300);
    view->show();
    QVERIFY(loadAndWait(view.get(), _server.url("/crashing")));
    QSignalSpy finished(view.get(), &QWebEngineView::loadFinished);
    QElapsedTimer clock;
    QList<qint64> reloadedAfterMs;
    // The renderer is killed kMaxCrashesInWindow times. After every kill but the last, the test
    // waits for a new request, a finished load and a live renderer before killing again.
    for (int crash = 1; crash <= WebView::kMaxCrashesInWindow; ++crash) {
        const int before = _server.count("/crashing");
        const qint64 pid = view->page()->renderProcessPid();
        QVERIFY(pid > 0);
        finished.clear();
        // The clock starts just before the kill, so each entry is the time from crash to reload
        // request.
        clock.start();
        QVERIFY(::kill(pid_t(pid), SIGKILL) == 0);
        if (crash < WebView::kMaxCrashesInWindow) {
            QTRY_VERIFY_WITH_TIMEOUT(_server.count("/crashing") > before, 15000);
            reloadedAfterMs << clock.elapsed();
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 15000);
            QTRY_VERIFY_WITH_TIMEOUT(view->page()->renderProcessPid() > 0, 10000);
        }
    }
    // Each reload waited longer than the one before: at once, then about 1 s
    // and 3 s (timers may fire a little early).
    QCOMPARE(reloadedAfterMs.size(), WebView::kMaxCrashesInWindow - 1);
    // Entry 1 is the reload after the second crash. With a delay of 1000 ms, for example, the
    // bound is 900 ms.
    QVERIFY2(reloadedAfterMs.at(1) >= WebView::reloadDelayMs(2) * 9 / 10,
             qPrintable(QString::number(reloadedAfterMs.at(1))));
    QVERIFY2(reloadedAfterMs.at(2) >= WebView::reloadDelayMs(3) * 9 / 10,
             qPrintable(QString::number(reloadedAfterMs.at(2))));
    // The first reload waits less than the second, matching the "at once" in the comment above.
    QVERIFY(WebView::reloadDelayMs(1) < WebView::reloadDelayMs(2));

    // The last crash stops the reloads and shows the local crash page.
    QTRY_VERIFY_WITH_TIMEOUT(view->showsCrashPage(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(view->page()->title(), QString("This page stopped working"), 15000);
    // Waiting longer than the longest reload delay plus 500 ms shows that no further request
    // follows the crash page.
    const int stopped = _server.count("/crashing");
    QTest::qWait(WebView::reloadDelayMs(3) + 500);
    QCOMPARE(_server.count("/crashing"), stopped);

    // Its button loads the page again and the count starts over.
    view->page()->runJavaScript("document.getElementById('retry').click()");
    // The retry fetches /crashing anew. The plain title, the cleared crash-page flag and the page
    // URL show that the real page replaced the local one.
    QTRY_VERIFY_WITH_TIMEOUT(_server.count("/crashing") > stopped, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(view->page()->title(), QString("plain"), 15000);
    QVERIFY(!view->showsCrashPage());
    QCOMPARE(view->page()->url(), QUrl(_server.url("/crashing")));
}

void TstBrowserShell::tabCloseDeletesTrackedCookiesOnly()
{
    QWebEngineCookieStore *store = window()->getBrowserSettings()->cookieStore();
    // onOpenNewTab returns the new tab, whose tracked cookies are checked below.
    InnerWebView *tab = window()->onOpenNewTab(_server.url("/tab"));
    QSignalSpy added(store, &QWebEngineCookieStore::cookieAdded);
    auto cookie = [](const QByteArray &name, const QString &domain) {
        QNetworkCookie c(name, "v");
        c.setDomain(domain);
        c.setPath("/");
        c.setExpirationDate(QDateTime::currentDateTime().addDays(1));
        return c;
    };
    // The first two cookies are for one domain and one of its subdomains, and the tab tracks only
    // those. The third, for an unrelated domain, must survive the tab's close.
    store->setCookie(cookie("fb", "facebook.com"));
    store->setCookie(cookie("fbsub", ".m.facebook.com"));
    store->setCookie(cookie("other", "example.com"));
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 3, 10000);
    QCOMPARE(tab->trackedCookies().size(), 2);

    QSignalSpy removed(store, &QWebEngineCookieStore::cookieRemoved);
    tab->reqClose();
    QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 2, 10000);
    // The extra 300 ms would catch a third removal. Sorting makes the name comparison independent
    // of removal order.
    QTest::qWait(300);
    QStringList names;
    for (const QList<QVariant> &args : qAsConst(removed))
        names << QString::fromLatin1(args.value(0).value<QNetworkCookie>().name());
    names.sort();
    QCOMPARE(names, QStringList({"fb", "fbsub"}));
}

void TstBrowserShell::closeWhenReturnClosesMatchingTab()
{
    QStackedWidget *stack = window()->stackedWidget();
    const int base = stack->count();
    InnerWebView *a = window()->onOpenNewTab(_server.url("/a"));
    InnerWebView *b = window()->onOpenNewTab(_server.url("/b"));
    QSignalSpy closedA(a, &InnerWebView::sigClose);
    QSignalSpy closedB(b, &InnerWebView::sigClose);
    // An empty URL matches no tab, so both tabs stay open.
    emit qCommon::AppConfig::instance()->sigCloseWhenReturn(QString());
    QCOMPARE(stack->count(), base + 2);
    // Only the tab opened at /a closes, emitting sigClose once, and the tab opened at /b becomes
    // current.
    emit qCommon::AppConfig::instance()->sigCloseWhenReturn(_server.url("/a"));
    QCOMPARE(closedA.size(), 1);
    QCOMPARE(closedB.size(), 0);
    QCOMPARE(stack->count(), base + 1);
    QCOMPARE(stack->currentWidget(), b);
    b->reqClose();
    QCOMPARE(stack->count(), base);
}

void TstBrowserShell::unconfiguredAcceptLanguageKeepsEngineDefault()
{
    // A new window makes a new profile; the old one goes with its window.
    window()->close();
    // The window goes away after the event loop runs, so the test polls until Browser::window() is
    // null.
    QTRY_VERIFY(!window());
    QTest::qWait(100);
    qCommon::AppCoreData data = qCommon::AppConfig::instance()->appCoreData();
    data.acceptLanguage.clear();
    // A new home path separates this load's request from the earlier /home requests.
    data.homePage = _server.url("/again");
    qCommon::AppConfig::instance()->setAppCoreData(data);
    _browser->showNormal();
    QSignalSpy finished(window()->webView(), &QWebEngineView::loadFinished);
    QVERIFY(finished.wait(30000));
    const RecordedRequest again = _server.lastRequestTo("/again");
    QVERIFY(!again.head.isEmpty());
    // The engine's own choice, whatever it is here (none with the C locale).
    QWebEngineProfile reference;
    const QByteArray language = again.header("Accept-Language");
    QCOMPARE(QString::fromLatin1(language), reference.httpAcceptLanguage());
    QCOMPARE(window()->getBrowserSettings()->httpAcceptLanguage(), reference.httpAcceptLanguage());
    // The window is closed here so that cleanupTestCase finds none left.
    window()->close();
    QTRY_VERIFY(!window());
}

void TstBrowserShell::cleanupTestCase()
{
    // The application object goes last, as after the event loop.
    delete _browser;
    _browser = nullptr;
    // Deleting the Browser leaves no window behind.
    QVERIFY(!window());
}

int main(int argc, char **argv)
{
    // Fake capture devices, so that a microphone request reaches the policy.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --use-fake-device-for-media-stream");
    // Downloads go to the default directory under the test's own home.
    if (qEnvironmentVariableIsSet("VZ_TEST_HOME"))
        qputenv("HOME", qgetenv("VZ_TEST_HOME"));
    // The environment variables are set before QApplication exists, because the engine reads its
    // flags at startup.
    QApplication app(argc, argv);
    // Closing the only window in the Accept-Language test must not make the application quit while
    // tests remain.
    app.setQuitOnLastWindowClosed(false);
    TstBrowserShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browsershell.moc"
