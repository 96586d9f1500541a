#pragma once

namespace crashreport {

// One diagnostic line on standard error, prefixed with "crashreport: ".
void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace crashreport
