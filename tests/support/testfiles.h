#pragma once

#include <QByteArray>
#include <QString>

// Small file helpers of the tests.

// Writes `content` to `path`, making the missing folders; false on any error.
bool writeFile(const QString &path, const QByteArray &content);
// The content of `path`, or `missing` when it cannot be read (a marker such
// as "<missing>" makes a failed comparison say why).
QByteArray readFile(const QString &path, const QByteArray &missing = QByteArray());
