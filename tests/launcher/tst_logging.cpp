// The enciphered per-run log: record layout, level mapping, key recovery,
// and records that reach the file however the process ends. For the latter
// the test runs itself as the logging child (VZ_LOG_CHILD=<how it ends>).
#include "app-config.h"
#include "browser.h"
#include "common.h"
#include "logger.h"
#include "logkey.h"

#include <libwire.h>

#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdlib>

namespace {

// Enough records that many are still queued for the writer when the child
// ends right after the last one.
constexpr int ChildLines = 5000;

int runChild(int argc, char **argv, const QByteArray &mode)
{
    QApplication app(argc, argv);
    qCommon::AppConfig::instance()->load();
    if (mode == "reporter-segv") {
        // The launcher's own set-up: the crash reporter (after consent) owns
        // the fatal signals and calls back into the launcher first.
        new Browser;
        emit qCommon::AppConfig::instance()->sigAgree();
    } else {
        initLogger();
    }
    for (int i = 0; i < ChildLines; ++i)
        qInfo("line %d of the child", i);
    if (mode == "exit")
        std::exit(0);
    if (mode == "abort")
        std::abort();
    if (mode == "fatal")
        qFatal("last words of the child");
    std::raise(SIGSEGV);
    return 0;
}

} // namespace

class TstLogging : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keyWithoutConfigurationIsWellFormed();
    void qtMessagesBecomeEncipheredRecords();
    void readLogFindsTheKey();
    void everyRecordReachesTheFileWhenTheProcessEnds_data();
    void everyRecordReachesTheFileWhenTheProcessEnds();

private:
    QList<QByteArray> fileLines() const;
    QString decipher(const QByteArray &line) const;
    QString _path;
};

void TstLogging::initTestCase()
{
    QVERIFY(qCommon::AppConfig::instance()->load());
    initLogger();
    _path = logFilePath();
    QCOMPARE(currentLogFilePath(), _path);
    QVERIFY(QFileInfo(_path).fileName().startsWith("log-"));
    QVERIFY(_path.endsWith(QString("-%1.log").arg(QCoreApplication::applicationPid())));
}

QList<QByteArray> TstLogging::fileLines() const
{
    drainLog();
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString TstLogging::decipher(const QByteArray &line) const
{
    QByteArray text = line;
    if (text.endsWith('\r'))
        text.chop(1);
    return libwire::outputDataOptimization(logKey(), QString::fromLatin1(text), 3, true);
}

void TstLogging::keyWithoutConfigurationIsWellFormed()
{
    // Pieces of a missing configuration are empty; the key is still a digest.
    const QRegularExpression hex64("^[0-9a-f]{64}$");
    QVERIFY(hex64.match(logkey::keyFromOrderedPieces(logkey::pieces("1.0.3", "", "", ""), "1.0.3")).hasMatch());
    QVERIFY(hex64.match(logKey()).hasMatch());
    // This run's key is one of the candidates its configuration allows.
    const qCommon::AppCoreData data = qCommon::AppConfig::instance()->appCoreData();
    const QStringList candidates =
        logkey::allCandidateKeys("1.0.3", data.bffHosts.value(2), data.riskHosts.value(2), data.packageName);
    QVERIFY(candidates.size() > 1);
    QVERIFY(candidates.contains(logKey()));
}

void TstLogging::qtMessagesBecomeEncipheredRecords()
{
    const qsizetype before = fileLines().size();
    QVERIFY(before >= 4); // the header lines
    QCOMPARE(decipher(fileLines().first()).left(20), QString("Log file created at:"));

    QMessageLogger("src/dir/name.cpp", 37, nullptr).warning("disk %s", "almost full");
    QMessageLogger("name.cpp", 38, nullptr).debug("never written");
    QMessageLogger("info.cpp", 12345, nullptr).info("long line number");
    QMessageLogger().critical("no source");

    const QList<QByteArray> lines = fileLines();
    QCOMPARE(lines.size(), before + 3);
    for (qsizetype i = before; i < lines.size(); ++i) {
        QVERIFY(lines.at(i).endsWith('\r'));
        QVERIFY(!lines.at(i).contains("almost")); // ciphertext only
    }
    const QRegularExpression record(R"(^\[(.)\]\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[\d+\](.*)$)");
    struct Expected
    {
        const char *level;
        const char *message;
    } expected[] = {{"E", "[name.cpp   37] disk almost full"},
                    {"I", "[info.cpp 12345] long line number"},
                    {"C", "[    0] no source"}};
    for (int i = 0; i < 3; ++i) {
        const QString plain = decipher(lines.at(before + i));
        const QRegularExpressionMatch m = record.match(plain);
        QVERIFY2(m.hasMatch(), qPrintable(plain));
        QCOMPARE(m.captured(1), QString(expected[i].level));
        QCOMPARE(m.captured(2), QString(expected[i].message));
    }
}

void TstLogging::readLogFindsTheKey()
{
    qWarning() << "marker for the reader";
    drainLog();
    QProcess reader;
    reader.start(qEnvironmentVariable("VZ_BIN_DIR") + "/wirecrypt",
                 {"read-log", "--config", VZ_DEPLOY_CONFIG_PATH, _path});
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitCode(), 0);
    const QString out = QString::fromUtf8(reader.readAllStandardOutput());
    QVERIFY(out.startsWith("Log file created at: "));
    QVERIFY(out.contains("marker for the reader"));
    QVERIFY(!out.contains("never written"));

    // A run that had no usable configuration keyed its log with empty pieces;
    // that log names the cause, so the reader must still open it.
    QStringList pieces = logkey::pieces("1.0.3", "", "", "");
    std::swap(pieces[0], pieces[3]);
    const QString unconfiguredKey = logkey::keyFromOrderedPieces(pieces, "1.0.3");
    QTemporaryFile unconfigured;
    QVERIFY(unconfigured.open());
    for (const char *record :
         {"Log file created at: x", "[C][..][1][app-config.cpp  300] configuration cannot be used"})
        unconfigured.write(libwire::inputDataOptimization(unconfiguredKey, record, 3, true).toLatin1() + "\r\n");
    unconfigured.close();
    reader.start(qEnvironmentVariable("VZ_BIN_DIR") + "/wirecrypt",
                 {"read-log", "--config", VZ_DEPLOY_CONFIG_PATH, unconfigured.fileName()});
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitCode(), 0);
    QVERIFY(reader.readAllStandardOutput().contains("configuration cannot be used"));

    // A file that is not a log of this deployment is refused with a message.
    QTemporaryFile foreign;
    QVERIFY(foreign.open());
    foreign.write(libwire::inputDataOptimization(QString(64, 'f'), "x", 3, true).toLatin1() + "\r\n");
    foreign.close();
    reader.start(qEnvironmentVariable("VZ_BIN_DIR") + "/wirecrypt",
                 {"read-log", "--config", VZ_DEPLOY_CONFIG_PATH, foreign.fileName()});
    QVERIFY(reader.waitForFinished(30000));
    QVERIFY(reader.exitCode() != 0);
    QVERIFY(reader.readAllStandardError().contains("no key"));
}

