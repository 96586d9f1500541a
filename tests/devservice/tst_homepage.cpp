// The demo home page and payment page in real Qt WebEngine, served by the real
// devservice, driving a recording stand-in for the launcher's bridge.
#include "recordingbridge.h"
#include "servicefixture.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QtTest>

namespace {

// Percent-encoded JSON as the launcher puts it into a reply's "data".
QString encodedJson(const QJsonObject &object)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(QJsonDocument(object).toJson())));
}

// Reads args.params as a string that holds JSON and parses it. A missing or unparsable params
// gives an empty object, so the comparisons that follow fail instead of crashing.
QJsonObject parseParams(const QJsonObject &request)
{
    return QJsonDocument::fromJson(request.value("args")["params"].toString().toUtf8()).object();
}

// One page with its own channel and bridge.
struct BridgedPage
{
    // The channel is attached before any load, so the page's script finds the object under the
    // name "bridge". Every script the bridge emits through runJavaScript is run in this same page.
    explicit BridgedPage(QWebEngineProfile *profile)
        : page(profile)
    {
        channel.registerObject(QStringLiteral("bridge"), &bridge);
        page.setWebChannel(&channel);
        QObject::connect(&bridge, &RecordingBridge::runJavaScript, &page,
                         [this](const QString &script) { page.runJavaScript(script); });
    }

    // The spy exists before load() starts, so a fast loadFinished is not missed. The method
    // returns true only if the signal arrived within 30 s and its ok argument was true.
    bool load(const QString &url)
    {
        QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
        page.load(QUrl(url));
        return loaded.wait(30000) && loaded.first().first().toBool();
    }

    // Spins the event loop in 10 ms steps until the asynchronous callback fires or 10 s pass. If
    // time runs out, the returned QVariant is invalid, and it reads as false or an empty string in
    // the callers' checks.
    QVariant eval(const QString &script)
    {
        QVariant result;
        bool done = false;
        page.runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        QDeadlineTimer deadline(10000);
        while (!done && !deadline.hasExpired())
            QTest::qWait(10);
        return result;
    }

    // The id is placed inside single quotes without escaping, so ids must not contain one.
    QString text(const QString &id)
    {
        return eval(QStringLiteral("document.getElementById('%1').textContent").arg(id)).toString();
    }
    // The selector sits inside double quotes, which is why callers quote attribute values with
    // single quotes, e.g. [data-orientation='1']. The result is ignored, and eval is used only to
    // wait until the click has run.
    void click(const QString &selector)
    {
        eval(QStringLiteral("document.querySelector(\"%1\").click()").arg(selector));
    }

    // Declared in this order, the bridge and channel are built before the page and destroyed after
    // it, so the page never refers to a channel or bridge that is already gone.
    RecordingBridge bridge;
    QWebChannel channel;
    QWebEnginePage page;
};

} // namespace

class HomePageTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void homePageUsesEveryFeature();
    void disagreeSendsRefusal();
    void unsupportedFeatureIsShown();
    void paymentPageReportsResult();

private:
    // One service process, started once, serves every test function.
    ServiceFixture _service;
    QWebEngineProfile *_profile = nullptr;
};

void HomePageTest::initTestCase()
{
    QVERIFY2(_service.start(), qPrintable(_service.output()));
}

void HomePageTest::init()
{
    // A fresh off-the-record profile: no consent remembered from another test.
    _profile = new QWebEngineProfile(this);
}

// Each test's BridgedPage is a local that is destroyed when the function returns, so no page
// outlives the profile deleted here.
void HomePageTest::cleanup()
{
    delete _profile;
    _profile = nullptr;
}

