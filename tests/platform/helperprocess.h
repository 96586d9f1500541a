#pragma once

#include <QProcess>
#include <QStringList>
#include <QTest>

// Starts the platform test helper with `args` and, when `firstLine` is given,
// waits for the line it prints once it is ready.
inline bool startHelper(QProcess &process, const QStringList &args, QByteArray *firstLine = nullptr)
{
    process.setProgram(QStringLiteral(VZ_PLATFORM_HELPER));
    process.setArguments(args);
    process.start();
    if (!process.waitForStarted(5000))
        return false;
    if (!firstLine)
        return true;
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000))
            return false;
    }
    *firstLine = process.readLine().trimmed();
    return true;
}
