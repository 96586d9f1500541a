#include "common.h"

#include "app-config.h"

#include <platform/system.h>

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent>

#include <cmath>
#include <memory>

QString dataDirPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/../";
    const QString name = qCommon::AppConfig::instance()->appCoreData().appUniqueName;
    QString path = QDir::cleanPath(QDir(base).absoluteFilePath(name));
    QDir().mkpath(path);
    return QFileInfo(path).absoluteFilePath();
}

namespace qCommon {

namespace {

// The 7-Zip console program, found by the usual program search.
QString archiver()
{
    return QString::fromStdString(platform::programName("7za.exe"));
}

// One extraction from the listing check to the verified tree. Its processes
// and watchers hang off `anchor`, which goes with the extraction, or earlier
// with the caller's context.
struct Extraction
{
    QString archive;
    QString outDir;
    QPointer<QObject> context;
    std::function<void(int, QProcess::ExitStatus)> onFinished;
    std::function<void(int)> onProgress;
    QObject *anchor = nullptr;
    bool done = false;
};
using ExtractionPtr = std::shared_ptr<Extraction>;

void finishExtraction(const ExtractionPtr &job, int exitCode, QProcess::ExitStatus status)
{
    if (job->done)
        return;
    job->done = true;
    job->anchor->deleteLater();
    if (job->context && job->onFinished)
        job->onFinished(exitCode, status);
}

// Whether one entry of a "7za l -slt" listing may be written: a relative path
// that stays inside the output folder, and no link of any kind.
bool isSafeEntry(const QString &path, const QString &attributes, bool isLink)
{
    if (isLink || path.isEmpty())
        return false;
    if (path.startsWith('/') || path.startsWith('\\') || (path.size() > 1 && path.at(1) == ':'))
        return false;
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    if (parts.contains(QStringLiteral("..")))
        return false;
    // "A lrwxrwxrwx": the Unix mode that follows the attribute letters.
    static const QRegularExpression linkMode(QStringLiteral("(^|\\s)l[rwxsStT-]{9}(\\s|$)"));
    return !linkMode.match(attributes).hasMatch();
}

// The entries of a technical listing that must not be extracted; the
// archive's own block before the "----------" line is not an entry.
QStringList unsafeEntries(const QString &listing)
{
    QStringList unsafe;
    QString path;
    QString attributes;
    bool isLink = false;
    bool inEntries = false;
    bool inEntry = false;
    auto close = [&] {
        if (inEntry && !isSafeEntry(path, attributes, isLink))
            unsafe << path;
        inEntry = false;
        path.clear();
        attributes.clear();
        isLink = false;
    };
    for (const QString &raw : listing.split('\n')) {
        const QString line = raw.trimmed();
        if (!inEntries) {
            inEntries = line == QLatin1String("----------");
            continue;
        }
        const int eq = line.indexOf(QLatin1String(" = "));
        const QString key = eq < 0 ? line.chopped(line.endsWith('=') ? 1 : 0).trimmed() : line.left(eq);
        const QString value = eq < 0 ? QString() : line.mid(eq + 3);
        if (key == QLatin1String("Path")) {
            close();
            inEntry = true;
            path = value;
        } else if (key == QLatin1String("Attributes") || key == QLatin1String("Mode")) {
            attributes += QLatin1Char(' ') + value;
        } else if ((key == QLatin1String("Symbolic Link") || key == QLatin1String("Hard Link")) && !value.isEmpty()) {
            isLink = true;
        }
    }
    close();
    return unsafe;
}

// Removes every link under `dir` (never what it points to) and returns their
// paths; links are not followed into other folders.
QStringList removeLinks(const QString &dir)
{
    QStringList links;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isSymLink()) {
            links << path;
            QFile::remove(path);
        }
    }
    return links;
}