void HomePageTest::homePageUsesEveryFeature()
{
    BridgedPage home(_profile);
    home.bridge.setDeferred({"vuvazozare://sendAgreement", "vuvazozare://webview/postMessage#openPay"});
    home.bridge.setData("vuvazozare://getDeviceInfo",
                        encodedJson({{"os", QJsonObject{{"name", "Linux"}}}, {"cpu", QStringLiteral("x86 “fast”")}}));
    const QString base = _service.baseUrl();
    QVERIFY(home.load(base + "/"));

    // At start: the allowlist of in-launcher pages, then the agreement prompt.
    QTRY_VERIFY_WITH_TIMEOUT(!home.bridge.last("vuvazozare://webview/postMessage").isEmpty(), 10000);
    // last() returns the newest recorded request for a URL, or an empty object if there is none,
    // which is what the wait above polls on.
    const QJsonObject allow = home.bridge.last("vuvazozare://webview/postMessage");
    QCOMPARE(allow.value("args")["action"].toString(), QStringLiteral("embeddedWebviewAllowlist"));
    QCOMPARE(parseParams(allow).value("urls").toArray(), QJsonArray{base + "/inner/"});
    QTRY_COMPARE(home.eval("document.getElementById('agreement').hidden").toBool(), false);

    // Agree: the identifier arrives later and is shown.
    home.click("#agree");
    QTRY_VERIFY(!home.bridge.last("vuvazozare://sendAgreement").isEmpty());
    const QJsonObject agreement = home.bridge.last("vuvazozare://sendAgreement");
    QCOMPARE(agreement.value("args").toObject(), (QJsonObject{{"agree", true}}));
    // The handleId copied from the request pairs this answer with the page's pending call.
    home.bridge.reply(agreement.value("handleId").toString(), true, encodedJson({{"doid", "ABCDE0123"}}));
    QTRY_VERIFY(home.text("status").contains("ABCDE0123"));

    // Device information, decoded into the table.
    home.click("#deviceInfo");
    QTRY_VERIFY(home.text("deviceTable").contains("os.name"));
    QVERIFY(home.text("deviceTable").contains(QStringLiteral("x86 “fast”")));

    // Orientation: sizes go as strings of digits.
    const struct
    {
        int orientation;
        const char *width;
        const char *height;
    } shapes[] = {{1, "1080", "1920"}, {2, "1920", "1080"}, {0, "0", "0"}};
    for (const auto &shape : shapes) {
        // Waiting for exactly one more request shows that each click sends a single message. It
        // also makes last() refer to this click's message, e.g. orientation 2 must carry "1920"
        // and "1080" as strings.
        const int before = home.bridge.requests().size();
        home.click(QStringLiteral("[data-orientation='%1']").arg(shape.orientation));
        QTRY_COMPARE(home.bridge.requests().size(), before + 1);
        QCOMPARE(home.bridge.last("vuvazozare://setOrientation").value("args").toObject(),
                 (QJsonObject{{"orientation", shape.orientation},
                              {"screenWidth", shape.width},
                              {"screenHeight", shape.height}}));
    }

    // Purchase: the payment URL and the page's own first URL; the result comes back late.
    home.click("#buy");
    // A retrying compare is needed because the earlier allowlist message shares this URL. Only the
    // newest message with action openPay ends the wait.
    QTRY_COMPARE(home.bridge.last("vuvazozare://webview/postMessage").value("args")["action"].toString(),
                 QStringLiteral("openPay"));
    const QJsonObject pay = home.bridge.last("vuvazozare://webview/postMessage");
    const QJsonObject payParams = parseParams(pay);
    // Only the prefix is checked, because the order value is chosen by the page.
    QVERIFY(payParams.value("url").toString().startsWith(base + "/pay?order="));
    QCOMPARE(payParams.value("currentUrl").toString(), base + "/");
    home.bridge.reply(pay.value("handleId").toString(), true, encodedJson({{"result", "success"}, {"orderId", "VZ1"}}));
    QTRY_VERIFY(home.text("payResult").startsWith("Paid."));

    // Native events and messages are listed.
    home.bridge.event("onKeyLongPress", {{"key", "Escape"}});
    // The event name must be followed directly by its arguments as compact JSON.
    QTRY_VERIFY(home.text("traffic").contains(R"(onKeyLongPress{"key":"Escape"})"));
    QVERIFY(home.text("traffic").contains("onNativeMessage"));

    // Links: one inside the allowlisted prefix, one outside it, both in new windows.
    QCOMPARE(home.eval("document.querySelector(\"a[href='/inner/news.html']\").target").toString(),
             QStringLiteral("_blank"));
    // Both links must open in a new window, whether or not their path falls under the allowlisted
    // /inner/ prefix.
    QCOMPARE(home.eval("document.querySelector(\"a[href='/outside.html']\").target").toString(),
             QStringLiteral("_blank"));
}

void HomePageTest::disagreeSendsRefusal()
{
    BridgedPage home(_profile);
    QVERIFY(home.load(_service.baseUrl() + "/"));
    QTRY_COMPARE(home.eval("document.getElementById('agreement').hidden").toBool(), false);
    home.click("#disagree");
    QTRY_VERIFY(!home.bridge.last("vuvazozare://sendAgreement").isEmpty());
    QCOMPARE(home.bridge.last("vuvazozare://sendAgreement").value("args").toObject(), (QJsonObject{{"agree", false}}));
}

void HomePageTest::unsupportedFeatureIsShown()
{
    BridgedPage home(_profile);
    // The page must report the refusal in its status element rather than fill the table.
    home.bridge.setUnsupported({"vuvazozare://getDeviceInfo"});
    QVERIFY(home.load(_service.baseUrl() + "/"));
    home.click("#deviceInfo");
    QTRY_VERIFY(home.text("status").contains("Unsupported feature"));
}

void HomePageTest::paymentPageReportsResult()
{
    // A fresh page per outcome keeps the first run's request out of the second run's last()
    // lookups.
    for (const bool success : {true, false}) {
        BridgedPage payPage(_profile);
        // The order parameter "A%201" must be shown decoded as "A 1", and it is sent back as
        // orderId in that form.
        QVERIFY(payPage.load(_service.baseUrl() + "/pay?order=A%201&item=Gems&amount=6.00"));
        QCOMPARE(payPage.text("order"), QStringLiteral("A 1"));
        payPage.click(success ? "#pay" : "#fail");
        QTRY_VERIFY(!payPage.bridge.last("vuvazozare://webview/pay/result").isEmpty());
        const QJsonObject args = payPage.bridge.last("vuvazozare://webview/pay/result").value("args").toObject();
        QCOMPARE(args.value("result").toString(), success ? QStringLiteral("success") : QStringLiteral("fail"));
        QCOMPARE(args.value("orderId").toString(), QStringLiteral("A 1"));
        QTRY_VERIFY(payPage.text("state").contains(success ? "Paid" : "failed"));
    }
}

int main(int argc, char *argv[])
{
    // Qt WebEngine needs this attribute set before the application object exists, which is why
    // main is written out by hand instead of using a test macro.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    HomePageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_homepage.moc"
