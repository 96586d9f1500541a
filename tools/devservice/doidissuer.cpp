/*
 * Issues and checks 32-character device identifiers. issue hashes the seed with MD5, takes 24
 * upper-case hex characters of the digest as the base and picks four marker positions. build
 * interleaves marker letters and check digits into a base. isValid strips markers and check
 * digits, rebuilds through build and compares, so issuing and checking share one layout.
 */
#include "doidissuer.h"

#include <QCryptographicHash>

namespace {

const char HexDigits[] = "0123456789ABCDEF";
const int MarkerIndex[4] = {5, 12, 22, 28};
const int CheckIndex[4] = {7, 19, 26, 30};

} // namespace

QString DoidIssuer::build(const QByteArray &base24, const int positions[4])
{
    const QByteArray &b = base24;
    char m[4];
    char k[4];
    for (int i = 0; i < 4; ++i) {
        m[i] = static_cast<char>('A' + positions[i]);
        // Check digit: the low four bits of the named base character XOR its marker letter.
        // Example: position 3 gives marker 'D' (0x44); a base character 'A' (0x41) yields 0x05, so
        // '5'.
        k[i] = HexDigits[(b.at(positions[i]) ^ m[i]) & 15];
    }
    // Markers go in after 5, 10, 18 and 22 base characters. The check digits then go in after 7,
    // 18, 24 and 27 characters of that 28-character string, which puts them at 7, 19, 26, 30 and
    // the markers at 5, 12, 22, 28.
    const QByteArray t =
        b.mid(0, 5) + m[0] + b.mid(5, 5) + m[1] + b.mid(10, 8) + m[2] + b.mid(18, 4) + m[3] + b.mid(22, 2);
    const QByteArray id =
        t.mid(0, 7) + k[0] + t.mid(7, 11) + k[1] + t.mid(18, 6) + k[2] + t.mid(24, 3) + k[3] + t.mid(27, 1);
    return QString::fromLatin1(id);
}

bool DoidIssuer::isValid(const QString &doid)
{
    if (doid.size() != 32)
        return false;
    const QByteArray id = doid.toLatin1();
    int positions[4];
    for (int i = 0; i < 4; ++i) {
        const char m = id.at(MarkerIndex[i]);
        // 'A'..'X' maps to 0..23, the only base positions build can index.
        if (m < 'A' || m > 'X')
            return false;
        positions[i] = m - 'A';
        for (int j = 0; j < i; ++j) {
            // Distance is linear, not wrapping: 0 and 23 count as apart.
            if (qAbs(positions[i] - positions[j]) < 2)
                return false;
        }
    }
    QByteArray base;
    for (int i = 0; i < 32; ++i) {
        bool skip = false;
        for (int j = 0; j < 4; ++j)
            skip = skip || i == MarkerIndex[j] || i == CheckIndex[j];
        if (skip)
            continue;
        const char c = id.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
        base.append(c);
    }
    // Rebuilding and comparing checks all four check digits at once; lower-case or non-hex base
    // characters have already failed above.
    return build(base, positions) == doid;
}

QString DoidIssuer::issue(const QByteArray &seed)
{
    const QByteArray digest = QCryptographicHash::hash(seed, QCryptographicHash::Md5);
    const QByteArray base = digest.toHex().toUpper().mid(6, 24);
    // Marker positions from the digest: walk 0..23 from a digest-chosen start
    // and take values at least two apart from those already taken.
    int positions[4];
    int count = 0;
    const int start = static_cast<unsigned char>(digest.at(0)) % 24;
    const int stride = 5 + 2 * (static_cast<unsigned char>(digest.at(1)) % 3); // 5, 7 or 9: coprime to 24
    // The stride is coprime to 24, so the walk visits all 24 values. Three taken values block at
    // most nine, so four positions are always found. Example: start 2, stride 5 gives 2, 7, 12,
    // 17.
    for (int i = 0; i < 24 && count < 4; ++i) {
        const int p = (start + i * stride) % 24;
        bool apart = true;
        for (int j = 0; j < count; ++j)
            apart = apart && qAbs(p - positions[j]) > 1;
        if (apart)
            positions[count++] = p;
    }
    return build(base, positions);
}
