// What a bridge call costs. The page calls a feature that answers at once
// with empty data, and, in the same channel, a bare echo object; both are
// awaited one call at a time. The native part of handle() is also timed on
// its own. Everything logs through the enciphered logger, as in the launcher.
//   bench_bridge [round trips, default 500] [native calls, default 5000]
#include "bridge/jsbridge.h"
#include "echoobject.h"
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
async function timeCalls(n, once) {
  const ms = [];
  for (let i = 0; i < n; ++i) {
    const start = performance.now();
    await new Promise(once);
    ms.push(performance.now() - start);
  }
  return ms;
}
async function run(n) {
  const request = '{"method":"vuvazozare://bench/noop","args":{},"handleId":"b"}';
  const viaBridge = await timeCalls(n, function (done) { answer = done; bridge.handle(request); });
  const viaEcho = await timeCalls(n, function (done) { echo.echo(request, function () { done(); }); });
  window.result = JSON.stringify({bridge: viaBridge, echo: viaEcho});
  document.title = 'done';
}
</script></body></html>)html";

QString summary(std::vector<double> values, const char *unit)
{
    if (values.empty())
        return QStringLiteral("no samples");
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (const double v : values)
        sum += v;
    return QStringLiteral("mean %1 %5, median %2 %5, p99 %3 %5, max %4 %5")
        .arg(sum / double(values.size()), 0, 'f', 3)
        .arg(values[values.size() / 2], 0, 'f', 3)
        .arg(values[values.size() * 99 / 100], 0, 'f', 3)
        .arg(values.back(), 0, 'f', 3)
        .arg(QLatin1String(unit));
}

bool waitForTitle(QWebEnginePage &page, const QString &title, int timeoutMs)
{
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(&page, &QWebEnginePage::titleChanged, &loop, [&](const QString &t) {
        if (t == title)
            loop.quit();
    });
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
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    const int roundTrips = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 500;
    const int nativeCalls = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 5000;
    initLogger();

    registerBridgeFeature(QStringLiteral("vuvazozare://bench/noop"),
                          [](QString &, const QString &, const QJsonObject &, const QString &) { return false; });

    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channelScript.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "qwebchannel.js is not available\n";
        return 1;
    }
    QWebEnginePage page;
    QObject owner;
    auto *handler = new QtBridgeHandler(&owner, &page);
    handler->attachUrl(QStringLiteral("qrc:///bench"));
    EchoObject echo;
    handler->channel()->registerObject(QStringLiteral("echo"), &echo);
    page.setWebChannel(handler->channel(), 0);
    page.setHtml(QString::fromLatin1(kPage).arg(QString::fromUtf8(channelScript.readAll())), QUrl("qrc:///bench"));
    if (!waitForTitle(page, QStringLiteral("ready"), 60000)) {
        QTextStream(stderr) << "the bench page did not load\n";
        return 1;
    }

    page.runJavaScript(QStringLiteral("run(%1)").arg(roundTrips));
    if (!waitForTitle(page, QStringLiteral("done"), 600000)) {
        QTextStream(stderr) << "the round trips did not finish\n";
        return 1;
    }
    QJsonObject result;
    QEventLoop loop;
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
    for (int i = 0; i < nativeCalls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        handler->handle(request);
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }

    QTextStream out(stdout);
    out << "bridge round trip, " << roundTrips << " calls: " << summary(samples("bridge"), "ms") << "\n";
    out << "echo round trip,   " << roundTrips << " calls: " << summary(samples("echo"), "ms") << "\n";
    out << "handle() on the GUI thread, " << nativeCalls << " calls: " << summary(micros, "us") << "\n";
    return 0;
}
