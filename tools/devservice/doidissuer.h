#pragma once

#include <QByteArray>
#include <QString>

// Device identifiers as the risk API hands them out: 32 characters made of a
// 24-character hexadecimal base, four marker letters (A-X, naming base
// positions) at 5, 12, 22, 28 and four check digits at 7, 19, 26, 30.
class DoidIssuer
{
public:
    // True for a well-formed identifier: markers in range, pairwise at least two
    // apart, and check digits that match the base characters they name.
    static bool isValid(const QString &doid);
    // A new identifier derived from `seed` (same seed, same identifier).
    static QString issue(const QByteArray &seed);
    // The identifier built from a 24-character base and four marker positions.
    static QString build(const QByteArray &base24, const int positions[4]);
};
