// Service-side cryptography and codecs against the published test vectors.
#include "apiendpoint.h"
#include "doidissuer.h"
#include "formcodec.h"
#include "reportendpoint.h"
#include "wirecrypto.h"

#include <QtTest>

// Every slot pins fixed inputs to fixed outputs, so any change to a key derivation, cipher layout,
// signature or codec shows up as a mismatch.
class WireCryptoTest : public QObject
{
    Q_OBJECT
private slots:
    void textCipherVector();
    void transportVector();
    void signatureVectors();
    void reportSignature();
    void percentEncoding_data();
    void percentEncoding();
    void strictDecoding();
    void doidIssue();
    void doidRejectsTampering_data();
    void doidRejectsTampering();
};

// The same secret and number with the flag true or false must give two different keys. With a
// fixed 12-byte nonce and an empty third argument, seal is deterministic, so the whole Base64
// envelope can be compared.
void WireCryptoTest::textCipherVector()
{
    QCOMPARE(WireCrypto::textKey("k3yString", 3, true).toHex(),
             QByteArray("5b673881b7e33c6a3241882c89014a854c3ebc533c20c6217ef3b62019b923ae"));
    QCOMPARE(WireCrypto::textKey("k3yString", 3, false).toHex(),
             QByteArray("29e49731e480d0ad44fdc20e284db0ee6256fe26485404ea4596a1b875573824"));
    const QByteArray envelope =
        WireCrypto::seal(WireCrypto::textKey("k3yString", 3, true), QStringLiteral("Hello, 世界").toUtf8(), {},
                         QByteArray::fromHex("000102030405060708090a0b"));
    QCOMPARE(envelope, QByteArray("AQABAgMEBQYHCAkKC0HDhD5JiuIBCY7M+/wRM/fkI5iJ4IdwxR1tQy38"));

    QString plain;
    QVERIFY(WireCrypto::decipherText("k3yString", QString::fromLatin1(envelope), 3, true, &plain));
    QCOMPARE(plain, QStringLiteral("Hello, 世界"));
    // Another flag, a flipped byte or a broken Base64 text never decipher.
    QVERIFY(!WireCrypto::decipherText("k3yString", QString::fromLatin1(envelope), 3, false, &plain));
    // Flips the lowest bit of byte 14 of the decoded envelope and re-encodes it. The text is still
    // valid Base64, but the sealed content is altered and must fail to open.
    QByteArray tampered = QByteArray::fromBase64(envelope);
    tampered[14] = static_cast<char>(tampered[14] ^ 1);
    QVERIFY(!WireCrypto::decipherText("k3yString", QString::fromLatin1(tampered.toBase64()), 3, true, &plain));
    // '*' is outside the Base64 alphabet, and the next input is valid Base64 but far too short to
    // hold an envelope.
    QVERIFY(!WireCrypto::decipherText("k3yString", QStringLiteral("AQAB*gME"), 3, true, &plain));
    QVERIFY(!WireCrypto::decipherText("k3yString", QStringLiteral("AQAB"), 3, true, &plain));
}

void WireCryptoTest::transportVector()
{
    // One secret with the labels "bff" and "risk" must yield unrelated keys.
    const QByteArray bff = WireCrypto::transportKey("AbCdEfGh12345678", "bff");
    QCOMPARE(bff.toHex(), QByteArray("41c08017007c22d26c5a468e18a77d8a5587b5549dbe720c483ef7048c7d5a4b"));
    QCOMPARE(WireCrypto::transportKey("AbCdEfGh12345678", "risk").toHex(),
             QByteArray("44fc766d067239d9b94c827908bc158b16f7eb44a47c6dc9ddf630d7c24730b8"));
    const QByteArray nonce = "0123456789abcdef0123456789abcdef";
    const QByteArray request = "AaChoqOkpaanqKmqqxS9BbwpJXY+3VIFvxAqDn9l4pAI9/EZ";
    QCOMPARE(WireCrypto::seal(bff, R"({"a":1})", "request|" + nonce, QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaab")),
             request);
    QByteArray plain;
    QVERIFY(WireCrypto::open(bff, request, "request|" + nonce, &plain));
    QCOMPARE(plain, QByteArray(R"({"a":1})"));
    QVERIFY(!WireCrypto::open(bff, request, "answer|" + nonce, &plain));

    const QByteArray answer = R"({"code":0,"data":{"ccr":true},"info":"ok","request_id":"r1"})";
    QCOMPARE(WireCrypto::seal(bff, answer, "answer|" + nonce, QByteArray::fromHex("b0b1b2b3b4b5b6b7b8b9babb")),
             QByteArray("AbCxsrO0tba3uLm6u0FIzxMjy6IYGqauYVuR9edNwXjAtjgQ9/YV2s6EwZmsEo7McV0JpshIP0TSN2zvfBKYhJfXpGPws"
                        "ly2mQ3Rg3w2KromAQHUJmxE9As="));
}

void WireCryptoTest::signatureVectors()
{
    const QList<QByteArray> plainValues = {
        "1001", "2002", "DEV123", "D0ID", "1700000000", "0123456789abcdef0123456789abcdef", "0"};
    QCOMPARE(ApiEndpoint::signature("QwErTy1234567890", "/v1/user/common/init", plainValues, "{}"),
             QByteArray("cb312a95fedc5842338f80c463e9da07c6c8356805b78770986bd75ec38e3709"));
    // Only the last value changes, from "0" to "1", and the body becomes the request sealed in
    // transportVector. The signature must change with both.
    QList<QByteArray> encryptedValues = plainValues;
    encryptedValues.last() = "1";
    QCOMPARE(ApiEndpoint::signature("QwErTy1234567890", "/v1/user/common/init", encryptedValues,
                                    "AaChoqOkpaanqKmqqxS9BbwpJXY+3VIFvxAqDn9l4pAI9/EZ"),
             QByteArray("53d98c1d7cff5bc23f8ba3e0178e70b4fea8f10b21a9d91210dca7446fba6d98"));
}

void WireCryptoTest::reportSignature()
{
    // HMAC-MD5 with an empty key over sign key + time stamp (reference values from Python's hmac).
    QCOMPARE(ReportEndpoint::signature("DevClient4uV5", "1700000000"), QByteArray("a4e540a88e4a4ffff7bbc96cb1294ae3"));
    // An empty sign key still yields a 32-hex-digit digest, and it differs from the keyed one.
    QCOMPARE(ReportEndpoint::signature("", "1700000000"), QByteArray("6376b265811878829a0f3e2978e69832"));
}

void WireCryptoTest::percentEncoding_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("unreserved") << QByteArray("Az09-._~") << QByteArray("Az09-._~");
    QTest::newRow("form specials") << QByteArray("a&b=c+d e") << QByteArray("a%26b%3Dc%2Bd%20e");
    QTest::newRow("json") << QByteArray(R"({"k":"v"})") << QByteArray("%7B%22k%22%3A%22v%22%7D");
    QTest::newRow("utf-8") << QStringLiteral("游戏é").toUtf8() << QByteArray("%E6%B8%B8%E6%88%8F%C3%A9");
}

