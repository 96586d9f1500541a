// The launcher's log sink set up as the launcher sets it up (pattern, level,
// flush after every record) against spdlog's basic_file_sink_mt with the same
// pattern and flush policy. Each round writes the same records to a fresh
// file; the clock stops once every record is in the file. Rounds alternate
// between the two so that load from other programs hits both alike.
#include "benchstats.h"
#include "encrypt_file_sink.h"
#include "logger.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

const char *const Pattern = "[%L][%Y-%m-%d %H:%M:%S.%e][%t]%v";
const QString Key = QStringLiteral("5f0e3c2a9b8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f");

struct Round
{
    double recordsPerSecond = 0;
    std::vector<double> callMicros;
};

std::shared_ptr<spdlog::logger> configured(std::shared_ptr<spdlog::sinks::sink> sink)
{
    auto logger = std::make_shared<spdlog::logger>(std::string(), std::move(sink));
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::debug);
    logger->set_pattern(Pattern, spdlog::pattern_time_type::local);
    return logger;
}

// Logs `count` records shaped like the launcher's Qt records through `log`,
// timing each call, then waits until they are all in the file.
template <typename Log, typename Drain> Round run(int count, Log log, Drain drain)
{
    Round round;
    round.callMicros.reserve(size_t(count));
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto before = Clock::now();
        log(i);
        round.callMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    drain();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    round.recordsPerSecond = count / seconds;
    return round;
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench::takeQuickFlag(argc, argv);
    QCoreApplication app(argc, argv);
    const int rounds = quick ? 3 : 9;
    const int count = quick ? 2000 : 50000;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_logsink: no temporary directory\n");
        return 1;
    }

    std::vector<double> oursRate, baseRate, qtRate, oursCall, baseCall, qtCall;
    for (int r = 0; r < rounds; ++r) {
        const std::string oursPath = dir.filePath(QStringLiteral("ours-%1.log").arg(r)).toStdString();
        const std::string basePath = dir.filePath(QStringLiteral("base-%1.log").arg(r)).toStdString();
        const std::string qtPath = dir.filePath(QStringLiteral("qt-%1.log").arg(r)).toStdString();
        try {
            // Baseline: spdlog's plain file sink.
            {
                auto logger = configured(std::make_shared<spdlog::sinks::basic_file_sink_mt>(basePath, true));
                Round round = run(
                    count,
                    [&](int i) { logger->info("{}", "[browser.cpp   37] page load progress " + std::to_string(i)); },
                    [] {});
                baseRate.push_back(round.recordsPerSecond);
                baseCall.insert(baseCall.end(), round.callMicros.begin(), round.callMicros.end());
            }
            // Ours: the enciphering sink, the same records.
            {
                auto sink = std::make_shared<spdlog::sinks::encrypt_file_sink_mt>(Key, oursPath, true);
                auto logger = configured(sink);
                Round round = run(
                    count,
                    [&](int i) { logger->info("{}", "[browser.cpp   37] page load progress " + std::to_string(i)); },
                    [&] { sink->drain(); });
                oursRate.push_back(round.recordsPerSecond);
                oursCall.insert(oursCall.end(), round.callMicros.begin(), round.callMicros.end());
            }
            // Ours from Qt's side: qInfo() through the launcher's message
            // handler into the default logger, as the launcher's code logs.
            {
                auto sink = std::make_shared<spdlog::sinks::encrypt_file_sink_mt>(Key, qtPath, true);
                auto logger = configured(sink);
                spdlog::set_default_logger(logger);
                qInstallMessageHandler(qtMessageHandler);
                Round round = run(
                    count,
                    [](int i) { QMessageLogger("browser.cpp", 37, nullptr).info() << "page load progress" << i; },
                    [&] { sink->drain(); });
                qInstallMessageHandler(nullptr);
                qtRate.push_back(round.recordsPerSecond);
                qtCall.insert(qtCall.end(), round.callMicros.begin(), round.callMicros.end());
            }
        } catch (const spdlog::spdlog_ex &e) {
            std::fprintf(stderr, "bench_logsink: %s\n", e.what());
            return 1;
        }
    }

    QTextStream(stdout) << "log sink, " << rounds << " rounds of " << count << " records, flush after every record\n";
    bench::printComparison(QStringLiteral("records per second, enciphering sink vs basic_file_sink_mt"),
                           QStringLiteral("rec/s"), oursRate, baseRate, QStringLiteral(">= 0.70"));
    bench::printComparison(QStringLiteral("cost per record on the logging thread, enciphering sink vs "
                                          "basic_file_sink_mt"),
                           QStringLiteral("us"), oursCall, baseCall, QString());
    bench::printFigure(QStringLiteral("records per second, qInfo() through the launcher's handler"),
                       QStringLiteral("rec/s"), qtRate, QString());
    bench::printFigure(QStringLiteral("cost per record on the logging thread, qInfo() through the launcher's handler"),
                       QStringLiteral("us"), qtCall, QString());
    return 0;
}
