/*
 * Serves the API methods registered by path. handle() checks the HTTP method and the required
 * X-Wire headers, percent-decodes them, picks the environment's app key and AES key, and verifies
 * the HMAC signature over the header values as sent. It then checks clock skew and nonce replay,
 * deciphers the body when it is flagged, and hands the JSON object to the method. Every answer is
 * built by makeAnswer as {code, info, request_id, data}, and it is sealed under the request's
 * transport key and nonce once the request has declared itself enciphered. Seen nonces live in
 * _nonces and are pruned on each check.
 */
#include "apiendpoint.h"

#include "formcodec.h"
#include "wirecrypto.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QPointer>
#include <QUuid>

namespace {

// Each of these must be present before any value is examined. X-Wire-Device-Id and X-Wire-Doid are
// not listed, so a request without them is not refused here.
const QByteArray Required[] = {"X-Wire-App-Id", "X-Wire-Client-Id", "X-Wire-Env",      "X-Wire-Timestamp",
                               "X-Wire-Nonce",  "X-Wire-Encrypted", "X-Wire-Signature"};

QString newRequestId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// How an answer must travel: the request's form, key and nonce.
struct AnswerForm
{
    QString requestId;
    bool encrypted = false;
    QByteArray key;
    QByteArray nonce;
};

// status is the HTTP status and code is the service code in the JSON. Rejections pass the same
// number for both, while method answers pass 200 plus their own code. data is omitted when
// undefined. An enciphered answer binds its seal to "answer|" plus the request's nonce.
HttpResponse makeAnswer(const AnswerForm &form, int status, int code, const QString &info, const QJsonValue &data,
                        const QString &note)
{
    QJsonObject object{{"code", code}, {"info", info}, {"request_id", form.requestId}};
    if (!data.isUndefined())
        object.insert("data", data);
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    HttpResponse response;
    response.status = status;
    response.note = note;
    if (form.encrypted) {
        response.body = WireCrypto::seal(form.key, json, "answer|" + form.nonce);
        response.setHeader("Content-Type", "text/plain; charset=utf-8");
        response.setHeader("X-Wire-Encrypted", "1");
    } else {
        response.body = json;
        response.setHeader("Content-Type", "application/json; charset=utf-8");
    }
    return response;
}

} // namespace

ApiEndpoint::ApiEndpoint(const ServiceConfig &config, QObject *parent)
    : QObject(parent)
    , _config(config)
{
}

void ApiEndpoint::addMethod(const QString &path, const QByteArray &api, Method method)
{
    _methods.insert(path, {api, std::move(method)});
}

// Joins "POST", the path, each value in the given order, and the hex SHA-256 of the body with
// newlines. For example, path /v1/x, values a and b, and body {} give "POST\n/v1/x\na\nb\n"
// followed by the hex hash of "{}". That string is then keyed with appKey.
QByteArray ApiEndpoint::signature(const QString &appKey, const QByteArray &path, const QList<QByteArray> &values,
                                  const QByteArray &body)
{
    QByteArray canonical = "POST\n" + path;
    for (const QByteArray &v : values)
        canonical += '\n' + v;
    canonical += '\n' + WireCrypto::sha256(body).toHex();
    return WireCrypto::hmacSha256(appKey.toUtf8(), canonical).toHex();
}

// Entries are kept for 600 s, twice the skew. A request stamped now+300 at time t still passes the
// skew check at t+600, and its nonce is pruned only after that, at t+601. A duplicate returns true
// without refreshing the stored time, while a new nonce is recorded and returns false.
bool ApiEndpoint::nonceSeen(const QByteArray &nonce, qint64 now)
{
    for (auto it = _nonces.begin(); it != _nonces.end();) {
        if (now - it.value() > 2 * ClockSkewSeconds)
            it = _nonces.erase(it);
        else
            ++it;
    }
    if (_nonces.contains(nonce))
        return true;
    _nonces.insert(nonce, now);
    return false;
}

