/*
 * Sends one signed POST per attempt to the BFF or risk host and turns its outcome into one
 * callback, or into none when the context dies. start creates the self-owned ApiCall and queues
 * attempt. attempt reads a fresh WireState snapshot, seals the JSON when enciphering is on, signs
 * the headers and posts; a single-shot timer or the size limit may abort the reply. onFinished
 * then either queues another attempt after a transport failure or passes the status and the body
 * (opened when the answer says it is enciphered) to answer, the only path to the callback. abandon
 * and answer both set _done, so late signals from the reply or the timer do nothing.
 */
#include "apicall.h"

#include "envelope.h"
#include "networkaccess.h"
#include "requestsigner.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <openssl/rand.h>

namespace libwire {

namespace {

constexpr int DefaultTimeoutSeconds = 15;
// 86,400 s times 1000 is 86,400,000 ms, which fits in an int; a much larger value would overflow
// when multiplied.
constexpr int MaxTimeoutSeconds = 24 * 60 * 60; // keeps the millisecond interval in range
// Service answers are small JSON texts; anything this large is not one, and
// the reply would otherwise buffer it whole in memory.
constexpr qint64 MaxAnswerBytes = 16 * 1024 * 1024;

// Returns twice as many hex characters as random bytes, so 16 bytes give a 32-character nonce; a
// failing generator stops the process rather than sending a predictable nonce.
QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), bytes) != 1)
        qFatal("libwire: the system random generator failed");
    return raw.toHex();
}

// An HMAC-SHA256 of the configured aesKey under a label that differs per API, so BFF and risk
// calls never use the same transport key.
QByteArray transportKey(Api api, const QString &aesKey)
{
    return Envelope::hmacSha256(aesKey.toUtf8(), api == Api::Bff ? "wire-transport-v1|bff" : "wire-transport-v1|risk");
}

QUrl joinUrl(const QString &host, const QString &path)
{
    QString base = host;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(path.startsWith(QLatin1Char('/')) ? base + path : base + QLatin1Char('/') + path);
}

} // namespace

void ApiCall::start(Api api, const QString &path, const QByteArray &json, QObject *context, ResponseCallback callback,
                    bool retry, int timeoutSeconds)
{
    auto *call = new ApiCall(api, path, json, context, std::move(callback), retry, timeoutSeconds);
    // The first attempt goes out from the event loop, so a call never answers
    // inside the function that issued it.
    QMetaObject::invokeMethod(call, &ApiCall::attempt, Qt::QueuedConnection);
}

ApiCall::ApiCall(Api api, const QString &path, const QByteArray &json, QObject *context, ResponseCallback callback,
                 bool retry, int timeoutSeconds)
    : _api(api)
    , _path(path)
    , _json(json)
    , _target(context)
    , _callback(std::move(callback))
    , _attemptsLeft(retry ? 2 : 1)
{
    _timer.setSingleShot(true);
    // A timeout of 0 or less becomes 15 s, i.e. 15000 ms; 100000 s is cut to 86400 s.
    _timer.setInterval(qMin(timeoutSeconds > 0 ? timeoutSeconds : DefaultTimeoutSeconds, MaxTimeoutSeconds) * 1000);
    connect(&_timer, &QTimer::timeout, this, &ApiCall::onTimeout);
    // Destroying the context aborts the call without any callback.
    if (context)
        connect(context, &QObject::destroyed, this, &ApiCall::abandon);
}

