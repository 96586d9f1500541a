// The JS bridge end to end: pages in Qt WebEngine call native features
// through qwebchannel.js and receive replies and events through their global
// functions. One program, one web engine: the cases run in order, because the
// consent of the process is given once, half-way through.
#include "bridge/jsbridge.h"
#include "bridgepageserver.h"
#include "browser.h"
#include "browserwindow.h"
#include "common/app-config.h"
#include "common/common.h"
#include "innerwebview.h"
#include "logger.h"
#include "pagescript.h"
#include "webview.h"

#include <libwire.h>
#include <platform/registry.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Written to the registry in initTestCase; consent() expects the first agreement reply to carry
// exactly this identifier back.
const char kStoredDoid[] = "0A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D";

// `text` as a JavaScript string literal.
QString jsLiteral(const QString &text)
{
    // A one-element JSON array is written and its brackets are cut off, leaving a quoted, escaped
    // string; example: x"y becomes ["x\"y"] and then "x\"y", which a script reads as a string
    // literal.
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

QString request(const QString &method, const QJsonObject &args, const QString &handleId)
{
    // Builds a bridge call from method, args and handleId; requests use the indented default form,
    // since they are only parsed, never compared as text.
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"method", method}, {"args", args}, {"handleId", handleId}}).toJson());
}

QString reply(int ret, const QString &msg, const QString &handleId, const QString &data)
{
    // Compact JSON with keys in the order QJsonObject writes them (alphabetical), matching the
    // exact text the bridge's replies are compared against, e.g.
    // {"data":"","handleId":"a1","msg":"Unsupported feature","ret":-1}.
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"data", data}, {"handleId", handleId}, {"msg", msg}, {"ret", ret}})
            .toJson(QJsonDocument::Compact));
}

QJsonObject parsed(const QString &text)
{
    // Text that is not a JSON object gives an empty object, so later value() lookups give
    // undefined values instead of stopping the test.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The JSON object carried percent-encoded in a reply's data.
QJsonObject decodedData(const QString &replyText)
{
    const QString data = parsed(replyText).value("data").toString();
    // The data field is percent-encoded; it is decoded and parsed as JSON, and an empty object
    // comes back when the result is not a JSON object.
    return QJsonDocument::fromJson(QUrl::fromPercentEncoding(data.toLatin1()).toUtf8()).object();
}

// The plain records of this run's log written since byte `from`.
QStringList logRecordsSince(qint64 from)
{
    QFile file(currentLogFilePath());
    // Reads only what was written after the offset taken before the case; a log that cannot be
    // opened or a failed seek gives no records.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return {};
    QStringList records;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            records << libwire::outputDataOptimization(logKey(), QString::fromLatin1(line.trimmed()), 3, true);
    }
    return records;
}

#if defined(__SANITIZE_ADDRESS__)
// Detects AddressSanitizer on GCC through __SANITIZE_ADDRESS__ and on Clang through __has_feature;
// the flood case skips its memory check when it is on.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Resident memory of this process in KiB (the web engine renders elsewhere).
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Example: the line "VmRSS:    123456 kB" becomes "123456 kB" after the prefix and trimming,
    // and the first word gives 123456; without /proc or the line the result is -1.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

bool isPercentEncoded(const QString &data)
{
    // Accepts only unreserved characters and %XX escapes with uppercase hex, and also the empty
    // string: "a%2Fb" passes, "a/b" and "a%2fb" do not.
    static const QRegularExpression form(QStringLiteral("^(?:[A-Za-z0-9._~-]|%[0-9A-F]{2})*$"));
    return form.match(data).hasMatch();
}

} // namespace

// The cases run in declaration order on one Browser; beforeConsent must come before consent, and
// refusalQuitsTheApplication must stay last because it ends the application's event loop.
class TstBridge : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void protocol_data();
    void protocol();
    void hostileTextArrivesAsText();
    void floodsAndOversizedRequestsLeaveTheBridgeResponsive();
    void lateRepliesFollowTheFirstUrl();
    void allowlist();
    void foreignDocumentsAreRefused();
    void waitingRepliesAreBoundedAndGoWithThePage();
    void beforeConsent();
    void consent();
    void orientationAfterConsent_data();
    void orientationAfterConsent();
    void payment();
    void refusalQuitsTheApplication();

private:
    BrowserWindow *window() const { return Browser::window(); }
    WebView *mainView() const { return window()->webView(); }
    bool loadReady(WebView *view, const QString &url);
    void call(WebView *view, const QString &text);
    QStringList messages(WebView *view);
    QStringList takeMessages(WebView *view);
    QStringList repliesUntilMarker(WebView *view);
    QString callAndWait(WebView *view, const QString &text);
    WebView *tabView(int index) const;

    // A member, so it listens for the whole run; every URL the cases load, and every service host,
    // comes from it.
    BridgePageServer _server;
    Browser *_browser = nullptr;
};

bool TstBridge::loadReady(WebView *view, const QString &url)
{
    // A view already showing a ready page is retitled "leaving" first, so the wait cannot succeed
    // on the old page's title before the new page has connected its channel.
    if (view->page()->title() == QLatin1String("ready"))
        evalJs(view->page(), QStringLiteral("document.title = 'leaving'"));
    view->load(url);
    return waitUntil([view] { return view->page()->title() == QLatin1String("ready"); });
}

void TstBridge::call(WebView *view, const QString &text)
{
    // The text is passed as a script string literal; the trailing true gives the script a simple
    // result for evalJs to wait for.
    evalJs(view->page(), QStringLiteral("window.bridge.handle(%1); true").arg(jsLiteral(text)));
}

