#pragma once

#include <QString>
#include <QStringList>

// The key of the enciphered log. It is put together from five pieces of the
// deployment in a random order per run and never stored anywhere.
namespace logkey {

// The five pieces in their natural order (version, BFF host, risk host,
// package name, program word). Hosts are the production ones.
QStringList pieces(const QString &version, const QString &bffProdHost, const QString &riskProdHost,
                   const QString &packageName);

// The key for one particular order of the pieces: 64 lower-case hex digits.
QString keyFromOrderedPieces(const QStringList &ordered, const QString &version);

// Every key a run could have used: one per order of the pieces.
QStringList allCandidateKeys(const QString &version, const QString &bffProdHost, const QString &riskProdHost,
                             const QString &packageName);

} // namespace logkey
