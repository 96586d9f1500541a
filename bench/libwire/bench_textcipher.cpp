// How long the text cipher takes for one log record (the logger enciphers
// every line) and for a configuration document, through the library's
// exported calls, the way the launcher calls them.
#include "benchstats.h"
#include "libwire.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

const QString Key = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Microseconds per call, one sample per batch of `batch` calls.
template <typename Call> std::vector<double> sample(int samples, int batch, Call call)
{
    std::vector<double> out;
    for (int s = 0; s < samples; ++s) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i)
            call();
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / batch);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench::takeQuickFlag(argc, argv);
    QCoreApplication app(argc, argv);
    const int samples = quick ? 5 : 51;
    const int batch = quick ? 50 : 2000;

    const struct
    {
        const char *name;
        QString text;
    } texts[] = {
        {"log record 120 B",
         QStringLiteral("[I][2026-01-01 10:00:00.000][4242][browser.cpp   37] ") + QString(66, QLatin1Char('x'))},
        {"configuration 8 KiB", QString(8192, QLatin1Char('c'))},
    };
    for (const auto &t : texts) {
        QString sealed;
        const auto encipher =
            sample(samples, batch, [&] { sealed = libwire::inputDataOptimization(Key, t.text, 3, true); });
        QString plain;
        const auto decipher =
            sample(samples, batch, [&] { plain = libwire::outputDataOptimization(Key, sealed, 3, true); });
        if (sealed.isEmpty() || plain != t.text) {
            std::fprintf(stderr, "bench_textcipher: the cipher does not round-trip %s\n", t.name);
            return 1;
        }
        bench::printFigure(QStringLiteral("inputDataOptimization, %1").arg(QLatin1String(t.name)), QStringLiteral("us"),
                           encipher, QString());
        bench::printFigure(QStringLiteral("outputDataOptimization, %1").arg(QLatin1String(t.name)),
                           QStringLiteral("us"), decipher, QString());
    }
    return 0;
}
