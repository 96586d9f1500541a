#pragma once

#include "httprequest.h"
#include "httpresponse.h"
#include "recordstore.h"
#include "serviceconfig.h"

// "/v1/log/sendtlog": checks the telemetry form exactly as the client library
// builds it (fields, order, percent-encoding, HMAC-MD5 signature), deciphers the
// activation record, and keeps every form it accepted and the newest rejected
// ones, cut short (a rejected form may be anything a client sent).
class ReportEndpoint
{
public:
    static constexpr int KeptRejectedForms = 100;
    // Characters kept of each header and field value of a rejected form.
    static constexpr int KeptValueChars = 512;
    static constexpr int KeptHeaders = 64;

    ReportEndpoint(const ServiceConfig &config, RecordStore *store);

    HttpResponse handle(const HttpRequest &request);

    // The form signature: hex(HMAC-MD5(empty key, signKey + timestamp)).
    static QByteArray signature(const QString &signKey, const QByteArray &timestamp);

private:
    struct Outcome
    {
        int status = 200;
        QString error;
    };

    Outcome check(const HttpRequest &request, QJsonObject *entry) const;
    static void shorten(QJsonObject *entry);

    const ServiceConfig &_config;
    RecordStore *_store;
};
