// The enciphered per-run log: record layout, level mapping, key recovery.
#include "app-config.h"
#include "logger.h"
#include "logkey.h"

#include <libwire.h>

#include <QProcess>
#include <QtTest>

#include <spdlog/spdlog.h>

class TstLogging : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keyWithoutConfigurationIsWellFormed();
    void qtMessagesBecomeEncipheredRecords();
    void readLogFindsTheKey();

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

QTEST_GUILESS_MAIN(TstLogging)
#include "tst_logging.moc"
