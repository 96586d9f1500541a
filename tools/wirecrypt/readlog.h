#pragma once

#include <QStringList>

// wirecrypt read-log --config PLAIN.json LOGFILE: finds the key of a launcher
// log among the keys the deployment allows and prints the plain records.
int readLogCommand(const QStringList &args);
