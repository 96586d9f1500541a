/*
 * Receives crash-report envelopes. handle() matches the project to a configured DSN, takes the key
 * from X-Sentry-Auth or else the sentry_key query item, and splits the body with parseEnvelope. It
 * requires exactly one event item, placed first. Attachment items are written as files under the
 * attachment directory, and one JSON entry per envelope is appended to the RecordStore. An
 * envelope is a JSON header line followed, for each item, by a JSON header line and a payload
 * whose size comes from "length" or, without it, runs to the next newline.
 */
#include "crashcollector.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// Yields the text up to '\n', without the newline, and moves pos past it. A final line without a
// newline ends at the body's end. For "a\nb" the calls give "a" (pos 2), then "b" (pos 4), then
// false. A CR before the newline stays in the line.
bool readLine(const QByteArray &body, qsizetype *pos, QByteArray *line)
{
    if (*pos >= body.size())
        return false;
    qsizetype end = body.indexOf('\n', *pos);
    if (end < 0)
        end = body.size();
    *line = body.mid(*pos, end - *pos);
    *pos = end + 1;
    return true;
}

// Keeps only the last path component, replaces every character outside [A-Za-z0-9._-] with '_',
// prefixes "attachment" when the result is empty or starts with a dot, and cuts it to 120
// characters. For example, "../x y.txt" becomes "x_y.txt" and ".env" becomes "attachment.env".
QString safeFileName(const QString &name)
{
    QString base = QFileInfo(name).fileName();
    base.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    if (base.isEmpty() || base.startsWith(QLatin1Char('.')))
        base.prepend(QStringLiteral("attachment"));
    return base.left(120);
}

} // namespace

CrashCollector::CrashCollector(const ServiceConfig &config, RecordStore *store, const QString &attachmentDir)
    : _config(config)
    , _store(store)
    , _attachmentDir(attachmentDir)
{
}

// The prefix check is case-sensitive and mid(7) drops "Sentry ". For "Sentry sentry_key=abc,
// sentry_version=7" the result is "abc".
QString CrashCollector::authKey(const QByteArray &header)
{
    QByteArray value = header.trimmed();
    if (!value.startsWith("Sentry "))
        return {};
    value = value.mid(7);
    for (const QByteArray &part : value.split(',')) {
        const QByteArray item = part.trimmed();
        if (item.startsWith("sentry_key="))
            return QString::fromLatin1(item.mid(11));
    }
    return {};
}

bool CrashCollector::parseEnvelope(const QByteArray &body, QJsonObject *header, QList<Item> *items, QString *error)
{
    qsizetype pos = 0;
    QByteArray line;
    if (!readLine(body, &pos, &line)) {
        *error = QStringLiteral("empty envelope");
        return false;
    }
    const QJsonDocument head = QJsonDocument::fromJson(line);
    if (!head.isObject()) {
        *error = QStringLiteral("envelope header is not a JSON object");
        return false;
    }
    *header = head.object();
    items->clear();
    while (readLine(body, &pos, &line)) {
        // A blank line ends parsing only when it is the last line. A blank line in the middle is
        // read as an item header and fails.
        if (line.trimmed().isEmpty() && pos >= body.size())
            break;
        const QJsonDocument itemHead = QJsonDocument::fromJson(line);
        if (!itemHead.isObject()) {
            *error = QStringLiteral("item %1: header is not a JSON object").arg(items->size());
            return false;
        }
        Item item;
        item.header = itemHead.object();
        const QJsonValue length = item.header.value("length");
        if (length.isUndefined() || length.isNull()) {
            readLine(body, &pos, &item.payload);
        } else {
            const double n = length.toDouble(-1);
            // The range is checked before the conversion: a double beyond
            // qint64 must never be converted.
            if (n < 0 || n > body.size() - pos || n != static_cast<double>(static_cast<qint64>(n))) {
                *error = QStringLiteral("item %1: length does not fit the envelope").arg(items->size());
                return false;
            }
            item.payload = body.mid(pos, static_cast<qsizetype>(n));
            pos += static_cast<qsizetype>(n);
            // After a sized payload, a newline must follow unless the body ends there.
            if (pos < body.size()) {
                if (body.at(pos) != '\n') {
                    *error = QStringLiteral("item %1: payload not followed by a line break").arg(items->size());
                    return false;
                }
                ++pos;
            }
        }
        items->append(item);
    }
    return true;
}

