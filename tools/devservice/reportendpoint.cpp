/*
 * Validates POSTed telemetry forms and records each one in the RecordStore. handle() starts an
 * entry with the receipt time and headers. check() then adds the fields, the encryption marker,
 * the cipher used and the parsed record, as far as validation gets. handle() marks the entry
 * accepted or stores the error, passes rejected entries through shorten(), and then
 * RecordStore::append assigns the id. check() runs in a fixed order: content type, field names and
 * order, per-value percent-encoding and UTF-8, fixed values and clientid, timestamp and signature,
 * encryption headers, then the record itself, and returns at the first failure with its HTTP
 * status.
 */
#include "reportendpoint.h"

#include "formcodec.h"
#include "wirecrypto.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QUuid>

namespace {

// The client sends exactly these fields, in ascending key order.
const QList<QByteArray> FormFields = {"app", "clientid", "format", "lang", "sign", "timestamp", "tlog"};
// Value of the record's "part_event" that marks the activation record; check() requires the
// X-Encrypt headers on it and rejects them on any other record.
const char *ActiveEvent = "SDKRouterEventActive";

// Decodes in one stateless pass, so hasError() covers the whole input; on invalid UTF-8 `text` is
// still filled with the decoder's output but false is returned.
bool toUtf8Text(const QByteArray &bytes, QString *text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = decoder(bytes);
    return !decoder.hasError();
}

// Accepts 1 to 19 ASCII digits with no sign or spaces, e.g. "12345" passes while "" and "-5" fail;
// the timestamp is later used only as bytes and never converted to a number.
bool isDecimal(const QByteArray &s)
{
    if (s.isEmpty() || s.size() > 19)
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

// The config is held by reference and the store by pointer, so both must outlive the endpoint; the
// store's limit on rejected entries is set to KeptRejectedForms here.
ReportEndpoint::ReportEndpoint(const ServiceConfig &config, RecordStore *store)
    : _config(config)
    , _store(store)
{
    _store->setMaxRejected(KeptRejectedForms);
}

// toHex() produces 32 lowercase hex characters, so a client sign written in upper case fails the
// byte comparison in check().
QByteArray ReportEndpoint::signature(const QString &signKey, const QByteArray &timestamp)
{
    return WireCrypto::hmacMd5(QByteArray(), signKey.toUtf8() + timestamp).toHex();
}

HttpResponse ReportEndpoint::handle(const HttpRequest &request)
{
    // Non-POST requests are answered before anything is stored, so they never appear among the
    // recorded entries.
    if (request.method != "POST")
        return HttpResponse::error(405, QStringLiteral("use POST"));

    QJsonObject entry{{"received", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                      {"headers", request.headersJson()}};
    // check() writes into `entry` as it goes, so a rejected entry keeps whatever was parsed before
    // the failing step.
    const Outcome outcome = check(request, &entry);
    entry.insert("accepted", outcome.error.isEmpty());
    if (!outcome.error.isEmpty()) {
        entry.insert("error", outcome.error);
        // Only rejected entries are shortened; accepted ones are stored in full.
        shorten(&entry);
    }
    // The store assigns the id, which both responses quote in their note.
    const int id = _store->append(entry);

    if (!outcome.error.isEmpty()) {
        HttpResponse r = HttpResponse::error(outcome.status, outcome.error);
        r.note = QStringLiteral("report #%1 rejected: %2").arg(id).arg(outcome.error);
        return r;
    }
    // Id128 gives 32 hex digits with no braces or hyphens.
    const QString requestId = QUuid::createUuid().toString(QUuid::Id128);
    HttpResponse r = HttpResponse::json(200, QJsonObject{{"code", 0}, {"info", "success"}, {"request_id", requestId}});
    // The note shows the record's part_event, or nothing when the record lacks one.
    r.note =
        QStringLiteral("report #%1 %2").arg(id).arg(entry.value("record").toObject().value("part_event").toString());
    return r;
}

// Values over KeptValueChars characters are cut to their first 512 plus a length note, e.g. a
// 600-character tlog becomes 512 characters followed by "... (600 characters)". Only the first
// KeptHeaders header pairs survive, and any cut or dropped part sets "truncated": true.
void ReportEndpoint::shorten(QJsonObject *entry)
{
    bool cut = false;
    const auto keep = [&cut](const QString &value) {
        if (value.size() <= KeptValueChars)
            return value;
        cut = true;
        return value.left(KeptValueChars) + QStringLiteral("... (%1 characters)").arg(value.size());
    };
    QJsonArray headers;
    const QJsonArray received = entry->value("headers").toArray();
    for (qsizetype i = 0; i < received.size() && i < KeptHeaders; ++i) {
        const QJsonArray pair = received.at(i).toArray();
        headers.append(QJsonArray{keep(pair.at(0).toString()), keep(pair.at(1).toString())});
    }
    cut = cut || received.size() > KeptHeaders;
    entry->insert("headers", headers);
    QJsonObject fields = entry->value("fields").toObject();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        it.value() = keep(it.value().toString());
    // Re-inserted only when present, so a form rejected before its fields were parsed does not
    // gain an empty "fields" object.
    if (entry->contains("fields"))
        entry->insert("fields", fields);
    // A large record of a rejected form is left out; its start is in "tlog".
    if (entry->contains("record") &&
        QJsonDocument(entry->value("record").toObject()).toJson(QJsonDocument::Compact).size() > KeptValueChars) {
        // The size is measured in bytes of compact JSON, so multibyte characters count more than
        // once against KeptValueChars.
        entry->remove("record");
        cut = true;
    }
    if (cut)
        entry->insert("truncated", true);
}

ReportEndpoint::Outcome ReportEndpoint::check(const HttpRequest &request, QJsonObject *entry) const
{
    // A prefix test, so parameters such as a charset after the media type are allowed.
    if (!request.header("Content-Type").toLower().startsWith("application/x-www-form-urlencoded"))
        return {415, QStringLiteral("Content-Type must be application/x-www-form-urlencoded")};

    // Field names and order first, then every value's encoding.
    const QList<QByteArray> pairs = request.body.isEmpty() ? QList<QByteArray>() : request.body.split('&');
    // names and rawValues stay parallel by index; an empty body gives no pairs and then fails as a
    // missing "app" field.
    QList<QByteArray> names;
    QList<QByteArray> rawValues;
    for (const QByteArray &pair : pairs) {
        const qsizetype eq = pair.indexOf('=');
        // Only a pair without "=" is rejected here; an empty value such as "lang=" passes this
        // step.
        if (eq < 0)
            return {400, QStringLiteral("form pair without \"=\": %1").arg(QString::fromLatin1(pair.left(40)))};
        names.append(pair.left(eq));
        rawValues.append(pair.mid(eq + 1));
    }
    // Missing fields are reported first for a clearer message; the exact comparison below then
    // rejects duplicates, extra fields and wrong order, e.g. "...,sign,tlog,timestamp".
    for (const QByteArray &required : FormFields) {
        if (!names.contains(required))
            return {400, QStringLiteral("missing form field %1").arg(QString::fromLatin1(required))};
    }
    if (names != FormFields)
        return {400,
                QStringLiteral("form fields must be exactly %1 in this order, got %2")
                    .arg(QString::fromLatin1(FormFields.join(',')), QString::fromLatin1(names.join(',')).left(200))};

    QJsonObject fields;
    QHash<QByteArray, QByteArray> values;
    for (qsizetype i = 0; i < names.size(); ++i) {
        QByteArray decoded;
        if (!FormCodec::decode(rawValues[i], &decoded))
            return {400, QStringLiteral("field %1 has a broken percent-escape").arg(QString::fromLatin1(names[i]))};
        QString text;
        if (!toUtf8Text(decoded, &text))
            return {400, QStringLiteral("field %1 is not UTF-8 text").arg(QString::fromLatin1(names[i]))};
        fields.insert(QString::fromLatin1(names[i]), text);
        values.insert(names[i], decoded);
        // The raw text must equal FormCodec::encode of the decoded bytes, so a value passes only
        // in the one spelling that encoder produces.
        if (FormCodec::encode(decoded) != rawValues[i])
            return {400, QStringLiteral("field %1 is not percent-encoded as expected (only A-Z a-z 0-9 - . _ ~ "
                                        "unescaped, %XX upper-case)")
                             .arg(QString::fromLatin1(names[i]))};
    }
    entry->insert("fields", fields);

    // values holds decoded bytes, so these comparisons apply to the decoded form of each field.
    if (values["app"] != "rivad" || values["format"] != "json")
        return {400, QStringLiteral("app must be rivad and format json")};
    if (values["clientid"] != _config.clientId.toUtf8())
        return {403, QStringLiteral("unknown clientid %1").arg(fields.value("clientid").toString().left(40))};
    if (!isDecimal(values["timestamp"]))
        return {400, QStringLiteral("timestamp must be decimal seconds")};
    // The expected sign is computed over the timestamp bytes exactly as sent.
    const QByteArray expected = signature(_config.clientKey, values["timestamp"]);
    if (!WireCrypto::constantTimeEquals(values["sign"], expected))
        return {403, QStringLiteral("bad sign")};

    const QByteArray alg = request.header("X-Encrypt-Alg");
    const QByteArray kid = request.header("X-Encrypt-Kid");
    // Either header alone marks the form, and then both must be exactly "aes-cbc" and "2", so a
    // form with only one of them also fails.
    const bool marked = request.hasHeader("X-Encrypt-Alg") || request.hasHeader("X-Encrypt-Kid");
    if (marked && (alg != "aes-cbc" || kid != "2"))
        return {400, QStringLiteral("unsupported X-Encrypt-Alg/X-Encrypt-Kid, expected aes-cbc and 2")};
    entry->insert("encrypted", marked);

    const QString tlog = fields.value("tlog").toString();
    QString recordText = tlog;
    if (marked) {
        // Key id 2: the launcher's activation key. The client prefixes the key's
        // first 16 characters before enciphering; without its hook the record
        // arrives in plain text under the same headers.
        QString plain;
        const QString prefix = _config.activeReportKey.left(16);
        // Deciphered with the activation key in mode 3 with the flag off; on success the plain
        // text must start with the key's first 16 characters, which are stripped before parsing.
        if (WireCrypto::decipherText(_config.activeReportKey, tlog, 3, false, &plain)) {
            if (!plain.startsWith(prefix))
                return {422, QStringLiteral("deciphered activation record lacks the key prefix")};
            recordText = plain.mid(prefix.size());
            entry->insert("cipher", "text-cipher");
        } else if (QJsonDocument::fromJson(tlog.toUtf8()).isObject()) {
            entry->insert("cipher", "none");
        } else {
            return {422, QStringLiteral("activation record cannot be deciphered with key id 2")};
        }
    }

    // The record is parsed from the deciphered text when the form was marked, otherwise from tlog
    // as received.
    QJsonParseError parseError;
    const QJsonDocument record = QJsonDocument::fromJson(recordText.toUtf8(), &parseError);
    if (!record.isObject())
        return {422, QStringLiteral("tlog is not a JSON object: %1").arg(parseError.errorString())};
    entry->insert("record", record.object());

    const bool active = record.object().value("part_event").toString() == QLatin1String(ActiveEvent);
    // These two checks tie activation records and X-Encrypt headers together in both directions.
    if (active && !marked)
        return {400, QStringLiteral("activation record without X-Encrypt headers")};
    if (!active && marked)
        return {400, QStringLiteral("X-Encrypt headers on a record that is not the activation record")};
    return {};
}
