// The text cipher: the worked example of docs/protocol.md, round trips,
// separation by key, mode and flag, tampering, and the wirecrypt tool.

#include "libwire.h"
#include "textcipher.h"
#include "wirecheck.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

using libwire::inputDataOptimization;
using libwire::outputDataOptimization;

namespace {

// Most tests seal under this key; the "other key" and "key prefix" rows differ from it by one
// changed letter or one dropped last character.
const QString Key = QStringLiteral("k3yString");
// Expected output for the fixed nonce in documentedVector; garbledOrTamperedGivesEmpty_data also
// builds its tampered rows from the bytes this decodes to.
const QByteArray Vector = "AQABAgMEBQYHCAkKC0HDhD5JiuIBCY7M+/wRM/fkI5iJ4IdwxR1tQy38";

// The tool is looked up in the directory named by VZ_BIN_DIR, so the wirecrypt test depends on
// that variable being set.
QString wirecrypt()
{
    return qEnvironmentVariable("VZ_BIN_DIR") + QStringLiteral("/wirecrypt");
}

// An exitCode of -1 means the process did not start or did not exit normally, so both "== 0" and
// "> 0" checks fail on it.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Feeds input to the tool's standard input and collects both output streams, waiting at most 5 s
// for start and 10 s for the run; if the start fails, the default Run comes back with empty
// outputs.
Run runWirecrypt(const QStringList &args, const QByteArray &input)
{
    QProcess process;
    process.start(wirecrypt(), args);
    Run run;
    if (!process.waitForStarted(5000))
        return run;
    process.write(input);
    // Closing the write channel gives the tool end of input; a tool that reads until then would
    // otherwise only stop when the 10-second wait runs out.
    process.closeWriteChannel();
    process.waitForFinished(10000);
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

// Each slot ending in _data feeds its rows to the slot of the same name without that suffix, as Qt
// Test pairs them.
class TestTextCipher : public QObject
{
    Q_OBJECT

private slots:
    void documentedVector();
    void roundTrip_data();
    void roundTrip();
    void separatedByKeyModeAndFlag_data();
    void separatedByKeyModeAndFlag();
    void garbledOrTamperedGivesEmpty_data();
    void garbledOrTamperedGivesEmpty();
    void wirecryptRoundTripAndFailures();
    void noncesNeverRepeat();
};

// A fixed 12-byte nonce makes the encryption repeatable, so the output can be compared with Vector
// byte for byte.
void TestTextCipher::documentedVector()
{
    const QByteArray nonce = QByteArray::fromHex("000102030405060708090a0b");
    QCOMPARE(libwire::TextCipher::encrypt(Key.toUtf8(), QStringLiteral("Hello, 世界").toUtf8(), 3, true, nonce),
             Vector);
    QCOMPARE(outputDataOptimization(Key, QString::fromLatin1(Vector), 3, true), QStringLiteral("Hello, 世界"));
    // Pins the derived key for mode 3 without the flag, which is the key WireCheck::open is given
    // below.
    QCOMPARE(libwire::TextCipher::key(Key.toUtf8(), 3, false).toHex(),
             QByteArray("29e49731e480d0ad44fdc20e284db0ee6256fe26485404ea4596a1b875573824"));

    // Library output opens with a plain OpenSSL reading of the document.
    QByteArray plain;
    // The library output is opened with empty associated data, so under this flag it must bind
    // nothing beyond the derived key.
    const QByteArray sealed = inputDataOptimization(Key, QStringLiteral("log line"), 3, false).toLatin1();
    QVERIFY(WireCheck::open(libwire::TextCipher::key(Key.toUtf8(), 3, false), sealed, {}, &plain));
    QCOMPARE(plain, QByteArray("log line"));
}

void TestTextCipher::roundTrip_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("flag");
    // Rows cover empty text, control characters and NUL, non-ASCII keys and texts, an empty key,
    // and a large text.
    QTest::newRow("empty text") << Key << QString() << false;
    QTest::newRow("log line") << Key << QStringLiteral("[I][2026-01-01 10:00:00.000][42][main.cpp   7] start") << true;
    QTest::newRow("line breaks and NUL") << Key << QStringLiteral("a\r\nb\nc") + QChar(0) + QStringLiteral("d")
                                         << false;
    QTest::newRow("non-ASCII key and text") << QStringLiteral("ключ密钥") << QStringLiteral("日本語テキスト 🎮") << true;
    QTest::newRow("empty key") << QString() << QStringLiteral("x") << false;
    // The 10-character fragment repeated 50000 times gives 500000 characters.
    QTest::newRow("large json") << Key << QString(QStringLiteral("{\"k\":\"v\"},").repeated(50000)) << false;
}

void TestTextCipher::roundTrip()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(bool, flag);
    // All rows seal with mode 3; only key, text and flag vary.
    const QString sealed = inputDataOptimization(key, text, 3, flag);
    // The pattern needs at least one character, so even empty text must seal to something. In the
    // layout WireCheck::open reads, that is 1 + 12 + 0 + 16 = 29 bytes, which is ten base64
    // groups: 40 characters ending in one "=".
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]+=*$")).match(sealed).hasMatch());
    QCOMPARE(outputDataOptimization(key, sealed, 3, flag), text);
    // Surrounding white space, as a file or a log line carries it, is ignored.
    QCOMPARE(outputDataOptimization(key, sealed + QStringLiteral("\r\n"), 3, flag), text);
    // A fresh nonce each time: equal texts do not give equal cipher texts.
    QVERIFY(inputDataOptimization(key, text, 3, flag) != sealed);
}