void TstLogging::everyRecordReachesTheFileWhenTheProcessEnds_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("crashes");
    QTest::addColumn<QString>("lastRecord");
    QTest::newRow("exit()") << QByteArray("exit") << false << QString();
    QTest::newRow("abort()") << QByteArray("abort") << true << QString();
    QTest::newRow("qFatal()") << QByteArray("fatal") << true << QString("last words of the child");
    QTest::newRow("SIGSEGV before the crash reporter") << QByteArray("segv") << true << QString();
    QTest::newRow("SIGSEGV with the crash reporter") << QByteArray("reporter-segv") << true << QString();
}

void TstLogging::everyRecordReachesTheFileWhenTheProcessEnds()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, crashes);
    QFETCH(QString, lastRecord);

    const QString pendingDir = dataDirPath() + "/sentry-native/pending";
    QDir(pendingDir).removeRecursively();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VZ_LOG_CHILD", QString::fromLatin1(mode));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    const qint64 pid = child.processId();
    QVERIFY(child.waitForFinished(60000));
    // A crash ends with the signal, or, under AddressSanitizer (whose handler
    // gets the signal passed on), with its error status.
    const bool endedNormally = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    QCOMPARE(!endedNormally, crashes);

    const QStringList logs = QDir(logDirPath()).entryList({QString("*-%1.log").arg(pid)}, QDir::Files);
    QCOMPARE(logs.size(), 1);
    const QString log = logDirPath() + '/' + logs.first();
    QProcess reader;
    reader.start(qEnvironmentVariable("VZ_BIN_DIR") + "/wirecrypt",
                 {"read-log", "--config", VZ_DEPLOY_CONFIG_PATH, log});
    QVERIFY(reader.waitForFinished(60000));
    QCOMPARE(reader.exitCode(), 0);
    const QList<QByteArray> records = reader.readAllStandardOutput().split('\n');

    // Every record, in order, and the fatal message after them.
    int next = 0;
    qsizetype after = -1;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (next < ChildLines && records.at(i).endsWith(QString("line %1 of the child").arg(next).toLatin1())) {
            ++next;
            after = i;
        }
    }
    QCOMPARE(next, ChildLines);
    if (!lastRecord.isEmpty()) {
        QVERIFY(records.mid(after + 1).join('\n').contains(lastRecord.toLatin1()));
    }

    // The crash report attaches the log as it was when the handler copied
    // it: with every record in it.
    if (mode == "reporter-segv") {
        const QStringList reports = QDir(pendingDir).entryList({"*.crash"}, QDir::Files);
        QCOMPARE(reports.size(), 1);
        QFile report(pendingDir + '/' + reports.first());
        QVERIFY(report.open(QIODevice::ReadOnly));
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(report.readAll().contains(content.right(content.size() - content.lastIndexOf('\n', -3) - 1)));
    }
}

int main(int argc, char **argv)
{
    const QByteArray mode = qgetenv("VZ_LOG_CHILD");
    if (!mode.isEmpty())
        return runChild(argc, argv, mode);
    QCoreApplication app(argc, argv);
    TstLogging test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_logging.moc"
