#pragma once

#include "sentry.h"

#include <string>
#include <vector>

namespace crashreport {

// Everything the signal handler needs, rendered before any crash so that the
// handler itself only has to copy bytes with async-signal-safe calls.
struct CrashSetup
{
    struct Attachment
    {
        std::string path;     // file to copy at crash time
        std::string nameJson; // base name as a JSON string literal
    };

    std::string eventId;     // 32 lower-case hexadecimal digits
    std::string tmpPath;     // <pending>/<event_id>.tmp
    std::string crashPath;   // <pending>/<event_id>.crash
    std::string releaseJson; // JSON string literal, empty when unset
    std::string environmentJson;
    std::vector<Attachment> attachments;
    sentry_crash_function_t onCrash = nullptr;
    void *closure = nullptr;
};

// The process-wide handler of fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT). It writes one pending report per crash (layout in
// docs/crash-reports.md), then lets the process die with the signal.
class CrashHandler
{
public:
    // Installs the handler with `setup`, replacing any earlier one. Also gives
    // the calling thread an alternate signal stack, so a stack overflow on it
    // can still be reported.
    static void install(const CrashSetup &setup);
    static void uninstall();
    static bool isInstalled();

    // The user object as one line of JSON; empty clears it. Kept across
    // install/uninstall, as the user may be set before or after start-up.
    static void setUserJson(const std::string &json);
};

} // namespace crashreport