// Each row changes exactly one of key, mode and flag from the sealing call (Key, 3, true), so any
// row that opens shows that parameter is not bound.
void TestTextCipher::separatedByKeyModeAndFlag_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("flag");
    QTest::newRow("other key") << QStringLiteral("k3yStrinG") << 3 << true;
    QTest::newRow("key prefix") << QStringLiteral("k3yStrin") << 3 << true;
    QTest::newRow("other mode") << Key << 2 << true;
    QTest::newRow("negative mode") << Key << -3 << true;
    QTest::newRow("other flag") << Key << 3 << false;
}

void TestTextCipher::separatedByKeyModeAndFlag()
{
    QFETCH(QString, key);
    QFETCH(int, mode);
    QFETCH(bool, flag);
    const QString sealed = inputDataOptimization(Key, QStringLiteral("{\"appConfig\":{}}"), 3, true);
    QCOMPARE(outputDataOptimization(key, sealed, mode, flag), QString());
    QVERIFY(outputDataOptimization(key, sealed, mode, flag).isEmpty());
}

void TestTextCipher::garbledOrTamperedGivesEmpty_data()
{
    const QByteArray good = Vector;
    const QByteArray raw = QByteArray::fromBase64(good);
    // Flips the low bit of one decoded byte and re-encodes, so the text stays valid base64 and
    // only that byte is wrong.
    auto flipped = [raw](qsizetype index) {
        QByteArray copy = raw;
        copy[index] = char(copy[index] ^ 0x01);
        return QString::fromLatin1(copy.toBase64());
    };
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("white space") << QStringLiteral(" \r\n\t");
    QTest::newRow("not base64") << QStringLiteral("this is not a cipher text!");
    // Dropping the last character leaves a length that is not a multiple of four.
    QTest::newRow("bad padding") << QString::fromLatin1(good.left(good.size() - 1));
    QTest::newRow("base64 in the middle of text") << QStringLiteral("x") + QString::fromLatin1(good);
    // 28 bytes is one short of the 29-byte minimum of version, nonce and tag.
    QTest::newRow("too short") << QString::fromLatin1(raw.left(28).toBase64());
    QTest::newRow("truncated tag") << QString::fromLatin1(raw.left(raw.size() - 1).toBase64());
    // The 13-byte UTF-8 text of the vector gives 42 bytes: index 0 is the version, 1 to 12 the
    // nonce, 13 to 25 the cipher text and 26 to 41 the tag. Indexes 5 and 15 therefore fall in the
    // nonce and the cipher text.
    QTest::newRow("wrong version") << flipped(0);
    QTest::newRow("flipped nonce") << flipped(5);
    QTest::newRow("flipped cipher text") << flipped(15);
    QTest::newRow("flipped tag") << flipped(raw.size() - 1);
    // An extra byte shifts where the last 16 bytes start, so the tag read is no longer the one
    // written.
    QTest::newRow("appended byte") << QString::fromLatin1((raw + 'x').toBase64());
    // Characters outside Latin-1 placed ahead of an otherwise valid text must cause a rejection,
    // not be skipped.
    QTest::newRow("non-Latin-1 input") << QStringLiteral("密文") + QString::fromLatin1(good);
    // A large input made only of base64 characters, which must be rejected like the short ones.
    QTest::newRow("huge garbage") << QString(QStringLiteral("A").repeated(4 * 1024 * 1024));
}

void TestTextCipher::garbledOrTamperedGivesEmpty()
{
    QFETCH(QString, text);
    QVERIFY(outputDataOptimization(Key, text, 3, true).isEmpty());
    // Starts non-empty so the check below shows a failed decrypt clears the output instead of
    // leaving it as it was.
    QByteArray plain = "unchanged";
    QVERIFY(!libwire::TextCipher::decrypt(Key.toUtf8(), text.toUtf8(), 3, true, &plain));
    QVERIFY(plain.isEmpty());
}

