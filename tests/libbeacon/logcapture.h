#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// Collects every Qt log line of the process (from any thread).
class LogCapture
{
public:
    static void install();
    static QStringList lines();
    static bool contains(const QString &text);
};
