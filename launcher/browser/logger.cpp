#include "logger.h"

#include "common/app-config.h"
#include "common/common.h"
#include "encrypt_file_sink.h"
#include "logkey.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <spdlog/spdlog.h>

#include <algorithm>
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
    const QString file = context.file ? QFileInfo(QString::fromUtf8(context.file)).fileName() : QString();
    const QString text =
        QStringLiteral("[") + file + ' ' + QStringLiteral("%1").arg(context.line, 4) + QStringLiteral("] ") + message;
    spdlog::default_logger_raw()->log(level, "{}", text.toStdString());
}

void initLogger()
{
    const QString path = logFilePath();
    const QString key = logKey();
    auto sink = std::make_shared<spdlog::sinks::encrypt_file_sink_mt>(key, path.toStdString(), true);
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
    qInstallMessageHandler(qtMessageHandler);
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