void TestTextCipher::wirecryptRoundTripAndFailures()
{
    // The trailing newline must come back from decrypt unchanged.
    const QByteArray config = "{\"appConfig\":{\"appId\":\"1001\"}}\n";
    // Sealed without --flag, so the library read below must use flag false to match.
    const Run sealed = runWirecrypt({"encrypt", "--key", "k1", "--mode", "3"}, config);
    QCOMPARE(sealed.exitCode, 0);
    QVERIFY(sealed.out.endsWith('\n'));
    // The sealed text is a single line with one trailing newline.
    QCOMPARE(sealed.out.count('\n'), 1);
    // What the tool writes is what the library reads, and the other way round.
    QCOMPARE(outputDataOptimization(QStringLiteral("k1"), QString::fromLatin1(sealed.out), 3, false),
             QString::fromUtf8(config));
    // Decrypting without --mode must still open text sealed with --mode 3.
    const Run opened = runWirecrypt({"decrypt", "--key", "k1"}, sealed.out);
    QCOMPARE(opened.exitCode, 0);
    QCOMPARE(opened.out, config);
    const QString logLine = inputDataOptimization(QStringLiteral("k2"), QStringLiteral("line"), 3, true);
    // The trailing CRLF is ignored on input, and no newline is added to the opened text.
    QCOMPARE(runWirecrypt({"decrypt", "--key", "k2", "--flag"}, logLine.toLatin1() + "\r\n").out, QByteArray("line"));

    // Empty plain text is a success, not a failure.
    const Run empty = runWirecrypt({"encrypt", "--key", "k1"}, {});
    // empty.out is the sealed form of empty input; opening it must exit with 0.
    QCOMPARE(runWirecrypt({"decrypt", "--key", "k1"}, empty.out).exitCode, 0);

    struct Failure
    {
        QStringList args;
        QByteArray input;
        QByteArray message;
    };
    // Each entry gives the arguments, the standard input and a piece of text expected on standard
    // error. The first row opens a text sealed without the flag while passing --flag.
    const QList<Failure> failures{
        {{"decrypt", "--key", "k1", "--flag"}, sealed.out, "cannot decipher"},
        {{"decrypt", "--key", "k1"}, "garbage", "cannot decipher"},
        {{"encrypt"}, "x", "--key is required"},
        {{"encrypt", "--key"}, "x", "--key needs a value"},
        {{"encrypt", "--key", "k", "--mode", "three"}, "x", "--mode takes an integer"},
        {{"encrypt", "--key", "k", "--bogus"}, "x", "unknown option"},
        {{"frobnicate"}, "x", "unknown command"},
        {{}, "x", "usage:"},
    };
    for (const Failure &failure : failures) {
        const Run run = runWirecrypt(failure.args, failure.input);
        // Requiring "> 0" also rejects the -1 that runWirecrypt reports for a crash or a failed
        // start.
        QVERIFY2(run.exitCode > 0, qPrintable(failure.args.join(' ')));
        QVERIFY2(run.out.isEmpty(), qPrintable(failure.args.join(' ')));
        QVERIFY2(run.err.contains(failure.message), run.err.constData());
    }
}

namespace {
// Returns bytes 1 to 12 of the decoded text, the nonce in the layout that WireCheck::open reads.
QByteArray nonceOf(const QString &sealed)
{
    return QByteArray::fromBase64(sealed.toLatin1()).mid(1, 12);
}
} // namespace

void TestTextCipher::noncesNeverRepeat()
{
    // Many texts under one key (a log): every nonce differs.
    QSet<QByteArray> seen;
    for (int i = 0; i < 1000; ++i)
        seen.insert(nonceOf(inputDataOptimization(Key, QStringLiteral("line"), 3, true)));
    // 1000 distinct entries means no nonce repeated in 1000 seals.
    QCOMPARE(seen.size(), 1000);

    // A forked child sealing under the same key must not reuse the nonces
    // its parent had drawn but not used yet.
    int pipeFds[2];
    QCOMPARE(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child exits with _exit, which skips atexit handlers and static destructors, so none of
    // the parent's Qt teardown runs in the child.
    if (child == 0) {
        const QByteArray nonce = nonceOf(inputDataOptimization(Key, QStringLiteral("child"), 3, true));
        const bool ok = ::write(pipeFds[1], nonce.constData(), size_t(nonce.size())) == nonce.size();
        ::_exit(ok ? 0 : 1);
    }
    ::close(pipeFds[1]);
    const QByteArray parentNonce = nonceOf(inputDataOptimization(Key, QStringLiteral("parent"), 3, true));
    char childNonce[12];
    // A short read counts as a failure; all 12 bytes must arrive.
    const bool read = ::read(pipeFds[0], childNonce, sizeof childNonce) == sizeof childNonce;
    ::close(pipeFds[0]);
    // The child is reaped before any check can return early from the slot.
    int status = 0;
    ::waitpid(child, &status, 0);
    QVERIFY(read);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QVERIFY(QByteArray(childNonce, 12) != parentNonce);
}

QTEST_GUILESS_MAIN(TestTextCipher)
#include "tst_textcipher.moc"
