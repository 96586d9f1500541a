// wirecrypt read-log (the real program, as the README documents it) on a log
// written by the launcher's sink, against readlog_baseline, which deciphers
// the same file with the key known in advance. Both run as child processes
// with their output thrown away, alternating.
#include "benchstats.h"
#include "common.h"
#include "encrypt_file_sink.h"
#include "logkey.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <spdlog/spdlog.h>

#include <cstdio>

namespace {

// Prints under the program's name and returns 1, so main can return its result directly.
int fail(const QString &message)
{
    std::fprintf(stderr, "bench_readlog: %s\n", qPrintable(message));
    return 1;
}

// One of the keys a launcher of the development deployment could have used.
QString deploymentKey()
{
    // VZ_DEPLOY_CONFIG_PATH is a compile-time path to the deployment configuration. If the file
    // cannot be read, the key is empty.
    QFile file(QStringLiteral(VZ_DEPLOY_CONFIG_PATH));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The hosts are the third element of the appConfig arrays. A missing field or element becomes
    // an empty string, which is passed on to allCandidateKeys as it is.
    const QJsonObject config = QJsonDocument::fromJson(file.readAll()).object().value("appConfig").toObject();
    const QStringList keys = logkey::allCandidateKeys(
        QString::fromLatin1(qCommon::kLauncherVersion), config.value("bffHost").toArray().at(2).toString(),
        config.value("riskHost").toArray().at(2).toString(), config.value("packageName").toString());
    // One candidate is picked at random for each run. An empty list gives an empty key, which main
    // reports as an unreadable configuration.
    return keys.isEmpty() ? QString() : keys.at(int(QRandomGenerator::global()->bounded(keys.size())));
}

// A log as the launcher writes it: four header records, then Qt records.
bool writeLog(const QString &path, const QString &key, int lines)
{
    try {
        auto sink = std::make_shared<spdlog::sinks::encrypt_file_sink_mt>(key, path.toStdString(), true);
        spdlog::logger logger(std::string(), sink);
        // The four header records are written with the bare message pattern before the record
        // pattern is set.
        logger.set_pattern("%v", spdlog::pattern_time_type::local);
        logger.info("Log file created at: 2026-12-13 00:00:00");
        logger.info("Running exe path: /opt/vireozkit");
        logger.info("Log file path: /home/user/.local/share/VireoZkit/logs");
        logger.info("Log line format: [DIEC][yyyy-mm-dd hh:mm:ss.zzz][threadid][file:line] msg");
        logger.set_pattern("[%L][%Y-%m-%d %H:%M:%S.%e][%t]%v", spdlog::pattern_time_type::local);
        // lines counts the headers too: 100000 lines give 4 headers and 99996 records.
        for (int i = 4; i < lines; ++i)
            logger.info("[browser.cpp   37] page load progress {} of the home page", i);
        // drain() waits until every record is in the file, so the log is complete before any
        // timing starts.
        sink->drain();
        return true;
    } catch (const spdlog::spdlog_ex &e) {
        std::fprintf(stderr, "bench_readlog: %s\n", e.what());
        return false;
    }
}

// Milliseconds the program takes, or a negative value when it fails.
double timeRun(const QString &program, const QStringList &args)
{
    QProcess process;
    // Only standard output is discarded; standard error stays readable for the failure message.
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    // A run that takes over ten minutes, crashes or exits nonzero counts as failed.
    // readlog_baseline exits 1 when any line fails to decipher, so a damaged log fails the bench.
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "bench_readlog: %s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        return -1;
    }
    // Converts nanoseconds to milliseconds; the time includes starting the process.
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench::takeQuickFlag(argc, argv);
    QCoreApplication app(argc, argv);
    const int lines = quick ? 5000 : 100000;
    const int rounds = quick ? 1 : 9;
    const QString binDir = QCoreApplication::applicationDirPath();

    QTemporaryDir dir;
    if (!dir.isValid())
        return fail(QStringLiteral("no temporary directory"));
    const QString key = deploymentKey();
    if (key.isEmpty())
        return fail(QStringLiteral("cannot read %1").arg(QStringLiteral(VZ_DEPLOY_CONFIG_PATH)));
    const QString log = dir.filePath(QStringLiteral("launcher.log"));
    if (!writeLog(log, key, lines))
        return 1;

    // wirecrypt is given the configuration path rather than the key, while the baseline is handed
    // the key directly.
    const QStringList readArgs{QStringLiteral("read-log"), QStringLiteral("--config"),
                               QStringLiteral(VZ_DEPLOY_CONFIG_PATH), log};
    std::vector<double> ours, baseline;
    for (int r = 0; r < rounds; ++r) {
        // The two programs alternate within each round, with wirecrypt first.
        const double a = timeRun(binDir + QStringLiteral("/wirecrypt"), readArgs);
        const double b = timeRun(binDir + QStringLiteral("/readlog_baseline"), {key, log});
        if (a < 0 || b < 0)
            return 1;
        ours.push_back(a);
        baseline.push_back(b);
    }
    // The size is in whole KiB, rounded down by integer division.
    QTextStream(stdout) << "read-log on a " << lines << "-line log (" << QFileInfo(log).size() / 1024 << " KiB), "
                        << rounds << " alternating runs\n";
    bench::printComparison(QStringLiteral("wirecrypt read-log vs deciphering with the known key"), QStringLiteral("ms"),
                           ours, baseline, QStringLiteral("<= 2.00"));
    return 0;
}