// Each row must encode exactly, decode back to the same bytes, and count as canonical, e.g. "a b"
// becomes "a%20b" and never "a+b".
void WireCryptoTest::percentEncoding()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, encoded);
    QCOMPARE(FormCodec::encode(plain), encoded);
    QByteArray decoded;
    QVERIFY(FormCodec::decode(encoded, &decoded));
    QCOMPARE(decoded, plain);
    QVERIFY(FormCodec::isCanonical(encoded));
}

void WireCryptoTest::strictDecoding()
{
    QByteArray out;
    // These are a lone "%", an escape cut short after one digit, and escapes with non-hex digits.
    for (const QByteArray &broken : {QByteArray("%"), QByteArray("%4"), QByteArray("a%zz"), QByteArray("%G0")})
        QVERIFY2(!FormCodec::decode(broken, &out), broken.constData());
    // Decodable but not what the client makes: lower-case hex, "+" for a blank, raw reserved bytes.
    for (const QByteArray &loose : {QByteArray("%2b"), QByteArray("a+b"), QByteArray("a b"), QByteArray("a%41")})
        QVERIFY2(!FormCodec::isCanonical(loose), loose.constData());
}

void WireCryptoTest::doidIssue()
{
    // The seeds cover an ordinary value, an empty one and a 500-byte one. All must give 32 valid
    // characters, and issuing twice gives the same identifier.
    for (const QByteArray &seed : {QByteArray("device-1"), QByteArray(""), QByteArray("x").repeated(500)}) {
        const QString doid = DoidIssuer::issue(seed);
        QCOMPARE(doid.size(), 32);
        QVERIFY2(DoidIssuer::isValid(doid), qPrintable(doid));
        QCOMPARE(DoidIssuer::issue(seed), doid);
        // Dropping the marker and check characters gives the base back.
        QString base = doid;
        // Removing from the highest index down keeps the lower indices valid, so eight removals
        // leave a 24-character base.
        for (int i : {30, 28, 26, 22, 19, 12, 7, 5})
            base.remove(i, 1);
        // Each marker letter stores a position as its offset from 'A', e.g. 'C' gives 2. Building
        // from the base with these four positions must reproduce the identifier.
        const int positions[4] = {doid.at(5).unicode() - 'A', doid.at(12).unicode() - 'A', doid.at(22).unicode() - 'A',
                                  doid.at(28).unicode() - 'A'};
        QCOMPARE(DoidIssuer::build(base.toLatin1(), positions), doid);
    }
}

void WireCryptoTest::doidRejectsTampering_data()
{
    QTest::addColumn<QString>("doid");
    const QString good = DoidIssuer::issue("device-1");
    QString checkDigit = good;
    // Toggles character 7 between '0' and '1', so it always differs from the original.
    checkDigit[7] = checkDigit[7] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    QString marker = good;
    marker[5] = QLatin1Char('Y');
    QString lower = good.toLower();
    const int adjacent[4] = {0, 1, 10, 20};
    QTest::newRow("check digit") << checkDigit;
    QTest::newRow("marker out of range") << marker;
    QTest::newRow("lower case") << lower;
    // The base has 24 characters, as build expects, and the first two positions, 0 and 1, are
    // adjacent.
    QTest::newRow("adjacent markers") << DoidIssuer::build("0123456789ABCDEF01234567", adjacent);
    // One character short and empty must both be rejected.
    QTest::newRow("short") << good.left(31);
    QTest::newRow("empty") << QString();
}

void WireCryptoTest::doidRejectsTampering()
{
    QFETCH(QString, doid);
    QVERIFY(!DoidIssuer::isValid(doid));
}

QTEST_GUILESS_MAIN(WireCryptoTest)
#include "tst_wirecrypto.moc"
