// What a bridge call costs. The page calls a feature that answers at once
// with empty data, and, in the same channel, a bare echo object; the two
// alternate, each awaited before the next call. The native part of handle()
// is also timed on its own. Everything logs through the enciphered logger, as
// in the launcher.
//   bench_bridge [--quick] [batches of 10 round trips, default 100] [native calls, default 5000]
#include "benchstats.h"
#include "bridge/jsbridge.h"
#include "common/app-config.h"
#include "echoobject.h"
#include "localhttpserver.h"
#include "logger.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

const char kPage[] = R"html(<!DOCTYPE html><html><head><script>%1</script></head><body><script>
let answer = null;
window.onNativeMessage = function () { const done = answer; answer = null; done(); };
new QWebChannel(qt.webChannelTransport, function (channel) {
  window.bridge = channel.objects.bridge;
  window.echo = channel.objects.echo;
  document.title = 'ready';
});
// performance.now() is coarse (0.1 ms) in a page that is not cross-origin
// isolated: each sample is the mean of a batch of awaited calls.
const batch = 10;
async function timeBatch(once) {
  const start = performance.now();
  for (let k = 0; k < batch; ++k)
    await new Promise(once);
  return (performance.now() - start) / batch;
}
async function run(n) {
  const request = '{"method":"vuvazozare://bench/noop","args":{},"handleId":"b"}';
  const viaBridge = [], viaEcho = [];
  for (let i = 0; i < n; ++i) {
    viaBridge.push(await timeBatch(function (done) { answer = done; bridge.handle(request); }));
    viaEcho.push(await timeBatch(function (done) { echo.echo(request, function () { done(); }); }));
  }
  window.result = JSON.stringify({bridge: viaBridge, echo: viaEcho});
  document.title = 'done';
}
</script></body></html>)html";

// Waits in a local event loop until the page title equals title, and gives up after timeoutMs. The
// result is the final title check itself, so a timeout gives false.
bool waitForTitle(QWebEnginePage &page, const QString &title, int timeoutMs)
{
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // Any other title leaves the loop running.
    QObject::connect(&page, &QWebEnginePage::titleChanged, &loop, [&](const QString &t) {
        if (t == title)
            loop.quit();
    });
    // The title is checked after connecting, so a page that already shows it skips the wait, and a
    // later change cannot be missed.
    if (page.title() != title)
        loop.exec();
    return page.title() == title;
}

} // namespace

int main(int argc, char **argv)
{
    // Logs of the run go to a directory that goes with it.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    // Qt WebEngine reads this variable when it starts, so it is set before QApplication is
    // created.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const bool quick = bench::takeQuickFlag(argc, argv);
    QApplication app(argc, argv);
    // A count that does not parse becomes 0 from toInt and then 1 from std::max. Each round trip
    // here is one sample: a batch of 10 calls on each channel object.
    const int roundTrips = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : quick ? 3 : 100;
    const int nativeCalls = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : quick ? 200 : 5000;
    initLogger();

    // This is the feature the page's request names. Its handler does no work, so the round trip
    // measures the bridge path alone.
    registerBridgeFeature(QStringLiteral("vuvazozare://bench/noop"),
                          [](QString &, const QString &, const QJsonObject &, const QString &) { return false; });

    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channelScript.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "qwebchannel.js is not available\n";
        return 1;
    }
    // The page comes from the home page's origin, as the launcher's does: the
    // bridge answers no other document.
    LocalHttpServer server;
    if (!server.start()) {
        QTextStream(stderr) << "the page server cannot listen\n";
        return 1;
    }
    // arg() puts the whole channel script in place of %1 in the page.
    server.setAnswer("/bench", 200, QString::fromLatin1(kPage).arg(QString::fromUtf8(channelScript.readAll())).toUtf8(),
                     "text/html; charset=utf-8");
    const QString pageUrl = server.url(QStringLiteral("/bench"));
    qCommon::AppCoreData data = qCommon::AppConfig::instance()->appCoreData();
    data.homePage = pageUrl;
    qCommon::AppConfig::instance()->setAppCoreData(data);

    QWebEnginePage page;
    QObject owner;
    auto *handler = new QtBridgeHandler(&owner, &page);
    handler->attachUrl(pageUrl);
    EchoObject echo;
    // The echo object is registered on the bridge's own channel, so both kinds of call share one
    // transport and differ only in what answers them.
    handler->channel()->registerObject(QStringLiteral("echo"), &echo);
    // World 0 is the page's main world, where the page's scripts find qt.webChannelTransport.
    page.setWebChannel(handler->channel(), 0);
    page.load(QUrl(pageUrl));
    if (!waitForTitle(page, QStringLiteral("ready"), 60000)) {
        QTextStream(stderr) << "the bench page did not load\n";
        return 1;
    }

    // runJavaScript returns at once; the end of the async run is seen only when the title turns
    // 'done'.
    page.runJavaScript(QStringLiteral("run(%1)").arg(roundTrips));
    if (!waitForTitle(page, QStringLiteral("done"), 600000)) {
        QTextStream(stderr) << "the round trips did not finish\n";
        return 1;
    }
    QJsonObject result;
    QEventLoop loop;
    // If window.result does not parse, result stays empty. Both sample lists then come back empty,
    // and the size check below fails.
    page.runJavaScript(QStringLiteral("window.result"), 0, [&](const QVariant &value) {
        result = QJsonDocument::fromJson(value.toString().toUtf8()).object();
        loop.quit();
    });
    loop.exec();
    const auto samples = [&](const char *key) {
        std::vector<double> values;
        for (const QJsonValue &v : result.value(QLatin1String(key)).toArray())
            values.push_back(v.toDouble());
        return values;
    };

    // The GUI-thread part alone: parse, look up, run, build and send the reply.
    const QString request = QStringLiteral(R"({"method":"vuvazozare://bench/noop","args":{},"handleId":"b"})");
    std::vector<double> micros;
    micros.reserve(size_t(nativeCalls));
    // handle() is called directly, without the page or the channel, and after the page's run has
    // finished, so these samples do not overlap the round trips.
    for (int i = 0; i < nativeCalls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        handler->handle(request);
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }

    const std::vector<double> viaBridge = samples("bridge");
    const std::vector<double> viaEcho = samples("echo");
    // The page pushes one sample per iteration of run(n), so each list must hold exactly
    // roundTrips values.
    if (viaBridge.size() != size_t(roundTrips) || viaEcho.size() != size_t(roundTrips)) {
        QTextStream(stderr) << "the page returned no round trip times\n";
        return 1;
    }
    bench::printComparison(QStringLiteral("bridge round trip (mean of 10 per sample)"), QStringLiteral("ms"), viaBridge,
                           viaEcho, QStringLiteral("<= 1.25"));
    bench::printFigure(QStringLiteral("handle() on the GUI thread"), QStringLiteral("us"), micros,
                       QStringLiteral("<= 10"));
    return 0;
}
