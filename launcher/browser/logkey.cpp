/*
 * Builds the log key. pieces() derives five strings from the version, two hosts, the package name
 * and a fixed word. keyFromOrderedPieces() joins them in a given order, reverses the text, strips
 * the reversed version and returns the SHA-256 as hex. allCandidateKeys() tries all 120 orders, so
 * a log can be read without knowing the order its run shuffled.
 */
#include "logkey.h"

#include <QCryptographicHash>

#include <algorithm>

namespace logkey {

namespace {

QString xoredDigest(const QString &text, int mask)
{
    // Each of the 32 hex digits of the MD5 is XORed with mask to give one character; pieces()
    // keeps three of them.
    const QByteArray hex = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
    QString out;
    for (char c : hex)
        out += QChar(ushort(uchar(c) ^ mask));
    return out;
}

} // namespace

QStringList pieces(const QString &version, const QString &bffProdHost, const QString &riskProdHost,
                   const QString &packageName)
{
    QString package;
    // Takes characters 3 to 7 of the package name, each lowered by 3; a shorter name gives fewer
    // characters or none.
    for (const QChar c : packageName.mid(3, 5))
        package += QChar(ushort(c.unicode() - 3));
    const QString word = QStringLiteral("vireozkitlaunchr");
    const QString rotated = word.mid(4) + word.left(4);
    return {version, xoredDigest(bffProdHost, 88).mid(5, 3), xoredDigest(riskProdHost, 120).mid(4, 3), package,
            QString::fromLatin1(rotated.toLatin1().toBase64())};
}

QString keyFromOrderedPieces(const QStringList &ordered, const QString &version)
{
    QString joined = ordered.join(QString());
    std::reverse(joined.begin(), joined.end());
    QString reversedVersion = version;
    std::reverse(reversedVersion.begin(), reversedVersion.end());
    // The joined text was reversed, so the version piece appears reversed, and this removes every
    // occurrence of it. An empty version is skipped.
    if (!reversedVersion.isEmpty())
        joined.remove(reversedVersion);
    return QString::fromLatin1(QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QStringList allCandidateKeys(const QString &version, const QString &bffProdHost, const QString &riskProdHost,
                             const QString &packageName)
{
    const QStringList parts = pieces(version, bffProdHost, riskProdHost, packageName);
    QList<int> order{0, 1, 2, 3, 4};
    QStringList keys;
    do {
        QStringList ordered;
        for (int i : order)
            ordered << parts.at(i);
        const QString key = keyFromOrderedPieces(ordered, version);
        // Different orders can yield the same key, for example when two pieces are equal;
        // duplicates are skipped, so the list may hold fewer than 120 keys.
        if (!keys.contains(key))
            keys << key;
    } while (std::next_permutation(order.begin(), order.end()));
    return keys;
}

} // namespace logkey
