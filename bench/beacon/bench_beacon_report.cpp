// Telemetry costs, two figures:
// - what report2() costs the thread that calls it (the launcher's GUI thread):
//   records go to a sender that drops them, so only the caller's share and the
//   worker's competition for the CPU count;
// - records per second that reach the local service (devservice beside this
//   program) through the library's own transport, against the same forms posted
//   one after the other with a plain QNetworkAccessManager. Both are counted
//   where they arrive: the service's log line of each accepted report.
//
//   bench_beacon_report [--quick] [calls] [records]
#include "benchstats.h"
#include "serviceconfig.h"

#include <libbeacon.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

void dropRequest(const QString &, const QString &, const QString &) {}

// The launcher's handler drops debug output and writes the rest to its log
// file; here nothing is written, so the figures show the library's own cost.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// The local service and its count of accepted report forms.
class Service
{
public:
    bool start(const QString &stateDir)
    {
        _process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/devservice"));
        _process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state"), stateDir});
        _process.start();
        if (!_process.waitForStarted(5000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)/"));
        QString output;
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && _process.state() == QProcess::Running) {
            _process.waitForReadyRead(200);
            output += QString::fromUtf8(_process.readAllStandardOutput());
            const auto match = listening.match(output);
            if (match.hasMatch()) {
                _url = match.captured(1);
                QObject::connect(&_process, &QProcess::readyReadStandardError, [this] { readLog(); });
                return true;
            }
        }
        return false;
    }
    ~Service()
    {
        _process.kill();
        _process.waitForFinished(5000);
    }
    QString url() const { return _url; }
    int accepted() const { return _accepted; }
    int rejected() const { return _rejected; }

    // Runs the event loop until `target` forms in all were accepted (false on
    // a rejected form or after `timeoutMs`).
    bool waitAccepted(int target, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (_accepted < target && _rejected == 0 && !deadline.hasExpired()) {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
            readLog();
        }
        return _accepted >= target && _rejected == 0;
    }

private:
    void readLog()
    {
        _pending += _process.readAllStandardError();
        qsizetype end;
        while ((end = _pending.indexOf('\n')) >= 0) {
            const QByteArray line = _pending.left(end);
            _pending.remove(0, end + 1);
            if (!line.contains("POST /v1/log/sendtlog "))
                continue;
            if (line.contains(" -> 200 "))
                ++_accepted;
            else {
                ++_rejected;
                std::fprintf(stderr, "rejected: %s\n", line.constData());
            }
        }
    }

    QProcess _process;
    QString _url;
    QByteArray _pending;
    int _accepted = 0;
    int _rejected = 0;
};

// The report form the transport sends, built the same way.
QByteArray formBody(const QString &tlog, const ServiceConfig &config)
{
    const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray sign =
        QMessageAuthenticationCode::hash(config.clientKey.toUtf8() + timestamp, QByteArray(), QCryptographicHash::Md5)
            .toHex();
    return "app=rivad&clientid=" + config.clientId.toUtf8().toPercentEncoding() +
           "&format=json&lang=zh-cn&sign=" + sign + "&timestamp=" + timestamp +
           "&tlog=" + tlog.toUtf8().toPercentEncoding();
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench::takeQuickFlag(argc, argv);
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);
    const int calls = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : (quick ? 500 : 20000);
    const int records = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : (quick ? 50 : 1000);
    const int rounds = quick ? 1 : 5;

    ServiceConfig config;
    QString error;
    if (!config.load(&error)) {
        std::fprintf(stderr, "deployment: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir state;
    Service service;
    if (!state.isValid() || !service.start(state.path())) {
        std::fprintf(stderr, "devservice did not start\n");
        return 1;
    }
    libbeacon::ins()->resetInfo({service.url(), config.clientId, config.clientKey, QStringLiteral("zh-cn")});
    const QJsonObject params{{QStringLiteral("step"), QStringLiteral("download")}, {QStringLiteral("percent"), 42}};

    // Records per second delivered, alternating ours and the baseline.
    const QString tlog =
        QString::fromUtf8(QJsonDocument(libbeacon::ins()->packInfo(true)).toJson(QJsonDocument::Compact));
    QNetworkAccessManager manager;
    std::vector<double> oursRate;
    std::vector<double> baselineRate;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < records; ++i)
            libbeacon::ins()->report2(QStringLiteral("launcherUpdate"), QStringLiteral("ok"), params, QString());
        if (!service.waitAccepted(service.accepted() + records, 120000)) {
            std::fprintf(stderr, "library: %d accepted, %d rejected\n", service.accepted(), service.rejected());
            return 1;
        }
        oursRate.push_back(records * 1000.0 / std::max<qint64>(1, clock.elapsed()));

        const int target = service.accepted() + records;
        clock.restart();
        for (int i = 0; i < records; ++i) {
            QNetworkRequest request{QUrl(service.url() + QStringLiteral("/v1/log/sendtlog"))};
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/x-www-form-urlencoded"));
            QNetworkReply *reply = manager.post(request, formBody(tlog, config));
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            reply->deleteLater();
        }
        if (!service.waitAccepted(target, 120000)) {
            std::fprintf(stderr, "baseline: %d accepted, %d rejected\n", service.accepted(), service.rejected());
            return 1;
        }
        baselineRate.push_back(records * 1000.0 / std::max<qint64>(1, clock.elapsed()));
    }
    bench::printComparison(QStringLiteral("records delivered to the local service, %1 per run").arg(records),
                           QStringLiteral("records/s"), oursRate, baselineRate,
                           QStringLiteral(">= 1000 records/s; baseline: sequential posts"));

    // The calling thread's share; the worker keeps completing and dropping
    // records meanwhile, as it would in the launcher.
    libbeacon::_curlfunc = dropRequest;
    std::vector<double> micros;
    micros.reserve(size_t(calls));
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        libbeacon::ins()->report2(QStringLiteral("launcherUpdate"), QStringLiteral("ok"), params, QString());
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    bench::printFigure(QStringLiteral("report2 on the calling thread"), QStringLiteral("us"), micros,
                       QStringLiteral("< 5 us"));

    // The page's device-information request completes a record on the GUI
    // thread: the probes answer from their caches by now.
    std::vector<double> packMillis;
    for (int i = 0; i < (quick ? 20 : 200); ++i) {
        const auto start = std::chrono::steady_clock::now();
        libbeacon::ins()->packInfo(true);
        packMillis.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    bench::printFigure(QStringLiteral("packInfo(true)"), QStringLiteral("ms"), packMillis, QString());
    libbeacon::ins()->stop();
    return 0;
}
