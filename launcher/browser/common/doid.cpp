/*
 * Derives the 32-character device identifier and keeps it in the registry. candidateDoid returns
 * the stored value when there is one. Otherwise pickMarkerPositions chooses four spread-out
 * positions, 24 upper-case hex digits are taken from the MD5 of the device id, and doid_id24
 * weaves marker and check characters into them. Nothing is written until storeDoid, which pushes
 * the adopted identifier to the registry, the networking library and the telemetry library in that
 * order.
 */
#include "doid.h"

#include <libbeacon.h>
#include <libwire.h>
#include <platform/registry.h>

#include <QCryptographicHash>
#include <QDebug>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char *const kDoidKey = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VireoZkit";
const char *const kDoidValue = "DOID";
const char kHexDigits[] = "0123456789ABCDEF";
constexpr int kBaseLength = 24;
constexpr int kMarkerCount = 4;
// pickMarkerPositions refuses a range larger than this rather than build and shuffle a list that
// long.
constexpr int kMaxPositionRange = 1 << 16;

} // namespace

QString readStoredDoid()
{
    return QString::fromStdString(platform::registry::readString(kDoidKey, kDoidValue));
}

bool writeStoredDoid(const QString &doid)
{
    const bool written = platform::registry::writeString(kDoidKey, kDoidValue, doid.toStdString());
    if (!written)
        qWarning() << "writeStoredDoid: cannot write the registry value" << kDoidValue;
    return written;
}

QList<int> pickMarkerPositions(int count, int n)
{
    QList<int> picked;
    // A shift by a negative or too wide count is undefined; no choice then.
    if (count <= 0 || n <= 0 || n >= 31 || (count >> n) == 0)
        return picked;
    if (count > kMaxPositionRange) {
        qWarning() << "pickMarkerPositions: range" << count << "too large";
        return picked;
    }

    // The guard admits only count of at least 2^n (24 against 16 for the defaults). Each kept
    // value rules out itself and its two neighbours, so at most 3(n-1) values are blocked before
    // the last pick, which is fewer than count. The loop below therefore always finds n values.
    QList<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    // Reseeded from the clock in whole seconds on every call, so calls within the same second
    // shuffle alike.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (int i = count - 1; i >= 1; --i)
        order.swapItemsAt(i, std::rand() % (i + 1));

    // Greedy pass in shuffled order: a value is kept only if it differs by more than 1 from every
    // kept one. The result stays in shuffled order, not sorted.
    for (int value : order) {
        bool apart = true;
        for (int accepted : picked) {
            if (std::abs(value - accepted) <= 1) {
                apart = false;
                break;
            }
        }
        if (apart) {
            picked.append(value);
            if (picked.size() == n)
                break;
        }
    }
    return picked;
}

namespace qCommon {

QString doid_id24(const char *id24, const int positions[])
{
    if (!id24 || !positions) {
        qWarning() << "doid_id24: no base or no positions";
        return QString();
    }
    // strnlen reads at most 24 bytes, so a longer base is accepted and only its first 24
    // characters are used.
    const size_t baseLength = strnlen(id24, kBaseLength);
    if (baseLength < static_cast<size_t>(kBaseLength)) {
        qWarning() << "doid_id24: base has" << baseLength << "characters, 24 needed";
        return QString();
    }
    for (int i = 0; i < kMarkerCount; ++i) {
        if (positions[i] < 0 || positions[i] >= kBaseLength) {
            qWarning() << "doid_id24: marker position" << positions[i] << "outside 0..23";
            return QString();
        }
    }
    const QByteArray base(id24, kBaseLength);
    qDebug().noquote() << "id24:" << QString::fromLatin1(base);

    char markers[kMarkerCount];
    char covered[kMarkerCount];
    for (int i = 0; i < kMarkerCount; ++i) {
        // A marker is the letter for its position, from 'A' for 0 to 'X' for 23. covered keeps the
        // base character that stood at that position.
        markers[i] = static_cast<char>('A' + positions[i]);
        covered[i] = base[positions[i]];
    }
    qDebug().noquote() << "chars1:" << QString::fromLatin1(markers, kMarkerCount);

    // Markers go in after base characters 4, 9, 17 and 21.
    QByteArray id28;
    id28.reserve(28);
    // Segments of 5, 5, 8, 4 and 2 base characters, with a marker after each of the first four,
    // make 28. Marker i goes in by index i, whatever its position value.
    id28.append(base.mid(0, 5)).append(markers[0]);
    id28.append(base.mid(5, 5)).append(markers[1]);
    id28.append(base.mid(10, 8)).append(markers[2]);
    id28.append(base.mid(18, 4)).append(markers[3]);
    id28.append(base.mid(22, 2));
    qDebug().noquote() << "id28:" << QString::fromLatin1(id28);

    char checks[kMarkerCount];
    for (int i = 0; i < kMarkerCount; ++i)
        checks[i] = kHexDigits[(covered[i] ^ markers[i]) & 15];
    qDebug().noquote() << "chars2:" << QString::fromLatin1(checks, kMarkerCount);

    // Check characters go in after intermediate characters 6, 17, 23 and 26.
    QByteArray id32;
    id32.reserve(32);
    id32.append(id28.mid(0, 7)).append(checks[0]);
    id32.append(id28.mid(7, 11)).append(checks[1]);
    id32.append(id28.mid(18, 6)).append(checks[2]);
    id32.append(id28.mid(24, 3)).append(checks[3]);
    id32.append(id28.mid(27, 1));
    const QString doid = QString::fromLatin1(id32);
    qDebug().noquote() << "DOID:" << doid;
    return doid;
}

} // namespace qCommon

QString candidateDoid(const std::function<QString()> &deviceId)
{
    // A stored identifier wins without deviceId being called. An unreadable registry reads as
    // empty and leads to a fresh identifier.
    const QString stored = readStoredDoid();
    if (!stored.isEmpty())
        return stored;

    const QList<int> positions = pickMarkerPositions(kBaseLength, kMarkerCount);
    if (positions.size() != kMarkerCount) {
        qWarning() << "candidateDoid: could not choose marker positions";
        return QString();
    }
    const QByteArray digest = QCryptographicHash::hash(deviceId().toUtf8(), QCryptographicHash::Md5).toHex().toUpper();
    // The upper-case MD5 hex is 32 characters, and hex digits 6 through 29 form the base. The new
    // identifier is not stored here.
    const QByteArray base = digest.mid(6, kBaseLength);
    return qCommon::doid_id24(base.constData(), positions.constData());
}

QString candidateDoid()
{
    return candidateDoid([] { return libbeacon::ins()->deviceId(); });
}

void storeDoid(const QString &doid)
{
    // The registry result is not checked, so both libraries get the identifier even when the write
    // fails.
    writeStoredDoid(doid);
    libwire::resetDoid(doid);
    libbeacon::ins()->setDoid(doid);
}
