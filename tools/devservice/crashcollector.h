#pragma once

#include "httprequest.h"
#include "httpresponse.h"
#include "recordstore.h"
#include "serviceconfig.h"

// "/api/PROJECT/envelope/": accepts crash-report envelopes for the projects of
// the deployment's DSNs when X-Sentry-Auth carries that DSN's public key, keeps
// the event and writes attachments into the state directory.
class CrashCollector
{
public:
    CrashCollector(const ServiceConfig &config, RecordStore *store, const QString &attachmentDir);

    HttpResponse handle(const HttpRequest &request, const QString &project);

    struct Item
    {
        QJsonObject header;
        QByteArray payload;
    };
    // Splits an envelope into its header and items, using each item's "length"
    // (or, without it, the rest of the line). False with `error` when malformed.
    static bool parseEnvelope(const QByteArray &body, QJsonObject *header, QList<Item> *items, QString *error);
    // The sentry_key of an "X-Sentry-Auth" header value, or empty.
    static QString authKey(const QByteArray &header);

private:
    const ServiceConfig &_config;
    RecordStore *_store;
    QString _attachmentDir;
};
