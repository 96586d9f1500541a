// Throughput of qCommon::fileMd5 (the downloaded package's check) against
// md5sum on the same file, alternating, with the file in the page cache.
//
//   bench_filemd5 [--quick] [MiB]     the file lives in $TMPDIR and is deleted
#include "benchstats.h"
#include "common/common.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// Fills the file one MiB at a time from a generator seeded with 42, so every run writes the same
// bytes; each block is refilled as 262144 32-bit words. Returns false on any short write or a
// failed flush.
bool writeFile(const QString &path, qint64 mib)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qint64 i = 0; i < mib; ++i) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block) != block.size())
            return false;
    }
    return file.flush();
}

// md5sum prints the 32 hex digits first, so only those are kept. A run longer than ten minutes or
// a nonzero exit gives an empty string.
QString md5sum(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("md5sum"), {path});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return QString();
    return QString::fromLatin1(process.readAllStandardOutput().left(32));
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench::takeQuickFlag(argc, argv);
    QCoreApplication app(argc, argv);
    // toInt turns an argument that does not parse into 0, which std::max raises to 1 MiB.
    const qint64 mib = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : (quick ? 16 : 1024);
    const int rounds = quick ? 1 : 7;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("package.bin"));
    if (!dir.isValid() || !writeFile(path, mib)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    // Both read the file once before timing, so both find it cached.
    const QString expected = md5sum(path);
    if (expected.size() != 32 || qCommon::fileMd5(path) != expected) {
        std::fprintf(stderr, "digests differ or md5sum failed\n");
        return 1;
    }

    std::vector<double> ours;
    std::vector<double> baseline;
    QElapsedTimer clock;
    for (int round = 0; round < rounds; ++round) {
        clock.start();
        const QString a = qCommon::fileMd5(path);
        // MiB times 1e9 over nanoseconds gives MiB/s: for example, 1024 MiB in 2e9 ns is 512
        // MiB/s. The md5sum figure also includes the cost of starting the process.
        ours.push_back(mib * 1e9 / double(clock.nsecsElapsed()));
        clock.start();
        const QString b = md5sum(path);
        baseline.push_back(mib * 1e9 / double(clock.nsecsElapsed()));
        // Each round's digests are compared after both timings, so the comparison never falls
        // inside the clock.
        if (a != expected || b != expected) {
            std::fprintf(stderr, "digest changed between runs\n");
            return 1;
        }
    }
    bench::printComparison(QStringLiteral("fileMd5 on %1 MiB vs md5sum").arg(mib), QStringLiteral("MiB/s"), ours,
                           baseline, QStringLiteral(">= 0.9"));
    return 0;
}