HttpResponse CrashCollector::handle(const HttpRequest &request, const QString &project)
{
    if (request.method != "POST")
        return HttpResponse::error(405, QStringLiteral("use POST"));
    const auto dsn = std::find_if(_config.dsns.cbegin(), _config.dsns.cend(),
                                  [&](const ServiceConfig::Dsn &d) { return d.project == project; });
    if (dsn == _config.dsns.cend())
        return HttpResponse::error(404, QStringLiteral("unknown project %1").arg(project.left(40)));

    // The header key wins, and the query item is only the fallback.
    QString key = authKey(request.header("X-Sentry-Auth"));
    if (key.isEmpty())
        key = request.query().queryItemValue(QStringLiteral("sentry_key"));
    if (key.isEmpty())
        return HttpResponse::error(401, QStringLiteral("missing sentry_key"));
    if (key != dsn->publicKey)
        return HttpResponse::error(403, QStringLiteral("wrong sentry_key for project %1").arg(project));

    QJsonObject header;
    QList<Item> items;
    QString error;
    if (!parseEnvelope(request.body, &header, &items, &error))
        return HttpResponse::error(400, error);
    const qsizetype events = std::count_if(items.cbegin(), items.cend(),
                                           [](const Item &i) { return i.header.value("type").toString() == "event"; });
    // items.first() is reached only when events is 1, so the list is not empty at that point.
    if (events != 1 || items.first().header.value("type").toString() != QLatin1String("event"))
        return HttpResponse::error(400, QStringLiteral("an envelope carries exactly one event item, first"));
    const QJsonDocument event = QJsonDocument::fromJson(items.first().payload);
    if (!event.isObject())
        return HttpResponse::error(400, QStringLiteral("event item is not a JSON object"));

    const int id = _store->nextId();
    QJsonArray attachments;
    QJsonArray others;
    // If the directory cannot be made, the first attachment's open fails and the request gets a
    // 500.
    QDir().mkpath(_attachmentDir);
    // Starts at 1 to skip the event item. Items other than attachments are only summarised by type
    // and size.
    for (qsizetype i = 1; i < items.size(); ++i) {
        const Item &item = items[i];
        const QString type = item.header.value("type").toString();
        if (type != QLatin1String("attachment")) {
            others.append(QJsonObject{{"type", type}, {"length", item.payload.size()}});
            continue;
        }
        const QString fileName = item.header.value("filename").toString();
        const QString path =
            QDir(_attachmentDir).filePath(QStringLiteral("%1-%2-%3").arg(id).arg(i).arg(safeFileName(fileName)));
        QFile file(path);
        // The first failed write ends the request with a 500 before any entry is appended.
        if (!file.open(QIODevice::WriteOnly) || file.write(item.payload) != item.payload.size())
            return HttpResponse::error(500, QStringLiteral("cannot store attachment: %1").arg(file.errorString()));
        attachments.append(QJsonObject{
            {"filename", fileName},
            {"length", item.payload.size()},
            {"md5", QString::fromLatin1(QCryptographicHash::hash(item.payload, QCryptographicHash::Md5).toHex())},
            {"path", path}});
    }

    // Uses the event's event_id and falls back to the envelope header's.
    const QString eventId = event.object().value("event_id").toString(header.value("event_id").toString());
    QJsonObject entry{{"received", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                      {"project", project},
                      {"headers", request.headersJson()},
                      {"envelope", header},
                      {"event", event.object()},
                      {"attachments", attachments}};
    if (!others.isEmpty())
        entry.insert("otherItems", others);
    _store->append(entry);

    HttpResponse r = HttpResponse::json(200, QJsonObject{{"id", eventId}});
    r.note = QStringLiteral("crash #%1 event %2").arg(id).arg(eventId);
    return r;
}
