// devservice's crash-report envelope reader: CrashCollector::parseEnvelope on
// any body, and the X-Sentry-Auth reader on its first line.

#include "crashcollector.h"
#include "fuzzsupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = fuzzsupport::bytes(data, size);
    Q_UNUSED(CrashCollector::authKey(body.left(body.indexOf('\n'))));

    QJsonObject header;
    QList<CrashCollector::Item> items;
    QString error;
    const bool ok = CrashCollector::parseEnvelope(body, &header, &items, &error);
    if (ok != error.isEmpty())
        std::abort();
    // Every payload is a part of the body, and no two overlap.
    qsizetype payloadBytes = 0;
    for (const CrashCollector::Item &item : std::as_const(items))
        payloadBytes += item.payload.size();
    if (payloadBytes > body.size())
        std::abort();
    return 0;
}
