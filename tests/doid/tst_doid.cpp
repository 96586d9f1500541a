/*
 * Checks the 32-character identifier that qCommon::doid_id24 builds from a 24-character base and
 * four positions, by reading it back with decode below, which rebuilds it independently. Fixed,
 * random and device-id-derived bases must all decode to the expected base and positions, and
 * positions chosen by pickMarkerPositions must lie in range and never touch. The remaining slots
 * cover the stored value under the registry key: candidateDoid returns a non-empty stored
 * identifier without calling its device-id function. init deletes that value before each slot, so
 * none sees what the previous one wrote.
 */
#include "doid.h"

#include <platform/registry.h>

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTest>

#include <climits>

namespace {

// Registry key whose DOID value the storage functions read and write.
const char *const kKey = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VireoZkit";
// Fixed indexes of the four marker letters and four check characters in the 32-character
// identifier; dropping these eight leaves the 24-character base.
const int kMarkerAt[4] = {5, 12, 22, 28};
const int kCheckAt[4] = {7, 19, 26, 30};

// Reads an identifier back the way the service does: the marker letters give
// the positions, the check characters must match, and removing both gives the
// base. Returns an empty base (with `why`) when a property does not hold.
QByteArray decode(const QString &doid, QList<int> &positions, QString &why)
{
    const QByteArray text = doid.toLatin1();
    if (text.size() != 32) {
        why = "length " + QString::number(text.size());
        return {};
    }
    QByteArray base;
    for (int i = 0; i < 32; ++i) {
        bool skip = false;
        for (int k = 0; k < 4; ++k)
            skip = skip || i == kMarkerAt[k] || i == kCheckAt[k];
        if (!skip)
            base.append(text[i]);
    }
    positions.clear();
    for (int k = 0; k < 4; ++k) {
        // A marker from 'A' to 'X' names a base position 0 to 23 as its distance from 'A'.
        const char marker = text[kMarkerAt[k]];
        if (marker < 'A' || marker > 'X') {
            why = QString("marker %1 is '%2'").arg(k).arg(marker);
            return {};
        }
        const int p = marker - 'A';
        positions.append(p);
        // The check is the hex digit of the low four bits of base character XOR marker; for base
        // "0123456789ABCDEF01234567" and position 0, marker 'A' (0x41) XOR '0' (0x30) is 0x71,
        // giving '1' at index 7.
        const char check = "0123456789ABCDEF"[(base[p] ^ marker) & 15];
        if (text[kCheckAt[k]] != check) {
            why = QString("check %1 is '%2', expected '%3'").arg(k).arg(text[kCheckAt[k]]).arg(check);
            return {};
        }
    }
    return base;
}

// True when no two positions are equal or adjacent; lists of zero or one position pass.
bool apart(const QList<int> &positions)
{
    for (int i = 0; i < positions.size(); ++i) {
        for (int j = i + 1; j < positions.size(); ++j) {
            if (qAbs(positions[i] - positions[j]) <= 1)
                return false;
        }
    }
    return true;
}

// Four positions in 0..23, pairwise more than 1 apart, drawn independently of
// the code under test.
QList<int> randomPositions(QRandomGenerator &random)
{
    QList<int> positions;
    // Rejection sampling: a draw that equals or touches a kept position is dropped, and four such
    // positions fit in 0..23 (for example 0, 2, 4, 6), so the loop ends.
    while (positions.size() < 4) {
        const int p = static_cast<int>(random.bounded(24));
        positions.append(p);
        if (!apart(positions))
            positions.removeLast();
    }
    return positions;
}

} // namespace

class DoidTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The identifier's steps are logged at debug level; thousands of
        // rounds would drown the test output.
        QLoggingCategory::setFilterRules("default.debug=false");
    }

    // Runs before every slot, so each starts with nothing stored.
    void init() { platform::registry::remove(kKey, "DOID"); }

    void knownIdentifier()
    {
        const int positions[4] = {0, 5, 10, 20};
        // Positions 0, 5, 10 and 20 become markers 'A', 'F', 'K' and 'U' at indexes 5, 12, 22 and
        // 28, each with its check character at a later fixed index.
        QCOMPARE(qCommon::doid_id24("0123456789ABCDEF01234567", positions),
                 QString("01234A516789FABCDEF301K234A5U617"));
    }

    void propertiesOverRandomBasesAndPositions()
    {
        // Fixed seed, so the 2000 rounds are the same on every run and a failure can be
        // reproduced.
        QRandomGenerator random(20261212);
        for (int round = 0; round < 2000; ++round) {
            // Upper-case hex digits 6 to 29 of an MD5, the same base shape candidateDoid derives
            // from a device id.
            const QByteArray base =
                QCryptographicHash::hash(QByteArray::number(random.generate64()), QCryptographicHash::Md5)
                    .toHex()
                    .toUpper()
                    .mid(6, 24);
            const QList<int> positions = randomPositions(random);
            const QString doid = qCommon::doid_id24(base.constData(), positions.constData());
            QList<int> decoded;
            QString why;
            QCOMPARE(decode(doid, decoded, why), base);
            QVERIFY2(why.isEmpty(), qPrintable(doid + ": " + why));
            // decode returns positions in marker order, so they must match the drawn order
            // exactly.
            QCOMPARE(decoded, positions);
        }
    }

    void candidateFromDeviceId()
    {
        // Without a stored identifier the candidate comes from the device id:
        // its upper-case MD5 digits 6..29 are the base.
        for (const QString &deviceId : {QString("5F2B9C0D7E3A41A6B8C4D2E1F0A9B7C3"), QString(),
                                        QString::fromUtf8("\xe8\xae\xbe\xe5\xa4\x87-\"quoted\"\n")}) {
            // The three ids are an ordinary one, an empty one, and non-ASCII text with quotes and
            // a newline; each is hashed as UTF-8 for the expected base.
            const QString doid = candidateDoid([&] { return deviceId; });
            QList<int> positions;
            QString why;
            const QByteArray expected =
                QCryptographicHash::hash(deviceId.toUtf8(), QCryptographicHash::Md5).toHex().toUpper().mid(6, 24);
            QCOMPARE(decode(doid, positions, why), expected);
            QVERIFY2(why.isEmpty(), qPrintable(why));
            QVERIFY(apart(positions));
        }
    }

    void pickedPositions_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("expected");
        // Rows fix the accepted ranges: 24 or 16 values give four positions, while a range of 15,
        // zero, negative or INT_MAX, or asking for zero, a negative count or 64, gives an empty
        // list.
        QTest::newRow("identifier") << 24 << 4 << 4;
        QTest::newRow("smallest range for four") << 16 << 4 << 4;
        QTest::newRow("range too small") << 15 << 4 << 0;
        QTest::newRow("no range") << 0 << 4 << 0;
        QTest::newRow("negative range") << -24 << 4 << 0;
        QTest::newRow("none wanted") << 24 << 0 << 0;
        QTest::newRow("negative count wanted") << 24 << -1 << 0;
        QTest::newRow("too many wanted") << INT_MAX << 64 << 0;
        QTest::newRow("huge range") << INT_MAX << 4 << 0;
    }

    void pickedPositions()
    {
        QFETCH(int, count);
        QFETCH(int, n);
        QFETCH(int, expected);
        const QList<int> positions = pickMarkerPositions(count, n);
        QCOMPARE(positions.size(), expected);
        // An empty result passes apart and the range loop, so only its size is checked in those
        // rows.
        QVERIFY(apart(positions));
        for (int p : positions)
            QVERIFY(p >= 0 && p < count);
    }

    void unsafeInputGivesEmpty_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<int>("position");
        // Bases shorter than 24 bytes or with a NUL inside, and a fourth position outside 0..23,
        // must give an empty identifier.
        QTest::newRow("short base") << QByteArray("0123456789ABCDEF") << 3;
        QTest::newRow("empty base") << QByteArray("") << 3;
        QTest::newRow("NUL inside base") << QByteArray("0123456789\0BCDEF01234567", 24) << 3;
        QTest::newRow("negative position") << QByteArray("0123456789ABCDEF01234567") << -1;
        QTest::newRow("position past base") << QByteArray("0123456789ABCDEF01234567") << 24;
        QTest::newRow("huge position") << QByteArray("0123456789ABCDEF01234567") << INT_MAX;
    }

    void unsafeInputGivesEmpty()
    {
        QFETCH(QByteArray, base);
        QFETCH(int, position);
        const int positions[4] = {1, 7, 13, position};
        QCOMPARE(qCommon::doid_id24(base.constData(), positions), QString());
        // A null base or null positions must give empty as well, in every row.
        QCOMPARE(qCommon::doid_id24(nullptr, positions), QString());
        QCOMPARE(qCommon::doid_id24("0123456789ABCDEF01234567", nullptr), QString());
    }

    void storedIdentifierWins_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("consultsDeviceId");
        // Any stored text, even one not shaped like an identifier, is returned as it stands; only
        // an empty stored value falls through to the device id.
        QTest::newRow("stored") << "01234A516789FABCDEF301K234A5U617" << false;
        QTest::newRow("served by the service, any text") << "server-side id" << false;
        QTest::newRow("stored empty") << "" << true;
    }

    void storedIdentifierWins()
    {
        QFETCH(QString, stored);
        QFETCH(bool, consultsDeviceId);
        // writeStoredDoid reports success, and the value must read back unchanged before
        // candidateDoid is asked.
        QVERIFY(writeStoredDoid(stored));
        QCOMPARE(readStoredDoid(), stored);

        bool consulted = false;
        const QString doid = candidateDoid([&] {
            consulted = true;
            return QString("device");
        });
        QCOMPARE(consulted, consultsDeviceId);
        if (!consultsDeviceId)
            QCOMPARE(doid, stored);
        else
            QCOMPARE(doid.size(), 32);
    }

    void storedIdentifierIsReusedNextTime()
    {
        const int positions[4] = {3, 9, 15, 21};
        const QString adopted = qCommon::doid_id24("FEDCBA9876543210FEDCBA98", positions);
        // storeDoid's result is not checked; the read-back on the next line is what proves the
        // value was stored.
        storeDoid(adopted);
        QCOMPARE(readStoredDoid(), adopted);
        bool consulted = false;
        QCOMPARE(candidateDoid([&] {
                     consulted = true;
                     return QString("device");
                 }),
                 adopted);
        QVERIFY(!consulted);
    }

    // Relies on init having removed the value.
    void nothingStoredReadsEmpty() { QCOMPARE(readStoredDoid(), QString()); }
};

QTEST_GUILESS_MAIN(DoidTest)
#include "tst_doid.moc"