void ApiEndpoint::handle(const HttpRequest &request, HttpConnection *connection)
{
    const Registered registered = _methods.value(request.path());
    const QString requestId = newRequestId();

    // Plain answers until the request has shown which form it is in.
    AnswerForm form;
    form.requestId = requestId;
    // Uses the HTTP status as the service code too, and the info text doubles as the log note.
    auto reject = [&](int status, const QString &info) {
        connection->respond(makeAnswer(form, status, status, info, QJsonValue::Undefined, info));
    };

    if (request.method != "POST")
        return reject(405, QStringLiteral("use POST"));
    for (const QByteArray &name : Required) {
        if (!request.hasHeader(name))
            return reject(400, QStringLiteral("missing header %1").arg(QString::fromLatin1(name)));
    }
    // Header values travel percent-encoded; the signature covers them as sent.
    QHash<QByteArray, QByteArray> value;
    // The decoded values are used only for the checks below. The signature is computed over the
    // raw, still-encoded header values.
    for (const QByteArray &name :
         {QByteArray("X-Wire-App-Id"), QByteArray("X-Wire-Client-Id"), QByteArray("X-Wire-Env"),
          QByteArray("X-Wire-Timestamp"), QByteArray("X-Wire-Nonce"), QByteArray("X-Wire-Encrypted"),
          QByteArray("X-Wire-Device-Id"), QByteArray("X-Wire-Doid")}) {
        QByteArray decoded;
        if (!FormCodec::decode(request.header(name), &decoded))
            return reject(400, QStringLiteral("header %1 has a broken percent-escape").arg(QString::fromLatin1(name)));
        value.insert(name, decoded);
    }
    const QByteArray env = value["X-Wire-Env"];
    // Only these exact strings pass, so "00" or " 1" are refused. envIndex therefore always lies
    // between 0 and 2, and it indexes both aesKeys and appKeys.
    if (env != "0" && env != "1" && env != "2")
        return reject(400, QStringLiteral("X-Wire-Env must be 0, 1 or 2"));
    const int envIndex = env.toInt();
    const QByteArray encryptedFlag = value["X-Wire-Encrypted"];
    if (encryptedFlag != "0" && encryptedFlag != "1")
        return reject(400, QStringLiteral("X-Wire-Encrypted must be 0 or 1"));
    // The nonce is used raw, not decoded, for the length check, the replay map and both seal
    // strings.
    const QByteArray nonce = request.header("X-Wire-Nonce");
    if (nonce.isEmpty() || nonce.size() > 128)
        return reject(400, QStringLiteral("X-Wire-Nonce must be 1 to 128 characters"));
    const bool encrypted = encryptedFlag == "1";
    // QList::value yields an empty key when the config holds fewer entries than envIndex needs.
    const QByteArray key = WireCrypto::transportKey(_config.aesKeys.value(envIndex), registered.api);
    // From here on, rejections go out enciphered whenever the request was, so the client reads
    // them with the same key.
    form.encrypted = encrypted;
    form.key = key;
    form.nonce = nonce;

    if (value["X-Wire-App-Id"] != _config.appId.toUtf8())
        return reject(401, QStringLiteral("unknown app id"));
    if (value["X-Wire-Client-Id"] != _config.clientId.toUtf8())
        return reject(401, QStringLiteral("unknown client id"));

    // The target up to the first '?', still encoded, which is what the client signed.
    const QByteArray rawPath =
        request.target.left(request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
    // The signed order is app, client, device, doid, timestamp, nonce, encrypted. It differs from
    // the order of Required and must match what the client builds.
    const QList<QByteArray> signedValues = {request.header("X-Wire-App-Id"),    request.header("X-Wire-Client-Id"),
                                            request.header("X-Wire-Device-Id"), request.header("X-Wire-Doid"),
                                            request.header("X-Wire-Timestamp"), request.header("X-Wire-Nonce"),
                                            request.header("X-Wire-Encrypted")};
    const QByteArray expected = signature(_config.appKeys.value(envIndex), rawPath, signedValues, request.body);
    // The received signature is lowered first, so a client may send uppercase hex.
    if (!WireCrypto::constantTimeEquals(request.header("X-Wire-Signature").toLower(), expected))
        return reject(401, QStringLiteral("bad signature"));

    // The time and nonce checks come after the signature, so only a correctly signed request ever
    // enters the nonce map.
    bool timeOk = false;
    const qint64 timestamp = value["X-Wire-Timestamp"].toLongLong(&timeOk);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!timeOk || qAbs(now - timestamp) > ClockSkewSeconds)
        return reject(401, QStringLiteral("timestamp more than %1 seconds off").arg(ClockSkewSeconds));
    if (nonceSeen(nonce, now))
        return reject(401, QStringLiteral("nonce replayed"));

    QByteArray json = request.body;
    // The body is sealed with "request|" plus the nonce, the counterpart of "answer|" in
    // makeAnswer.
    if (encrypted && !WireCrypto::open(key, request.body, "request|" + nonce, &json))
        return reject(400, QStringLiteral("body cannot be deciphered"));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject())
        return reject(400, QStringLiteral("body is not a JSON object: %1").arg(parseError.errorString()));

    // The method may answer later (the update check waits for its package).
    QPointer<HttpConnection> guard(connection);
    // form is captured by value because the reply may run after handle() has returned. The guard
    // turns null if the connection is deleted first, and the answer is then dropped.
    registered.method(doc.object(), [guard, form](int code, const QString &info, const QJsonValue &data) {
        if (guard)
            guard->respond(
                makeAnswer(form, 200, code, info, data,
                           QStringLiteral("%1, code %2").arg(form.encrypted ? "enciphered" : "plain").arg(code)));
    });
}
