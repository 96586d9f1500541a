// How long the text cipher takes for one log record (the logger enciphers
// every line) and for a configuration document.

#include "libwire.h"

#include <QTest>

class BenchTextCipher : public QObject
{
    Q_OBJECT

private slots:
    void encipher_data();
    void encipher();
    void decipher_data();
    void decipher();
};

namespace {

const QString Key = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

void addSizes()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("log record 120 B") << QStringLiteral("[I][2026-01-01 10:00:00.000][4242][browser.cpp  37] ") +
                                             QString(66, QLatin1Char('x'));
    QTest::newRow("configuration 8 KiB") << QString(8192, QLatin1Char('c'));
}

} // namespace

void BenchTextCipher::encipher_data()
{
    addSizes();
}

void BenchTextCipher::encipher()
{
    QFETCH(QString, text);
    QString sealed;
    QBENCHMARK
    {
        sealed = libwire::inputDataOptimization(Key, text, 3, true);
    }
    QVERIFY(!sealed.isEmpty());
}

void BenchTextCipher::decipher_data()
{
    addSizes();
}

void BenchTextCipher::decipher()
{
    QFETCH(QString, text);
    const QString sealed = libwire::inputDataOptimization(Key, text, 3, true);
    QString plain;
    QBENCHMARK
    {
        plain = libwire::outputDataOptimization(Key, sealed, 3, true);
    }
    QCOMPARE(plain, text);
}

QTEST_GUILESS_MAIN(BenchTextCipher)
#include "bench_textcipher.moc"
