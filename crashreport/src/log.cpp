/*
 * Formats into a 1024-byte buffer, so longer messages are cut short, then writes one prefixed line
 * to standard error.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>

namespace crashreport {

void logLine(const char *format, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    std::fprintf(stderr, "crashreport: %s\n", buf);
}

} // namespace crashreport
