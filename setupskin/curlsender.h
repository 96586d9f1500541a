#pragma once

#include <QString>

// The installer's telemetry transport: each report is posted with libcurl on
// the telemetry worker thread, which waits until the transfer ends.
class CurlSender
{
public:
    // Makes libbeacon send through send(); certificates come from
    // "curl-ca-bundle.crt" in `pluginDir` (the system's when it is missing).
    static void install(const QString &pluginDir);

    static void send(const QString &url, const QString &body, const QString &requestId);

    static QString caFile();
};
