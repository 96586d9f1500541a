#pragma once

#include <QList>
#include <QString>

#include <functional>

// The device identifier (DOID): a 32-character text derived once from the
// telemetry device id and then kept in the registry, so later starts reuse it.

// The stored identifier; empty when none is stored or the registry cannot be
// read.
QString readStoredDoid();
// Writes the registry value "DOID"; false when it cannot be written.
bool writeStoredDoid(const QString &doid);

// The stored identifier if there is one, otherwise a newly computed one.
QString candidateDoid();
// The same, taking the device id from `deviceId`, which is only asked when no
// identifier is stored.
QString candidateDoid(const std::function<QString()> &deviceId);

// `n` marker positions in 0..count-1, pairwise more than 1 apart, in random
// order; empty when `count` or `n` does not allow a choice.
QList<int> pickMarkerPositions(int count = 24, int n = 4);

// Stores the adopted identifier: the registry, then the networking library,
// then the telemetry library.
void storeDoid(const QString &doid);

namespace qCommon {

// The 32-character identifier from a 24-character base and four marker
// positions in 0..23. Empty (and logged) when the base is shorter than 24
// characters or a position is out of range.
QString doid_id24(const char *id24, const int positions[]);

} // namespace qCommon
