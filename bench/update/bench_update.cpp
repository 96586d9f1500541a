// The update helper (the real program, run from a temporary installation)
// moving a package of N files over an installation that has all of them,
// against a shell loop that does only the moves: each installed file to its
// ".bak", the new one in. Every run gets fresh trees made the same way, and
// the two alternate. The helper's time includes all it does besides: the
// half-second wait for the launcher to quit, the process scan, the journal,
// deleting backups and cache.
//
//   bench_update [--quick] [files]
#include "benchstats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// File i of a package: spread over subdirectories two levels deep, as a
// launcher's resources are.
QString relativePath(int i)
{
    return QStringLiteral("res%1/part%2/file%3.dat").arg(i % 10).arg(i % 50).arg(i);
}

bool makeTree(const QString &root, int files, const QByteArray &content)
{
    for (int i = 0; i < files; ++i) {
        const QString path = root + QLatin1Char('/') + relativePath(i);
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content + QByteArray::number(i)) < 0)
            return false;
    }
    return true;
}

bool checkInstalled(const QString &installDir, int files)
{
    for (int i = 0; i < files; i += std::max(1, files / 20)) {
        QFile file(installDir + QLatin1Char('/') + relativePath(i));
        if (!file.open(QIODevice::ReadOnly) || !file.readAll().startsWith("new"))
            return false;
    }
    return !QFileInfo::exists(installDir + QStringLiteral("/downloadCache"));
}

// Installation with the helper and every file, and the package in its cache.
bool makeInstallation(const QString &dir, int files)
{
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/update");
    return QDir().mkpath(dir) && QFile::copy(helper, dir + QStringLiteral("/update")) &&
           QFile::setPermissions(dir + QStringLiteral("/update"), QFile::permissions(helper)) &&
           makeTree(dir, files, QByteArray(1024, 'o').prepend("old")) &&
           makeTree(dir + QStringLiteral("/downloadCache"), files, QByteArray(1024, 'n').prepend("new"));
}

const char *const kShellLoop = R"(cd "$1/downloadCache" && find . -type f | while IFS= read -r f; do
  [ -e "$1/$f" ] && mv "$1/$f" "$1/$f.bak"
  mv "$f" "$1/$f"
done)";

double runSeconds(const QString &program, const QStringList &arguments, const QString &workDir)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    const bool quick = bench::takeQuickFlag(argc, argv);
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : (quick ? 200 : 5000);
    const int rounds = quick ? 1 : 5;

    std::vector<double> ours;
    std::vector<double> baseline;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir work;
        const QString helperInstall = work.filePath(QStringLiteral("helper"));
        const QString shellInstall = work.filePath(QStringLiteral("shell"));
        if (!work.isValid() || !makeInstallation(helperInstall, files) || !makeInstallation(shellInstall, files)) {
            std::fprintf(stderr, "cannot make the trees in %s\n", qPrintable(work.path()));
            return 1;
        }
        const double helper =
            runSeconds(helperInstall + QStringLiteral("/update"), {QStringLiteral("--update")}, helperInstall);
        if (helper < 0 || !checkInstalled(helperInstall, files)) {
            std::fprintf(stderr, "the helper did not install the package\n");
            return 1;
        }
        const double shell = runSeconds(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QString::fromLatin1(kShellLoop), QStringLiteral("sh"), shellInstall}, shellInstall);
        if (shell < 0) {
            std::fprintf(stderr, "the shell loop failed\n");
            return 1;
        }
        ours.push_back(helper * 1000);
        baseline.push_back(shell * 1000);
    }
    bench::printComparison(QStringLiteral("update applying %1 files vs a shell loop of mv").arg(files),
                           QStringLiteral("ms"), ours, baseline, QStringLiteral("<= 1.5"));
    return 0;
}
