// Measures what report2() costs the thread that calls it: stamping the record
// and queuing it. The worker's probes and sends are not part of it; records go
// to a sender that drops them, so nothing leaves the machine.
#include <libbeacon.h>

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {
void dropRequest(const QString &, const QString &, const QString &) {}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    libbeacon::_curlfunc = dropRequest;
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20000;

    const QJsonObject params{{QStringLiteral("step"), QStringLiteral("download")}, {QStringLiteral("percent"), 42}};
    std::vector<double> micros;
    micros.reserve(size_t(rounds));
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        libbeacon::ins()->report2(QStringLiteral("launcherUpdate"), QStringLiteral("ok"), params, QString());
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }

    // The page's device-information request completes a record on the GUI
    // thread: the first call may wait for the console tools, later ones read
    // their cached answers.
    auto timePackInfo = [] {
        const auto start = std::chrono::steady_clock::now();
        libbeacon::ins()->packInfo(true);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    const double firstPackInfo = timePackInfo();
    std::vector<double> packMillis;
    for (int i = 0; i < 200; ++i)
        packMillis.push_back(timePackInfo());
    std::sort(packMillis.begin(), packMillis.end());
    libbeacon::ins()->stop();

    std::sort(micros.begin(), micros.end());
    double sum = 0;
    for (const double m : micros)
        sum += m;
    QTextStream(stdout) << "report2 on the calling thread, " << rounds << " calls: mean " << sum / rounds
                        << " us, median " << micros[micros.size() / 2] << " us, p99 "
                        << micros[micros.size() * 99 / 100] << " us, max " << micros.back() << " us\n";
    QTextStream(stdout) << "packInfo(true): first " << firstPackInfo << " ms, then median "
                        << packMillis[packMillis.size() / 2] << " ms, max " << packMillis.back() << " ms\n";
    return 0;
}