QStringList TstBridge::messages(WebView *view)
{
    // The page's array is read back through JSON.stringify, so each message returns as exact text.
    const QString json = evalJs(view->page(), QStringLiteral("JSON.stringify(window.msgs)")).toString();
    QStringList list;
    for (const QJsonValue &value : QJsonDocument::fromJson(json.toUtf8()).array())
        list << value.toString();
    return list;
}

QStringList TstBridge::takeMessages(WebView *view)
{
    const QStringList list = messages(view);
    // Clears the page's list after reading it, so the next check sees only new messages.
    evalJs(view->page(), QStringLiteral("window.msgs = []; true"));
    return list;
}

// Everything the page received up to the reply to a marker call. Calls and
// their immediate replies keep their order, so a reply that a request ought
// not to get would show up before the marker's.
QStringList TstBridge::repliesUntilMarker(WebView *view)
{
    // The marker method is unsupported, so its reply is known in advance: ret -1, "Unsupported
    // feature", handle id "marker".
    call(view, QString::fromUtf8(R"({"method":"vuvazozare://marker","handleId":"marker"})"));
    const QString marker = reply(-1, QStringLiteral("Unsupported feature"), QStringLiteral("marker"), QString());
    waitUntil([&] { return messages(view).contains(marker); });
    QStringList list = takeMessages(view);
    // Example: after a call answered with R the page holds [R, marker] and the result is [R];
    // without the marker's reply the list ends in "<marker reply missing>", which fails any
    // comparison.
    if (!list.isEmpty() && list.last() == marker)
        list.removeLast();
    else
        list << QStringLiteral("<marker reply missing>");
    return list;
}

// Calls and returns the one reply the call got before the marker's.
QString TstBridge::callAndWait(WebView *view, const QString &text)
{
    call(view, text);
    const QStringList replies = repliesUntilMarker(view);
    // Two replies give "<2 replies>" and none gives "<0 replies>", so a mismatch shows the count
    // instead of a reply.
    return replies.size() == 1 ? replies.first() : QStringLiteral("<%1 replies>").arg(replies.size());
}

WebView *TstBridge::tabView(int index) const
{
    // Stack entries after index 0 are InnerWebView tabs; another widget or an index past the end
    // gives nullptr.
    auto *tab = qobject_cast<InnerWebView *>(window()->stackedWidget()->widget(index));
    return tab ? tab->view() : nullptr;
}

void TstBridge::initTestCase()
{
    // Stops the whole run when the channel client is missing or the server cannot listen.
    QVERIFY(_server.start());
    // The stored identifier is written before the browser starts; consent() later overwrites it to
    // check that a repeated consent reads the current value.
    QVERIFY(platform::registry::writeString(qCommon::kVireoUninstallKey, "DOID", kStoredDoid));

    // Every service host is the local server, so the consent-dependent
    // requests stay on this machine.
    const QString host = _server.url(QString());
    qCommon::AppCoreData data;
    data.appUniqueName = QStringLiteral("BridgeTest");
    data.appName = QStringLiteral("BridgeTest");
    data.clientId = QStringLiteral("4242");
    data.hostEnv = 2;
    data.bffHosts = data.riskHosts = data.tlogHosts = QStringList{host, host, host};
    // The home page is the recording page, so the main view becomes ready once its channel
    // connects.
    data.homePage = _server.url(QStringLiteral("/home"));
    qCommon::AppConfig::instance()->setAppCoreData(data);

    _browser = new Browser;
    _browser->showNormal();
    QVERIFY(window());
    // Waits, up to the default 20 seconds, until the main page has connected to the bridge and
    // titled itself "ready".
    QVERIFY(waitUntil([this] { return mainView()->page()->title() == QLatin1String("ready"); }));
}

void TstBridge::cleanupTestCase()
{
    delete _browser;
}

void TstBridge::protocol_data()
{
    // Each row is raw text for handle() and the exact replies expected before the marker's; an
    // empty list means the text must get no reply at all.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    const QString unsupported = QStringLiteral("Unsupported feature");
    QTest::newRow("unsupported method")
        << QString::fromUtf8(R"({"method":"vuvazozare://nothing","args":{},"handleId":"a1"})")
        << QStringList{QString::fromUtf8(R"({"data":"","handleId":"a1","msg":"Unsupported feature","ret":-1})")};
    // Without a handle id the call is still answered, with an empty handleId.
    QTest::newRow("no handle id") << QString::fromUtf8(R"({"method":"vuvazozare://nothing"})")
                                  << QStringList{reply(-1, unsupported, QString(), QString())};
    // A numeric handle id is treated as absent: the reply's handleId is empty, yet the call itself
    // succeeds.
    QTest::newRow("handle id not a string")
        << QString::fromUtf8(R"({"method":"vuvazozare://webview/postMessage","args":{"action":"x"},"handleId":7})")
        << QStringList{reply(0, QStringLiteral("Succeed"), QString(), QString())};
    QTest::newRow("args not an object")
        << QString::fromUtf8(R"({"method":"vuvazozare://webview/postMessage","args":[1],"handleId":"b2"})")
        << QStringList{reply(0, QStringLiteral("Succeed"), QStringLiteral("b2"), QString())};
    QTest::newRow("no method") << QString::fromUtf8(R"({"handleId":"c3"})")
                               << QStringList{reply(-1, unsupported, QStringLiteral("c3"), QString())};
    // Method names are matched with their letter case, so "GetDeviceInfo" is unsupported.
    QTest::newRow("letter case differs") << QString::fromUtf8(
                                                R"({"method":"vuvazozare://GetDeviceInfo","handleId":"d4"})")
                                         << QStringList{reply(-1, unsupported, QStringLiteral("d4"), QString())};
    // A top-level array is not a call object; it gets the unsupported reply with an empty handle
    // id.
    QTest::newRow("array document") << QString::fromUtf8(R"([{"method":"vuvazozare://getDeviceInfo"}])")
                                    << QStringList{reply(-1, unsupported, QString(), QString())};
    // Text that does not parse, here missing its closing brace, and empty text are dropped without
    // a reply.
    QTest::newRow("not JSON") << QString::fromUtf8(R"({"method":"vuvazozare://getDeviceInfo","handleId":"e5")")
                              << QStringList();
    QTest::newRow("empty text") << QString() << QStringList();
}

void TstBridge::protocol()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    // Clears earlier messages so only this row's replies are compared.
    takeMessages(mainView());
    call(mainView(), text);
    QCOMPARE(repliesUntilMarker(mainView()), expected);
}

void TstBridge::hostileTextArrivesAsText()
{
    WebView *view = mainView();
    // Records every script the handler asks the page to run, so the exact text of a reply can be
    // checked.
    QSignalSpy scripts(view->bridgeHandler(), &QtBridgeHandler::runJavaScript);
    call(view, request(QStringLiteral("vuvazozare://nothing"), {}, QStringLiteral("h7")));
    QVERIFY(waitUntil([&] { return !scripts.isEmpty(); }));
    // An ordinary reply is delivered as one call to onNativeMessage with the compact JSON inside
    // single quotes.
    const QString expectedScript = QString::fromUtf8(
        R"(window.onNativeMessage('{"data":"","handleId":"h7","msg":"Unsupported feature","ret":-1}');)");
    QCOMPARE(scripts.first().first().toString(), expectedScript);
    takeMessages(view);

    // Handle ids with quotes, backslashes, control characters, line and paragraph separators,
    // script tags and characters outside the basic plane; each must come back unchanged as a
    // handleId, and none may run code.
    const QStringList hostile{
        QStringLiteral("q'uo\"te\\back\\\\slash"),
        QStringLiteral("x');window.pwned=1;//"),
        QStringLiteral("\\');window.pwned=2;//"),
        QStringLiteral("line\nbreak\rreturn\tvtab\u0001\u2028sep\u2029para"),
        QStringLiteral("</script><script>window.pwned=3</script>"),
        QStringLiteral("\u4e1c-\u0438\u0434-\U0001F600-del\u007f"),
    };
    for (const QString &id : hostile) {
        const QString got =
            callAndWait(view, request(QStringLiteral("vuvazozare://webview/postMessage"), {{"action", "none"}}, id));
        QCOMPARE(got, reply(0, QStringLiteral("Succeed"), id, QString()));
    }
    // window.pwned stays undefined only if no id was run as code.
    QCOMPARE(evalJs(view->page(), QStringLiteral("typeof window.pwned")).toString(), QStringLiteral("undefined"));

    // Events: the ordinary one reads exactly as before, a hostile key and
    // value arrive as text.
    emit view->sigInvokeJs(QStringLiteral("onKeyLongPress"), QJsonObject{{"key", "Escape"}});
    // A key and a value built to end the quoted string early; both must arrive as plain text.
    emit view->sigInvokeJs(QStringLiteral("k');window.pwned=4;//"), QJsonObject{{"key", "a'b\\c\u2028"}});
    QVERIFY(waitUntil([&] { return evalJs(view->page(), "window.events.length").toInt() == 2; }));
    const QJsonArray events =
        QJsonDocument::fromJson(evalJs(view->page(), "JSON.stringify(window.events)").toString().toUtf8()).array();
    // An event arrives as [key, text], the value serialized as compact JSON.
    const QJsonArray escapeEvent{"onKeyLongPress", R"({"key":"Escape"})"};
    QCOMPARE(events.at(0).toArray(), escapeEvent);
    QCOMPARE(events.at(1).toArray().at(0).toString(), QStringLiteral("k');window.pwned=4;//"));
    QCOMPARE(parsed(events.at(1).toArray().at(1).toString()).value("key").toString(), QStringLiteral("a'b\\c\u2028"));
    QCOMPARE(evalJs(view->page(), QStringLiteral("typeof window.pwned")).toString(), QStringLiteral("undefined"));
}

void TstBridge::floodsAndOversizedRequestsLeaveTheBridgeResponsive()
{
    // A separate view outside the window, owned here and deleted when the case ends.
    std::unique_ptr<WebView> view(new WebView(window()->getBrowserSettings(), nullptr));
    QVERIFY(loadReady(view.get(), _server.url(QStringLiteral("/hostile"))));
    // Log size and resident memory are measured before the load, to compare after it.
    const qint64 logStart = QFileInfo(currentLogFilePath()).size();
    const qint64 memoryStart = residentKiB();
    int ticks = 0;
    QTimer ticker;
    // Counts 10 ms timer ticks; a count above zero shows the event loop kept running during the
    // work.
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10);

    // A burst of thousands of calls: each is answered, in order, while the
    // GUI thread keeps turning.
    const int burst = 3000;
    // All 3000 calls are made within one script run, before the bridge answers any of them.
    evalJs(view->page(), QStringLiteral("for (let i = 0; i < %1; ++i)"
                                        "  window.bridge.handle(JSON.stringify({method: 'vuvazozare://nothing',"
                                        "                                       handleId: 'f' + i}));"
                                        "true")
                             .arg(burst));
    // Waits up to two minutes, longer than the default, for the 3000 replies.
    QVERIFY(
        waitUntil([&] { return evalJs(view->page(), QStringLiteral("window.msgs.length")).toInt() >= burst; }, 120000));
    QVERIFY(ticks > 0);
    const QStringList flood = takeMessages(view.get());
    QCOMPARE(flood.size(), burst);
    // The first reply is f0 and the last f2999, so the replies keep the order of the calls.
    QCOMPARE(parsed(flood.first()).value("handleId").toString(), QStringLiteral("f0"));
    QCOMPARE(parsed(flood.last()).value("handleId").toString(), QStringLiteral("f%1").arg(burst - 1));

    // Requests no page needs: several megabytes (a few times over), and
    // 100,000 levels of nesting, as text and as a value the channel itself
    // carries. None is answered, each is logged briefly.
    const QString hugeScript = QStringLiteral(
        "const pad = 'x'.repeat(4 * 1024 * 1024);"
        "for (let i = 0; i < 8; ++i)"
        "  window.bridge.handle(JSON.stringify({method: 'vuvazozare://nothing', handleId: 'big' + i + pad}));"
        "window.bridge.handle('{\"method\":\"vuvazozare://nothing\",\"handleId\":\"deep\",\"args\":' +"
        "                     '['.repeat(100000) + ']'.repeat(100000) + '}');"
        "window.bridge.handle('{\"a\":'.repeat(100000) + '1' + '}'.repeat(100000));"
        "let deep = []; for (let i = 0; i < 100000; ++i) deep = [deep];"
        "try { window.bridge.handle(deep); } catch (e) {}"
        "true");
    // The script sends eight calls each padded with over four million characters (32 MiB in all),
    // then 100,000-level nestings as args text, as a whole document and as a real nested array;
    // the last may throw in the page and is caught.
    ticks = 0;
    evalJs(view->page(), hugeScript);
    // Nothing before the marker's reply means none of these requests was answered.
    QCOMPARE(repliesUntilMarker(view.get()), QStringList());
    QVERIFY(ticks > 0);

    // A normal call is still answered, and the main page is untouched.
    QCOMPARE(
        callAndWait(view.get(), request(QStringLiteral("vuvazozare://webview/postMessage"), {{"action", "x"}}, "n1")),
        reply(0, QStringLiteral("Succeed"), QStringLiteral("n1"), QString()));
    QCOMPARE(callAndWait(mainView(), request(QStringLiteral("vuvazozare://nothing"), {}, "n2")),
             reply(-1, QStringLiteral("Unsupported feature"), QStringLiteral("n2"), QString()));

    // Logged: each refusal by name, and no record carries megabytes. The
    // log grew by the flood's records, not by the requests' size.
    const QStringList records = logRecordsSince(logStart);
    QVERIFY(!records.isEmpty());
    // Exactly the eight padded calls are refused for size.
    QCOMPARE(records.filter(QStringLiteral("request too large")).size(), 8);
    // At least the two deeply nested texts fail to parse and are logged.
    QVERIFY(records.filter(QStringLiteral("QtBridgeHandler::handle param error")).size() >= 2);
    qsizetype longest = 0;
    for (const QString &record : records)
        longest = qMax(longest, record.size());
    // Every record stays under 8 KiB, so none quotes the four-megabyte padding.
    QVERIFY2(longest < 8 * 1024, qPrintable(QString::number(longest)));
    const qint64 logGrowth = QFileInfo(currentLogFilePath()).size() - logStart;
    // The log grew by less than 16 MiB, half of the 32 MiB that was sent.
    QVERIFY2(logGrowth < 16 * 1024 * 1024, qPrintable(QString::number(logGrowth)));
    // 32 MiB of requests went through; a handful of megabytes of them may
    // stay in Qt's and the allocator's hands, not all of them. (Under
    // AddressSanitizer freed memory waits in its quarantine, 256 MiB by
    // default, so resident memory tells nothing there.)
    const qint64 memoryGrowth = residentKiB() - memoryStart;
    // 256 * 1024 KiB is 256 MiB; where /proc cannot be read both readings are -1 and the growth is
    // 0.
    if (!kAddressSanitizer)
        QVERIFY2(memoryGrowth < 256 * 1024, qPrintable(QString::number(memoryGrowth)));
}

void TstBridge::lateRepliesFollowTheFirstUrl()
{
    // The two addresses are served by the same recording page, so the views differ only in the
    // URLs they loaded.
    const QString urlA = _server.url(QStringLiteral("/a"));
    const QString urlB = _server.url(QStringLiteral("/b"));
    QWebEngineProfile *profile = window()->getBrowserSettings();
    // Two views on A, one that went from A to B, one that went from B to A.
    std::unique_ptr<WebView> onA1(new WebView(profile, nullptr));
    std::unique_ptr<WebView> onA2(new WebView(profile, nullptr));
    std::unique_ptr<WebView> fromAtoB(new WebView(profile, nullptr));
    std::unique_ptr<WebView> fromBtoA(new WebView(profile, nullptr));
    QVERIFY(loadReady(onA1.get(), urlA));
    QVERIFY(loadReady(onA2.get(), urlA));
    QVERIFY(loadReady(fromAtoB.get(), urlA));
    QVERIFY(loadReady(fromAtoB.get(), urlB));
    QVERIFY(loadReady(fromBtoA.get(), urlB));
    // This view first loaded B, then A.
    QVERIFY(loadReady(fromBtoA.get(), urlA));
    QCOMPARE(fromAtoB->page()->url(), QUrl(urlB));

    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    // Each signal carries success, a URL, data and a handle id: true gives ret 0 "Succeed", false
    // gives ret -1 "Failed".
    emit config->sigReturnJs(true, urlA, QStringLiteral("dA"), QStringLiteral("hA"));
    emit config->sigReturnJs(false, urlB, QStringLiteral("dB"), QStringLiteral("hB"));
    // A query suffix and a letter-case change do not match, so these two replies reach no view.
    emit config->sigReturnJs(true, urlA + QStringLiteral("?x"), QStringLiteral("dX"), QStringLiteral("hX"));
    emit config->sigReturnJs(true, urlA.toUpper(), QStringLiteral("dU"), QStringLiteral("hU"));

    const QString toA = reply(0, QStringLiteral("Succeed"), QStringLiteral("hA"), QStringLiteral("dA"));
    const QString toB = reply(-1, QStringLiteral("Failed"), QStringLiteral("hB"), QStringLiteral("dB"));
    // Replies follow the first URL a view loaded: fromAtoB still gets A's and fromBtoA gets B's,
    // and the main view, on /home, gets nothing.
    QCOMPARE(repliesUntilMarker(onA1.get()), QStringList{toA});
    QCOMPARE(repliesUntilMarker(onA2.get()), QStringList{toA});
    QCOMPARE(repliesUntilMarker(fromAtoB.get()), QStringList{toA});
    QCOMPARE(repliesUntilMarker(fromBtoA.get()), QStringList{toB});
    QCOMPARE(repliesUntilMarker(mainView()), QStringList());

    // A view that has gone receives nothing and breaks nothing.
    onA2.reset();
    // onA2 has been deleted; the signal must still reach onA1 without touching the deleted view.
    emit config->sigReturnJs(true, urlA, QStringLiteral("d2"), QStringLiteral("h2"));
    QCOMPARE(repliesUntilMarker(onA1.get()),
             QStringList{reply(0, QStringLiteral("Succeed"), QStringLiteral("h2"), QStringLiteral("d2"))});
}

void TstBridge::allowlist()
{
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    const QString prefix = _server.url(QStringLiteral("/inner/"));
    const QString succeed = reply(0, QStringLiteral("Succeed"), QStringLiteral("w1"), QString());
    const auto post = [&](const QJsonValue &params) {
        return callAndWait(mainView(),
                           request(QStringLiteral("vuvazozare://webview/postMessage"),
                                   {{"action", "embeddedWebviewAllowlist"}, {"params", params}}, QStringLiteral("w1")));
    };
    // The list holds prefix twice, plus a number, an empty string, a null and an object; only
    // prefix must be kept, once.
    const QString urls = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"urls", QJsonArray{prefix, 7, "", QJsonValue(), QJsonObject(), prefix}}}).toJson());
    QCOMPARE(post(urls), succeed);
    QCOMPARE(config->embeddedWebviewAllowlist(), QStringList{prefix});
    // Posting the same list again leaves one entry.
    QCOMPARE(post(urls), succeed);
    QCOMPARE(config->embeddedWebviewAllowlist(), QStringList{prefix});
    // Allowing goes by prefix: prefix + "pay" is allowed, an address on another host is not.
    QVERIFY(config->isEmbeddedWebviewAllowed(prefix + QStringLiteral("pay")));
    QVERIFY(!config->isEmbeddedWebviewAllowed(QStringLiteral("https://elsewhere.example/")));

    // Unreadable params, params that are not a string, and an unknown action
    // change nothing and are still answered.
    QCOMPARE(post(QStringLiteral("{\"urls\":")), succeed);
    // params as an object, not as JSON text, changes nothing.
    QCOMPARE(post(QJsonObject{{"urls", QJsonArray{"https://elsewhere.example/"}}}), succeed);
    // Action names keep their case: "EmbeddedWebviewAllowlist" is not the allow-list action, yet
    // the call is still answered.
    QCOMPARE(callAndWait(mainView(),
                         request(QStringLiteral("vuvazozare://webview/postMessage"),
                                 {{"action", "EmbeddedWebviewAllowlist"}, {"params", urls}}, QStringLiteral("w1"))),
             succeed);
    QCOMPARE(config->embeddedWebviewAllowlist(), QStringList{prefix});
}

void TstBridge::foreignDocumentsAreRefused()
{
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    const QStringList allowlistBefore = config->embeddedWebviewAllowlist();
    const QString home = _server.url(QStringLiteral("/home"));
    const auto openPay = [](const QJsonObject &params, const QString &handleId) {
        return request(QStringLiteral("vuvazozare://webview/postMessage"),
                       {{"action", "openPay"},
                        {"params", QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact))}},
                       handleId);
    };
    // Every request here needs a document on the home site: device facts, consent, orientation,
    // the allow-list and a payment tab.
    const QStringList restricted{
        request(QStringLiteral("vuvazozare://getDeviceInfo"), {}, QStringLiteral("f1")),
        request(QStringLiteral("vuvazozare://sendAgreement"), {{"agree", true}}, QStringLiteral("f2")),
        request(QStringLiteral("vuvazozare://setOrientation"),
                {{"orientation", 1}, {"screenWidth", "1080"}, {"screenHeight", "1920"}}, QStringLiteral("f3")),
        request(QStringLiteral("vuvazozare://webview/postMessage"),
                {{"action", "embeddedWebviewAllowlist"}, {"params", R"({"urls":["http://"]})"}}, QStringLiteral("f4")),
        openPay({{"url", _server.foreignUrl(QStringLiteral("/evil-tab"))}}, QStringLiteral("f5")),
    };

    // The main view, gone on to another site: no reply, no consent, no
    // change of window, allow-list or tabs; a late reply for its first URL
    // is not delivered to the foreign page either.
    QVERIFY(loadReady(mainView(), _server.foreignUrl(QStringLiteral("/elsewhere"))));
    // Confirms the main view now shows the foreign address, whose host is "localhost".
    QCOMPARE(mainView()->page()->url().host(), QStringLiteral("localhost"));
    takeMessages(mainView());
    for (const QString &text : restricted)
        call(mainView(), text);
    // A payment result from the foreign document is not answered either.
    call(mainView(), request(QStringLiteral("vuvazozare://webview/pay/result"), {{"code", 9}}, QStringLiteral("f6")));
    // A late reply addressed to the home URL must not reach the foreign page that now fills the
    // view.
    emit config->sigReturnJs(true, home, QStringLiteral("secret"), QStringLiteral("f7"));
    QCOMPARE(repliesUntilMarker(mainView()), QStringList());
    QVERIFY(!config->isAgreed());
    QCOMPARE(config->embeddedWebviewAllowlist(), allowlistBefore);
    QCOMPARE(window()->boxState(), BoxWindow::Initial);
    QCOMPARE(window()->stackedWidget()->count(), 1);

    // A payment tab that went on to the provider's pages: the provider cannot
    // read device facts, but its result still reaches the waiting request.
    QVERIFY(loadReady(mainView(), home));
    takeMessages(mainView());
    // Opens the payment tab from the home page; the request waits for a result.
    call(mainView(),
         openPay({{"url", _server.url(QStringLiteral("/pay?order=f"))}, {"currentUrl", home}}, QStringLiteral("f8")));
    QCOMPARE(repliesUntilMarker(mainView()), QStringList());
    // The payment tab is the second entry of the stack.
    WebView *tab = tabView(1);
    QVERIFY(tab);
    QVERIFY(waitUntil([tab] { return tab->page()->title() == QLatin1String("ready"); }));
    // The tab moves to the provider's address, leaving the home site.
    QVERIFY(loadReady(tab, _server.foreignUrl(QStringLiteral("/provider"))));
    QSignalSpy tabScripts(tab->bridgeHandler(), &QtBridgeHandler::runJavaScript);
    // The provider asks for device facts and gets no answer.
    call(tab, restricted.first());
    call(tab, request(QStringLiteral("vuvazozare://webview/pay/result"), {{"code", 0}}, QStringLiteral("f9")));
    QVERIFY(waitUntil([this] { return window()->stackedWidget()->count() == 1; }));
    // One script only: the pay/result reply, with nothing for the device facts request.
    QCOMPARE(tabScripts.count(), 1);
    QVERIFY(tabScripts.first().first().toString().contains(reply(0, "Succeed", "f9", QString())));
    // The result reached f8, the request that opened the tab from the main view.
    const QStringList answers = repliesUntilMarker(mainView());
    QCOMPARE(answers.size(), 1);
    QCOMPARE(parsed(answers.first()).value("handleId").toString(), QStringLiteral("f8"));
}

void TstBridge::waitingRepliesAreBoundedAndGoWithThePage()
{
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    const auto openPay = [](const QString &currentUrl, const QString &handleId) {
        return request(QStringLiteral("vuvazozare://webview/postMessage"),
                       {{"action", "openPay"}, {"params", QStringLiteral("{\"currentUrl\":\"%1\"}").arg(currentUrl)}},
                       handleId);
    };

    // A page that asks forty times keeps only its sixteen newest requests.
    const QString loopUrl = _server.url(QStringLiteral("/loop"));
    std::unique_ptr<WebView> looping(new WebView(window()->getBrowserSettings(), nullptr));
    QVERIFY(loadReady(looping.get(), loopUrl));
    // Forty requests wait at once, L0 to L39.
    for (int i = 0; i < 40; ++i)
        call(looping.get(), openPay(loopUrl, QStringLiteral("L%1").arg(i)));
    QCOMPARE(repliesUntilMarker(looping.get()), QStringList());
    // A payment result from the main view answers the waiting requests.
    call(mainView(), request(QStringLiteral("vuvazozare://webview/pay/result"), {{"code", 0}}, QStringLiteral("r")));
    QVERIFY(waitUntil([&] { return messages(looping.get()).size() >= 16; }));
    QStringList handles;
    for (const QString &answer : repliesUntilMarker(looping.get()))
        handles << parsed(answer).value("handleId").toString();
    QStringList newest;
    // Of 40 requests the 16 newest remain, 40 - 16 = 24, so L24 to L39 in order.
    for (int i = 24; i < 40; ++i)
        newest << QStringLiteral("L%1").arg(i);
    QCOMPARE(handles, newest);
    takeMessages(mainView());

    // Requests of a page that goes are dropped with it.
    std::unique_ptr<WebView> leaving(new WebView(window()->getBrowserSettings(), nullptr));
    QVERIFY(loadReady(leaving.get(), _server.url(QStringLiteral("/leaving"))));
    for (int i = 0; i < 3; ++i)
        call(leaving.get(), openPay(loopUrl, QStringLiteral("G%1").arg(i)));
    QCOMPARE(repliesUntilMarker(leaving.get()), QStringList());
    // The view goes with its three waiting requests.
    leaving.reset();
    QSignalSpy answered(config, &qCommon::AppConfig::sigReturnJs);
    // No sigReturnJs follows: the looping view's requests were answered and the leaving view's
    // went with it.
    emit config->sigJSExecFinished(QJsonObject{{"code", 1}});
    QCOMPARE(answered.count(), 0);
    QCOMPARE(repliesUntilMarker(looping.get()), QStringList());
}

void TstBridge::beforeConsent()
{
    QVERIFY(!qCommon::AppConfig::instance()->isAgreed());
    const QString info =
        callAndWait(mainView(), request(QStringLiteral("vuvazozare://getDeviceInfo"), {}, QStringLiteral("i1")));
    // Before consent device facts are answered, but reduced: the system type is given and the
    // device id is present and empty.
    QCOMPARE(parsed(info).value("msg").toString(), QStringLiteral("Succeed"));
    QVERIFY(isPercentEncoded(parsed(info).value("data").toString()));
    const QJsonObject reduced = decodedData(info);
    QCOMPARE(reduced.value("systemtype").toString(), QStringLiteral("Windows"));
    QVERIFY(reduced.contains("deviceid"));
    QCOMPARE(reduced.value("deviceid").toString(), QString());

    const QString portrait = QString::fromUtf8(
        R"({"method":"vuvazozare://setOrientation","args":{"orientation":1,"screenWidth":"1080","screenHeight":"1920"},"handleId":"o0"})");
    // Before consent the orientation call is answered with "Succeed" and the window stays in its
    // initial state.
    QCOMPARE(callAndWait(mainView(), portrait), reply(0, QStringLiteral("Succeed"), QStringLiteral("o0"), QString()));
    QCOMPARE(window()->boxState(), BoxWindow::Initial);
}

void TstBridge::consent()
{
    qCommon::AppConfig *config = qCommon::AppConfig::instance();
    QSignalSpy agree(config, &qCommon::AppConfig::sigAgree);
    const auto doidOf = [](const QString &replyText) {
        const QString data = parsed(replyText).value("data").toString();
        // The data is only percent-decoded, not parsed, so the expected text is the indented JSON
        // that QJsonDocument writes.
        return QUrl::fromPercentEncoding(data.toLatin1());
    };
    const QJsonObject args{{"agree", true}};

    // The identifier arrives once the consent-dependent start chain has it.
    const QString first =
        callAndWait(mainView(), request(QStringLiteral("vuvazozare://sendAgreement"), args, QStringLiteral("g1")));
    // Exactly one agreement signal: the consent-dependent start chain runs once.
    QCOMPARE(agree.count(), 1);
    QVERIFY(config->isAgreed());
    QCOMPARE(parsed(first).value("handleId").toString(), QStringLiteral("g1"));
    QCOMPARE(parsed(first).value("ret").toInt(-9), 0);
    QVERIFY(isPercentEncoded(parsed(first).value("data").toString()));
    QCOMPARE(doidOf(first), QStringLiteral("{\n    \"doid\": \"%1\"\n}\n").arg(kStoredDoid));

    // A repeated consent answers at once with the identifier stored now and
    // starts nothing again.
    QVERIFY(platform::registry::writeString(qCommon::kVireoUninstallKey, "DOID", "FEDCBA"));
    const QString second =
        callAndWait(mainView(), request(QStringLiteral("vuvazozare://sendAgreement"), args, QStringLiteral("g2")));
    // The count stays 1, and the reply carries the value just written to the registry.
    QCOMPARE(agree.count(), 1);
    QCOMPARE(parsed(second).value("handleId").toString(), QStringLiteral("g2"));
    QCOMPARE(doidOf(second), QStringLiteral("{\n    \"doid\": \"FEDCBA\"\n}\n"));

    const QString info =
        callAndWait(mainView(), request(QStringLiteral("vuvazozare://getDeviceInfo"), {}, QStringLiteral("i2")));
    const QJsonObject full = decodedData(info);
    // After consent device facts include a non-empty device id.
    QVERIFY2(!full.value("deviceid").toString().isEmpty(), qPrintable(info));
}

void TstBridge::orientationAfterConsent_data()
{
    // Rows run in order against one window, and each expects the state after its own call.
    QTest::addColumn<QString>("args");
    QTest::addColumn<int>("state");
    QTest::newRow("portrait, sizes as text")
        << R"({"orientation":1,"screenWidth":"1080","screenHeight":"1920"})" << int(BoxWindow::EnterGame_Portrait);
    // Sizes sent as numbers, not text, give ExitGame.
    QTest::newRow("sizes as numbers: game left")
        << R"({"orientation":1,"screenWidth":1080,"screenHeight":1920})" << int(BoxWindow::ExitGame);
    QTest::newRow("orientation 2: landscape")
        << R"({"orientation":2,"screenWidth":"1920","screenHeight":"1080"})" << int(BoxWindow::EnterGame_Landscape);
    QTest::newRow("back to portrait") << R"({"orientation":1,"screenWidth":"720","screenHeight":"1280"})"
                                      << int(BoxWindow::EnterGame_Portrait);
    QTest::newRow("orientation as text: landscape")
        << R"({"orientation":"1","screenWidth":"1920","screenHeight":"1080"})" << int(BoxWindow::EnterGame_Landscape);
    QTest::newRow("not a number") << R"({"orientation":1,"screenWidth":"12px","screenHeight":"1920"})"
                                  << int(BoxWindow::ExitGame);
    // 99999999999 is beyond 2147483647, the largest 32-bit int, and gives ExitGame; 2000000000
    // fits and is accepted.
    QTest::newRow("too large") << R"({"orientation":0,"screenWidth":"99999999999","screenHeight":"1080"})"
                               << int(BoxWindow::ExitGame);
    QTest::newRow("extreme aspect") << R"({"orientation":0,"screenWidth":"2000000000","screenHeight":"1"})"
                                    << int(BoxWindow::EnterGame_Landscape);
    QTest::newRow("no sizes") << R"({"orientation":1})" << int(BoxWindow::ExitGame);
}

void TstBridge::orientationAfterConsent()
{
    QFETCH(QString, args);
    QFETCH(int, state);
    const QString text = request(QStringLiteral("vuvazozare://setOrientation"),
                                 QJsonDocument::fromJson(args.toUtf8()).object(), QStringLiteral("o1"));
    // The call is answered with "Succeed" whatever state it leads to.
    QCOMPARE(callAndWait(mainView(), text), reply(0, QStringLiteral("Succeed"), QStringLiteral("o1"), QString()));
    QCOMPARE(int(window()->boxState()), state);
}

void TstBridge::payment()
{
    const QString home = _server.url(QStringLiteral("/home"));
    const QString payUrl = _server.url(QStringLiteral("/pay?order=1"));
    QStackedWidget *stack = window()->stackedWidget();
    QCOMPARE(stack->count(), 1);
    const auto openPay = [](const QJsonObject &params, const QString &handleId) {
        return request(QStringLiteral("vuvazozare://webview/postMessage"),
                       {{"action", "openPay"},
                        {"params", QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact))}},
                       handleId);
    };
    const auto payResult = [](const QJsonObject &result, const QString &handleId) {
        return request(QStringLiteral("vuvazozare://webview/pay/result"), result, handleId);
    };

    // Two requests wait at once: one opens the payment tab, one names no
    // payment page and opens nothing. Neither is answered yet.
    call(mainView(), openPay({{"url", payUrl}, {"currentUrl", home}}, QStringLiteral("p1")));
    call(mainView(), openPay({{"currentUrl", home}}, QStringLiteral("p2")));
    QCOMPARE(repliesUntilMarker(mainView()), QStringList());
    // Only p1 opens a tab, so the stack holds the main view and one tab.
    QCOMPARE(stack->count(), 2);
    WebView *tab = tabView(1);
    QVERIFY(tab);
    QCOMPARE(tab->attachedUrl(), payUrl);
    QVERIFY(waitUntil([tab] { return tab->page()->title() == QLatin1String("ready"); }));

    // One result answers both, each under its own handle id; the payment
    // page's own call gets "Succeed" and its tab closes.
    QSignalSpy tabScripts(tab->bridgeHandler(), &QtBridgeHandler::runJavaScript);
    // The note holds "%" and "&" to check that the data is percent-encoded and decodes back
    // unchanged.
    const QJsonObject result{{"code", 0}, {"orderId", "o-1"}, {"note", "100% paid & done"}};
    call(tab, payResult(result, QStringLiteral("r1")));
    // The result closes the tab and the main view is shown again.
    QVERIFY(waitUntil([stack] { return stack->count() == 1; }));
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(tabScripts.count(), 1);
    QVERIFY(tabScripts.first().first().toString().contains(reply(0, "Succeed", "r1", QString())));
    const QStringList answers = repliesUntilMarker(mainView());
    // Both waiting requests are answered with the same data; a set is compared because their order
    // is not checked.
    QCOMPARE(answers.size(), 2);
    QSet<QString> handles;
    for (const QString &answer : answers) {
        QCOMPARE(parsed(answer).value("msg").toString(), QStringLiteral("Succeed"));
        QVERIFY(isPercentEncoded(parsed(answer).value("data").toString()));
        QCOMPARE(decodedData(answer), result);
        handles << parsed(answer).value("handleId").toString();
    }
    QCOMPARE(handles, (QSet<QString>{"p1", "p2"}));

    // Without "currentUrl" the answer goes to the payment page itself.
    const QString payUrl2 = _server.url(QStringLiteral("/pay?order=2"));
    // Without "currentUrl" the answer goes to the payment page itself.
    call(mainView(), openPay({{"url", payUrl2}}, QStringLiteral("p3")));
    QCOMPARE(repliesUntilMarker(mainView()), QStringList());
    QCOMPARE(stack->count(), 2);
    WebView *tab2 = tabView(1);
    QVERIFY(waitUntil([tab2] { return tab2->page()->title() == QLatin1String("ready"); }));
    QSignalSpy tab2Scripts(tab2->bridgeHandler(), &QtBridgeHandler::runJavaScript);
    call(tab2, payResult({{"code", 1}}, QStringLiteral("r2")));
    QVERIFY(waitUntil([stack] { return stack->count() == 1; }));
    // Two scripts on the tab: the answer to p3, then the reply to r2's own call.
    QCOMPARE(tab2Scripts.count(), 2);
    const QString toPayPage = tab2Scripts.at(0).first().toString();
    const QString p3 = QString::fromUtf8(R"("handleId":"p3")");
    QVERIFY2(toPayPage.contains(p3), qPrintable(toPayPage));
    QVERIFY(tab2Scripts.at(1).first().toString().contains(reply(0, "Succeed", "r2", QString())));
    QCOMPARE(repliesUntilMarker(mainView()), QStringList());

    // Answered requests are gone: a later result reaches nobody else.
    QCOMPARE(callAndWait(mainView(), payResult({{"code", 2}}, QStringLiteral("r3"))),
             reply(0, QStringLiteral("Succeed"), QStringLiteral("r3"), QString()));
}

void TstBridge::refusalQuitsTheApplication()
{
    // Quitting ends the application's event loop, so this case runs inside
    // one; a guard ends it with another code if the refusal does not.
    QTimer guard;
    guard.setSingleShot(true);
    // The guard exits with 3 after 30 seconds, so a refusal that does not quit fails the
    // comparison instead of hanging the run.
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    guard.start(30000);
    const QString refusal =
        request(QStringLiteral("vuvazozare://sendAgreement"), {{"agree", false}}, QStringLiteral("n1"));
    // Queued with a zero delay, so the refusal is sent only once exec() below is running.
    QTimer::singleShot(0, this, [this, refusal] {
        // No waiting for the result: the refusal must end the loop by itself.
        mainView()->page()->runJavaScript(QStringLiteral("window.bridge.handle(%1)").arg(jsLiteral(refusal)));
    });
    // exec() returns 0 only when the refusal quit the application.
    QCOMPARE(QCoreApplication::exec(), 0);
}

// Creates the application and runs the private slots in declaration order, each row of a
// data-driven case in turn.
QTEST_MAIN(TstBridge)
#include "tst_bridge.moc"
