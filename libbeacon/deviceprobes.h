#pragma once

#include "libbeacon_global.h"

#include <QString>
#include <QStringList>

// The machine's identifiers and facts, each read from the nearest source this
// system has (see the table in deviceprobes.cpp). Every probe answers an empty
// string (or 0) when its source is missing and never throws.
namespace deviceprobe {

// Registry key shared with the installer; "UUID" holds the device UUID.
LIBBEACON_EXPORT extern const char *const kVireoZkitKey;

// Time limit of every console tool a probe runs.
constexpr int kConsoleTimeoutMs = 2000;

// Runs a console tool with the time limit; its standard output, or empty when
// it could not run, failed or ran out of time.
LIBBEACON_EXPORT QByteArray runConsoleCommand(const QString &program, const QStringList &args);

LIBBEACON_EXPORT QString deviceUuid();
LIBBEACON_EXPORT QString boardSerial();
LIBBEACON_EXPORT QString processorId();
LIBBEACON_EXPORT QString systemProductUuid();
LIBBEACON_EXPORT QString diskSerials();
LIBBEACON_EXPORT QString machineGuid();
LIBBEACON_EXPORT QString productId();
LIBBEACON_EXPORT QString macAddress();
LIBBEACON_EXPORT QString networkType();
LIBBEACON_EXPORT QString computerName();
LIBBEACON_EXPORT QString localeName();
LIBBEACON_EXPORT QString systemSoftware();
LIBBEACON_EXPORT QString processorString();
LIBBEACON_EXPORT QString memoryModules();
LIBBEACON_EXPORT QString gpuModel();
LIBBEACON_EXPORT QString gpuDriverVersion();

struct ScreenFacts
{
    int width = 0;
    int height = 0;
    int density = 0;
};
// The primary screen. Read directly on the GUI thread; other threads get the
// figures last taken there (zeros until the GUI thread has looked once).
LIBBEACON_EXPORT ScreenFacts screen();
// Takes the first look at the screen, at once on the GUI thread, else as soon
// as the GUI thread runs its event loop.
LIBBEACON_EXPORT void primeScreen();

// MiB, decimal; "0" when the volume cannot be queried.
LIBBEACON_EXPORT QString diskTotalMiB();
LIBBEACON_EXPORT QString diskFreeMiB();
LIBBEACON_EXPORT QString processMemoryMiB();
LIBBEACON_EXPORT QString totalMemoryMiB();

// Runs the slow probes once so that later records and getters find them cached.
LIBBEACON_EXPORT void warmUp();
// True once warmUp() has finished: from then on no probe starts a console tool,
// so a full device record costs no more than a few file and registry reads.
LIBBEACON_EXPORT bool isWarm();

} // namespace deviceprobe