void ApiCall::attempt()
{
    // A queued attempt can still arrive after abandon or answer has run.
    if (_done)
        return;
    if (!_target.alive()) {
        abandon();
        return;
    }
    // With retry the count goes 2 to 1 on the first attempt and 1 to 0 on the second, after which
    // a transport failure is answered.
    --_attemptsLeft;
    _timedOut = false;
    _tooLarge = false;

    // Taken on every attempt, so a retry uses the host, encryption switch and device ids current
    // at that moment.
    const WireState::Snapshot state = WireState::instance().snapshot();
    const QString host = state.host(_api);
    const QUrl url = joinUrl(host, _path);
    // An empty host would still join into a valid relative URL, hence the separate check; either
    // case answers CodeNoHost without sending anything.
    if (host.isEmpty() || !url.isValid()) {
        answer(CodeNoHost, {});
        return;
    }

    const bool encrypted = state.encrypted(_api);
    // A fresh nonce for each attempt. It is signed, bound into the sealing as "request|" plus the
    // nonce, and onFinished opens the answer with "answer|" plus the same nonce.
    _nonce = randomHex(16);
    _transportKey = transportKey(_api, state.config.aesKey);
    const QByteArray body = encrypted ? Envelope::seal(_transportKey, _json, "request|" + _nonce) : _json;

    RequestSigner::Fields fields;
    // The signature covers the encoded path, the ids, the time stamp, the nonce, the encryption
    // flag and the body as sent, which is the sealed body when enciphered.
    fields.path = url.path(QUrl::FullyEncoded).toUtf8();
    fields.appId = RequestSigner::headerValue(state.config.appId);
    fields.clientId = RequestSigner::headerValue(state.config.clientId);
    fields.deviceId = RequestSigner::headerValue(state.deviceId);
    fields.doid = RequestSigner::headerValue(state.doid);
    fields.timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    fields.nonce = _nonce;
    fields.encrypted = encrypted ? "1" : "0";
    fields.body = body;

    QNetworkRequest request(url);
    // Redirects are not followed; a 3xx status reaches the callback as it is.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      encrypted ? "text/plain; charset=utf-8" : "application/json; charset=utf-8");
    request.setRawHeader("X-Wire-App-Id", fields.appId);
    request.setRawHeader("X-Wire-Client-Id", fields.clientId);
    request.setRawHeader("X-Wire-Channel", RequestSigner::headerValue(state.config.sdkChannel));
    request.setRawHeader("X-Wire-Lang", RequestSigner::headerValue(state.config.language));
    request.setRawHeader("X-Wire-Version", RequestSigner::headerValue(state.config.version));
    request.setRawHeader("X-Wire-Env", QByteArray::number(state.env));
    request.setRawHeader("X-Wire-Computer", RequestSigner::headerValue(state.config.computerName));
    request.setRawHeader("X-Wire-System", RequestSigner::headerValue(state.config.systemSoftware));
    if (!fields.deviceId.isEmpty())
        request.setRawHeader("X-Wire-Device-Id", fields.deviceId);
    if (!fields.doid.isEmpty())
        request.setRawHeader("X-Wire-Doid", fields.doid);
    request.setRawHeader("X-Wire-Timestamp", fields.timestamp);
    request.setRawHeader("X-Wire-Nonce", fields.nonce);
    request.setRawHeader("X-Wire-Encrypted", fields.encrypted);
    request.setRawHeader("X-Wire-Signature", RequestSigner::sign(state.config.appKey.toUtf8(), fields));

    _reply = NetworkAccess::forCurrentThread()->post(request, body);
    connect(_reply, &QNetworkReply::downloadProgress, this, &ApiCall::onDownloadProgress);
    connect(_reply, &QNetworkReply::finished, this, &ApiCall::onFinished);
    _timer.start();
}

void ApiCall::onDownloadProgress(qint64 received, qint64 total)
{
    // total is -1 when the length is unknown, so then only the received count can trip the limit;
    // the flag keeps abort from running twice.
    if (_reply && !_tooLarge && (received > MaxAnswerBytes || total > MaxAnswerBytes)) {
        _tooLarge = true;
        _reply->abort();
    }
}

void ApiCall::onTimeout()
{
    // Only aborts; the abort ends in onFinished, which reads _timedOut to either retry or answer
    // CodeTimeout.
    if (_reply) {
        _timedOut = true;
        _reply->abort();
    }
}

void ApiCall::onFinished()
{
    _timer.stop();
    // The pointer is cleared first; if abandon already took the reply, nothing is left to handle.
    QNetworkReply *reply = _reply;
    _reply.clear();
    if (!reply)
        return;
    reply->deleteLater();
    if (_done)
        return;

    if (_tooLarge) {
        qWarning("libwire: answer of %s exceeds %lld bytes, dropped", qPrintable(_path), MaxAnswerBytes);
        answer(CodeBadAnswer, {});
        return;
    }
    // An answer cut short by the timeout or by the connection is no answer.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Errors below ContentAccessDenied are Qt's connection and proxy failures. Content errors such
    // as 404 still carry a status and are answered with it.
    const bool transportError = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    if (_timedOut || !status.isValid() || transportError) {
        const int code = _timedOut ? CodeTimeout : CodeNetwork;
        // The retry is queued, so the new attempt starts from the event loop and not from inside
        // this reply's finished signal.
        if (_attemptsLeft > 0)
            QMetaObject::invokeMethod(this, &ApiCall::attempt, Qt::QueuedConnection);
        else
            answer(code, {});
        return;
    }

    QByteArray body = reply->readAll();
    // The answer's own header decides, not the request's setting; a "1" whose body does not open
    // gives CodeBadAnswer.
    if (reply->rawHeader("X-Wire-Encrypted") == "1") {
        QByteArray plain;
        if (!Envelope::open(_transportKey, body, &plain, "answer|" + _nonce)) {
            answer(CodeBadAnswer, {});
            return;
        }
        body = plain;
    }
    answer(status.toInt(), body);
}

void ApiCall::abandon()
{
    // Set first, so the finished signal that abort emits finds no reply and any queued attempt
    // returns; no callback is made.
    _done = true;
    _timer.stop();
    if (QNetworkReply *reply = _reply) {
        _reply.clear();
        reply->abort();
        reply->deleteLater();
    }
    deleteLater();
}

void ApiCall::answer(int code, const QByteArray &body)
{
    if (_done)
        return;
    _done = true;
    // Moving the callback out makes it run at most once, and the target drops it if the context
    // was destroyed meanwhile.
    if (ResponseCallback callback = std::move(_callback))
        _target.run([callback, code, body] { callback(code, body); });
    deleteLater();
}

} // namespace libwire
