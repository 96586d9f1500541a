// wirecrypt read-log on log files made here: it finds the run's key among the
// deployment's candidates, prints every record it can, names the others, and
// refuses garbage quickly with a clear message.
#include "logkey.h"
#include "textcipher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Bff = QStringLiteral("https://bff.example.test");
const QString Risk = QStringLiteral("https://risk.example.test");
const QString Package = QStringLiteral("com.example.launcher");

// Appends CRLF after each enciphered record, so concatenating several calls gives one record per
// line of the file.
QByteArray enciphered(const QString &key, const QByteArray &plain)
{
    return libwire::TextCipher::encrypt(key.toUtf8(), plain, 3, true) + "\r\n";
}

} // namespace

class TstReadLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readsWhatItCan_data();
    void readsWhatItCan();

private:
    QTemporaryDir _dir;
    QString _config;
};

// Writes the deployment config that the tool is given through --config. The same test host strings
// and package name are passed to allCandidateKeys below, so the key a row enciphers with is among
// the keys the tool tries.
void TstReadLog::initTestCase()
{
    QVERIFY(_dir.isValid());
    _config = _dir.filePath("deployment.json");
    QFile config(_config);
    QVERIFY(config.open(QIODevice::WriteOnly));
    const QJsonArray bff{"", "", Bff};
    const QJsonArray risk{"", "", Risk};
    config.write(
        QJsonDocument(
            QJsonObject{{"appConfig", QJsonObject{{"bffHost", bff}, {"riskHost", risk}, {"packageName", Package}}}})
            .toJson());
}

void TstReadLog::readsWhatItCan_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // One of the orders a run may have picked.
    const QString key = logkey::allCandidateKeys("1.0.3", Bff, Risk, Package).at(17);
    // The bare "\r\n" between the second and third records makes a blank line. The expected output
    // has no line for it, so the reader has to skip blank lines rather than count them as records.
    const QByteArray log = enciphered(key, "Log file created at: 2026-01-01 10:00:00") +
                           enciphered(key, "[I][2026-01-01 10:00:00.001][7][main.cpp   12]started") + "\r\n" +
                           enciphered(key, "[E][2026-01-01 10:00:00.002][7][net.cpp    3]timeout");
    // Expected stdout holds each deciphered record on its own line, ending in a plain LF even
    // though the file uses CRLF.
    const QByteArray plain = "Log file created at: 2026-01-01 10:00:00\n"
                             "[I][2026-01-01 10:00:00.001][7][main.cpp   12]started\n"
                             "[E][2026-01-01 10:00:00.002][7][net.cpp    3]timeout\n";
    // Shaped like cipher text (strict Base64 of a version-1 envelope) but no key fits it.
    const QByteArray lookalike = "AQ" + QByteArray(8 * 1024 * 1024 - 2, 'A') + "\r\n";

    // A record far longer than the reader's line buffer, read in pieces.
    const QByteArray longPlain = "[I][2026-01-01 10:00:00.003][7][dump.cpp   9]" + QByteArray(20000, 'x');

    // Each row gives the file bytes, the exit code, the exact stdout, and a fragment that stderr
    // must contain. An empty fragment matches any stderr.
    QTest::newRow("log") << log << 0 << plain << QByteArray();
    QTest::newRow("long record") << log + enciphered(key, longPlain) << 0 << plain + longPlain + "\n" << QByteArray();
    // Eight megabytes of undecipherable first record come before the valid log. The tool must
    // still print all three later records, yet exit with 1 and name record 1.
    QTest::newRow("huge damaged first record")
        << lookalike + log << 1 << plain << QByteArray("record 1 cannot be deciphered");
    // A 32 MiB first line of '#' followed by a short second line. Nothing may reach stdout, and
    // stderr must say the file is not an enciphered log.
    QTest::newRow("huge garbage") << QByteArray(32 * 1024 * 1024, '#') + "\n" + QByteArray(100, '#') << 1
                                  << QByteArray() << QByteArray("is not an enciphered log");
    // A well-formed record under a key of 64 'f' characters, which is not one of the deployment's
    // candidates.
    QTest::newRow("foreign log") << enciphered(QString(64, 'f'), "x") << 1 << QByteArray()
                                 << QByteArray("no key of this deployment");
    // Only blank CRLF lines, so there is no record to read.
    QTest::newRow("empty") << QByteArray("\r\n\r\n") << 1 << QByteArray() << QByteArray("holds no records");
}

void TstReadLog::readsWhatItCan()
{
    QFETCH(QByteArray, file);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    // The data tag names the file, so each row writes its own log in the shared temporary
    // directory.
    const QString path = _dir.filePath(QStringLiteral("%1.log").arg(QTest::currentDataTag()));
    QFile log(path);
    QVERIFY(log.open(QIODevice::WriteOnly));
    QCOMPARE(log.write(file), file.size());
    log.close();

    QProcess reader;
    // The tool's directory comes from VZ_BIN_DIR, which the test environment has to provide.
    reader.start(qEnvironmentVariable("VZ_BIN_DIR") + "/wirecrypt", {"read-log", "--config", _config, path});
    // The 50-second limit leaves room for the 8 MiB and 32 MiB rows.
    QVERIFY(reader.waitForFinished(50000));
    // Stderr is read before the comparisons so it can serve as the failure message of the contains
    // check.
    const QByteArray stderrText = reader.readAllStandardError();
    QCOMPARE(reader.exitCode(), exitCode);
    QCOMPARE(reader.readAllStandardOutput(), out);
    QVERIFY2(stderrText.contains(err), stderrText.constData());
}

QTEST_GUILESS_MAIN(TstReadLog)
#include "tst_readlog.moc"
