/*
 * Builds the telemetry report form the service checks. reportFields lists seven fields in
 * ascending key order, with a signature over the client key and the timestamp. reportFormBody
 * joins them as key=value pairs separated by '&'.
 */
#include "reportform.h"

#include "formcodec.h"
#include "reportendpoint.h"
#include "serviceconfig.h"

ReportFields reportFields(const ServiceConfig &config, const QByteArray &tlog, const QByteArray &timestamp)
{
    return {{"app", "rivad"},
            {"clientid", config.clientId.toUtf8()},
            {"format", "json"},
            {"lang", "zh-cn"},
            {"sign", ReportEndpoint::signature(config.clientKey, timestamp)},
            {"timestamp", timestamp},
            {"tlog", tlog}};
}

QByteArray reportFormBody(const ReportFields &fields)
{
    QByteArray body;
    for (const auto &f : fields) {
        if (!body.isEmpty())
            body += '&';
        // Only values go through FormCodec::encode; keys are appended as they are.
        body += f.first + '=' + FormCodec::encode(f.second);
    }
    return body;
}
