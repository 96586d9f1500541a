#include "logger.h"

#include "common/app-config.h"
#include "common/common.h"
#include "encrypt_file_sink.h"
#include "logkey.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>

QString logDirPath()
{
    const QString path = dataDirPath() + QStringLiteral("/logs");
    QDir().mkpath(path);
    return QFileInfo(path).absoluteFilePath();
}

QString logFilePath()
{
    static const QString name = [] {
        const QDateTime now = QDateTime::currentDateTime();
        return QStringLiteral("log-%1-%2-%3")
            .arg(now.date().toString(Qt::ISODate).remove('-'), now.time().toString(Qt::ISODate).remove(':'),
                 QString::number(QCoreApplication::applicationPid()));
    }();
    return logDirPath() + '/' + name + QStringLiteral(".log");
}

QString logKey()
{
    static const QString key = [] {
        const qCommon::AppCoreData data = qCommon::AppConfig::instance()->appCoreData();
        const QString version = QString::fromLatin1(qCommon::kLauncherVersion);
        // Without a loaded configuration the missing pieces stay empty.
        QStringList parts = logkey::pieces(version, data.bffHosts.value(2), data.riskHosts.value(2), data.packageName);
        std::random_device device;
        std::mt19937 generator(device());
        std::shuffle(parts.begin(), parts.end(), generator);
        return logkey::keyFromOrderedPieces(parts, version);
    }();
    return key;
}

namespace {

// The sink of this run's log, kept alive to the end of static destruction:
// whatever is queued then is written when the sink goes.
std::shared_ptr<spdlog::sinks::encrypt_file_sink_mt> &logSink()
{
    static std::shared_ptr<spdlog::sinks::encrypt_file_sink_mt> sink;
    return sink;
}

// The same sink for the fatal-signal paths, which may not touch the
// shared pointer.
std::atomic<spdlog::sinks::encrypt_file_sink_mt *> g_crashSink{nullptr};

// A fatal signal waits this long at most for the writer.
constexpr int CrashDrainTimeoutMs = 2000;

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int FatalSignalCount = int(sizeof FatalSignals / sizeof FatalSignals[0]);
struct sigaction g_previousActions[FatalSignalCount];

// Until the crash reporter takes the fatal signals over (its callback then
// drains the log), this handler gets the queued records into the file and
// hands the signal on to whoever had it before.
void onFatalSignal(int signum)
{
    drainLogAfterCrash();
    for (int i = 0; i < FatalSignalCount; ++i) {
        if (FatalSignals[i] == signum)
            ::sigaction(signum, &g_previousActions[i], nullptr);
    }
    // Delivered once this handler returns; a faulting instruction faults
    // again under the restored disposition.
    ::raise(signum);
}

void installFatalSignalHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < FatalSignalCount; ++i)
        ::sigaction(FatalSignals[i], &action, &g_previousActions[i]);
}

// Debug output is never written: switch it off in every category, so that
// qCDebug() streams are not even formatted. The rules still decide the rest.
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;
void withoutDebug(QLoggingCategory *category)
{
    if (g_previousFilter)
        g_previousFilter(category);
    category->setEnabled(QtDebugMsg, false);
}

// Runs before static objects go, the sink among them (it writes what is
// logged after this when it goes).
void drainLogAtExit()
{
    drainLog();
    g_crashSink.store(nullptr, std::memory_order_release);
}

} // namespace

void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    spdlog::level::level_enum level;
    switch (type) {
    case QtDebugMsg:
        return;
    case QtInfoMsg:
        level = spdlog::level::info;
        break;
    case QtWarningMsg:
        level = spdlog::level::err;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
    default:
        level = spdlog::level::critical;
        break;
    }
    // "[<file name> <line, 4 wide>] <message>", built in one buffer.
    const char *file = context.file ? context.file : "";
    for (const char *p = file; *p; ++p) {
        if (*p == '/' || *p == '\\')
            file = p + 1;
    }
    spdlog::memory_buf_t text;
    fmt::format_to(std::back_inserter(text), "[{} {:>4}] ", file, context.line);
    const QByteArray utf8 = message.toUtf8();
    text.append(utf8.constData(), utf8.constData() + utf8.size());
    spdlog::default_logger_raw()->log(level, spdlog::string_view_t(text.data(), text.size()));
    // Qt aborts once this returns: the record must be in the file first.
    if (type == QtFatalMsg)
        drainLog();
}

void drainLog()
{
    if (const auto &sink = logSink())
        sink->drain();
}

void drainLogAfterCrash() noexcept
{
    if (auto *sink = g_crashSink.load(std::memory_order_acquire))
        sink->drainAfterCrash(CrashDrainTimeoutMs);
}

void initLogger()
{
    const QString path = logFilePath();
    const QString key = logKey();
    std::shared_ptr<spdlog::sinks::encrypt_file_sink_mt> sink;
    try {
        sink = std::make_shared<spdlog::sinks::encrypt_file_sink_mt>(key, path.toStdString(), true);
    } catch (const spdlog::spdlog_ex &e) {
        // Without a log file the launcher still runs; Qt's messages keep going
        // to the default output.
        qCritical() << "log file unavailable, logging to the console:" << e.what();
        return;
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(), sink);
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::debug);
    logger->set_pattern("%v", spdlog::pattern_time_type::local);
    const QDateTime now = QDateTime::currentDateTime();
    logger->info("Log file created at: {} {}", now.date().toString(Qt::ISODate).toStdString(),
                 now.time().toString(Qt::ISODate).toStdString());
    logger->info("Running exe path: {}", QCoreApplication::applicationDirPath().toStdString());
    logger->info("Log file path: {}", logDirPath().toStdString());
    logger->info("Log line format: [DIEC][yyyy-mm-dd hh:mm:ss.zzz][threadid][file:line] msg");
    logger->set_pattern("[%L][%Y-%m-%d %H:%M:%S.%e][%t]%v", spdlog::pattern_time_type::local);
    spdlog::set_default_logger(logger);

    // Records are written by the sink's own thread. Every path that ends the
    // process waits for it: exit() through the handler below, qFatal() in
    // qtMessageHandler, fatal signals in onFatalSignal() (or the crash
    // reporter's callback once it is installed, see Browser).
    const bool first = !logSink();
    g_crashSink.store(sink.get(), std::memory_order_release);
    logSink() = sink;
    if (first)
        std::atexit(drainLogAtExit);
    installFatalSignalHandlers();

    qInstallMessageHandler(qtMessageHandler);
    if (first)
        g_previousFilter = QLoggingCategory::installFilter(withoutDebug);
}

QString currentLogFilePath()
{
    const auto logger = spdlog::default_logger();
    if (!logger)
        return QString();
    for (const auto &sink : logger->sinks()) {
        if (auto encrypt = std::dynamic_pointer_cast<spdlog::sinks::encrypt_file_sink_mt>(sink))
            return QString::fromStdString(encrypt->filename());
    }
    return QString();
}