// Runs removeLinks on the global pool and hands the result to `then` on the
// anchor's thread.
void removeLinksAsync(const ExtractionPtr &job, std::function<void(const QStringList &)> then)
{
    auto *watcher = new QFutureWatcher<QStringList>(job->anchor);
    QObject::connect(watcher, &QFutureWatcher<QStringList>::finished, job->anchor, [watcher, then] {
        watcher->deleteLater();
        then(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(removeLinks, job->outDir));
}

void verifyExtraction(const ExtractionPtr &job, int exitCode, QProcess::ExitStatus status)
{
    removeLinksAsync(job, [job, exitCode, status](const QStringList &links) {
        if (!links.isEmpty()) {
            qWarning() << job->archive << "unCompressed: links removed from the extracted tree:" << links;
            if (exitCode == 0 && status == QProcess::NormalExit) {
                finishExtraction(job, kUnsafeArchiveExitCode, QProcess::NormalExit);
                return;
            }
        }
        finishExtraction(job, exitCode, status);
    });
}

void runExtraction(const ExtractionPtr &job)
{
    const QStringList arguments{QStringLiteral("x"), QStringLiteral("-bsp1"), job->archive,
                                QStringLiteral("-o") + job->outDir, QStringLiteral("-aoa")};
    auto *process = new QProcess(job->anchor);
    QObject::connect(process, &QProcess::errorOccurred, job->anchor, [job, process](QProcess::ProcessError e) {
        qWarning() << job->archive << "unCompressed:" << e;
        process->disconnect();
        process->close();
        process->deleteLater();
        // A crash or a child that never ran may still have left links behind.
        verifyExtraction(job, -1, QProcess::NormalExit);
    });
    QObject::connect(process, &QProcess::finished, job->anchor,
                     [job, process](int exitCode, QProcess::ExitStatus status) {
                         process->close();
                         process->deleteLater();
                         verifyExtraction(job, exitCode, status);
                     });
    QObject::connect(process, &QProcess::readyReadStandardError, job->anchor,
                     [process] { qInfo() << "Error" << process->readAllStandardError().trimmed(); });
    QObject::connect(process, &QProcess::readyReadStandardOutput, job->anchor, [job, process] {
        const QString text = QString::fromLocal8Bit(process->readAllStandardOutput().trimmed());
        if (text.isEmpty())
            return;
        qDebug() << "Output" << text;
        int percent = 0;
        if (job->onProgress && extractProgress(text, &percent)) {
            qDebug() << "Output processValue:" << percent;
            if (job->context)
                job->onProgress(percent);
        }
    });
    process->start(archiver(), arguments, QIODevice::ReadWrite);
}

} // namespace

void unCompressed(const QString &archive, const QString &outDir, QObject *context,
                  std::function<void(int exitCode, QProcess::ExitStatus status)> onFinished,
                  std::function<void(int percent)> onProgress)
{
    QDir().mkpath(outDir);
    auto job = std::make_shared<Extraction>();
    job->archive = archive;
    job->outDir = QDir(outDir).absolutePath();
    job->context = context;
    if (context) {
        job->onFinished = std::move(onFinished);
        job->onProgress = std::move(onProgress);
    }
    job->anchor = new QObject;
    if (context)
        QObject::connect(context, &QObject::destroyed, job->anchor, [job] { finishExtraction(job, -1, {}); });

    // The archive's listing first: an archive with a link, an absolute path
    // or a path that climbs out of the output folder is refused before
    // anything is written.
    auto *listing = new QProcess(job->anchor);
    QObject::connect(listing, &QProcess::errorOccurred, job->anchor, [job, listing](QProcess::ProcessError e) {
        qWarning() << job->archive << "unCompressed:" << e;
        listing->disconnect();
        listing->deleteLater();
        finishExtraction(job, -1, QProcess::NormalExit);
    });
    QObject::connect(
        listing, &QProcess::finished, job->anchor, [job, listing](int exitCode, QProcess::ExitStatus status) {
            listing->deleteLater();
            if (exitCode != 0 || status != QProcess::NormalExit) {
                qWarning() << job->archive << "unCompressed: the archive cannot be read, exit code" << exitCode
                           << status << QString::fromLocal8Bit(listing->readAllStandardError()).trimmed();
                finishExtraction(job, exitCode, status);
                return;
            }
            const QStringList unsafe = unsafeEntries(QString::fromUtf8(listing->readAllStandardOutput()));
            if (!unsafe.isEmpty()) {
                qWarning() << job->archive << "unCompressed: refused, unsafe entries:" << unsafe;
                finishExtraction(job, kUnsafeArchiveExitCode, QProcess::NormalExit);
                return;
            }
            // The archiver must not write through a link that
            // already stands in the output folder.
            removeLinksAsync(job, [job](const QStringList &links) {
                if (!links.isEmpty())
                    qWarning() << "unCompressed: links removed from" << job->outDir << links;
                runExtraction(job);
            });
        });
    listing->start(archiver(), {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-sccUTF-8"), archive},
                   QIODevice::ReadOnly);
}

namespace {

bool percentAtStart(const QString &text, int *percent)
{
    if (text.size() <= 3)
        return false;
    const QString head = text.left(4);
    if (!head.contains('%'))
        return false;
    *percent = head.split('%').first().trimmed().toInt();
    return true;
}

} // namespace

bool extractProgress(const QString &text, int *percent)
{
    if (percentAtStart(text, percent))
        return true;
    // The archiver redraws its progress line in place: each update starts
    // with backspaces and blanks over the previous one, so a chunk usually
    // begins with them and its percentage stands after the last backspace.
    const qsizetype erased = text.lastIndexOf(QLatin1Char('\b'));
    return erased >= 0 && percentAtStart(text.mid(erased + 1).trimmed(), percent);
}

QString fileMd5(const QString &path)
{
    QFile file(path);
    qint64 remaining = file.size();
    // Unbuffered: each read goes straight into the buffer below instead of
    // through QFile's own 16 KiB one.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Large reads keep the system-call count low; the hash, not the copy, is
    // what a package check costs.
    constexpr qint64 kChunk = 1 << 20;
    QByteArray buffer(int(qMin(kChunk, qMax<qint64>(remaining, 1))), Qt::Uninitialized);
    while (remaining > 0) {
        const qint64 read = file.read(buffer.data(), qMin(qint64(buffer.size()), remaining));
        if (read <= 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), read));
        remaining -= read;
    }
    file.close();
    return QString::fromLatin1(hash.result().toHex());
}

QString rateText(qint64 bytesPerSecond)
{
    static const char *const units[] = {"B/s", "KB/s", "MB/s"};
    int unit = 0;
    if (bytesPerSecond > 1024) {
        unit = 1;
        if ((bytesPerSecond >> 10) > 1024)
            unit = 2;
    }
    const double value = double(float(bytesPerSecond)) / std::pow(1024.0, unit);
    return QStringLiteral("%1%2").arg(QString::number(value, 'f', 2), QLatin1String(units[unit]));
}

QString bytesText(qint64 bytes, int startUnit)
{
    static const char *const units[] = {"Byte", "KB", "M", "G", "T"};
    int unit = qBound(0, startUnit, 4);
    double value = double(bytes);
    while (unit < 4 && value > 1024) {
        value *= 1.0 / 1024;
        ++unit;
    }
    if (unit == 4)
        return QStringLiteral("%1T").arg(QString::number(double(bytes) / std::pow(1024.0, 4), 'f', 2));
    return QStringLiteral("%1%2").arg(QString::number(value, 'f', 2), QLatin1String(units[unit]));
}

} // namespace qCommon
