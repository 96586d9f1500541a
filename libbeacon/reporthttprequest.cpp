/*
 * Sends one signed telemetry request and reports the answer through sigTaskReply; each object
 * serves a single request. doTask() adds the timestamp, client id, language and signature to the
 * held parameters and forms the urlencoded body. It then either hands the body to the host's
 * CurlFunc hook or starts a GET or POST on the calling thread's shared QNetworkAccessManager. A
 * single-shot timer and a cap on answer size can abort the reply. finish() turns the outcome into
 * a code and body, logs it, and deletes the reply and the object.
 */
#include "reporthttprequest.h"

#include "libbeacon.h"

#include <QDateTime>
#include <QDebug>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadStorage>
#include <QTimer>
#include <QUuid>

// The timer is a child, deleted with the object, and starts only in doTask. The request id is a
// random UUID as 32 lower-case hex digits without braces or dashes.
ReportHttpRequest::ReportHttpRequest(int operation, int timeoutSeconds, QObject *parent)
    : QObject(parent)
    , _timeout(new QTimer(this))
    , _requestId(QUuid::createUuid().toString(QUuid::Id128).toLower())
    , _operation(operation)
{
    _timeout->setSingleShot(true);
    _timeout->setInterval(timeoutSeconds * 1000);
}

// HMAC-MD5 with an empty key over the sign key followed by the timestamp, hex-encoded: sign key
// "k" and timestamp "100" hash "k100".
QString ReportHttpRequest::sign(const QString &signKey, const QString &timestamp)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash((signKey + timestamp).toUtf8(), QByteArray(), QCryptographicHash::Md5)
            .toHex());
}

// Only string values carry text, because QJsonValue::toString gives empty for numbers and
// booleans. Values are percent-encoded, so "&" or "=" inside them cannot split fields, while keys
// are written as is: {a:"x y", b:"1"} gives "a=x%20y&b=1".
QByteArray ReportHttpRequest::formBody(const QJsonObject &params)
{
    // QJsonObject keeps its keys sorted, so walking it gives ascending order.
    QByteArray body;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        if (!body.isEmpty())
            body += '&';
        body += it.key().toUtf8();
        body += '=';
        body += it.value().toString().toUtf8().toPercentEncoding();
    }
    return body;
}

// Each thread gets its own manager, since a QNetworkAccessManager is used from the thread it lives
// in. The redirect policy refuses steps from HTTPS down to HTTP.
QNetworkAccessManager *ReportHttpRequest::threadNetworkManager()
{
    // Never destroyed: the worker thread may end after static destructors ran,
    // and each thread's manager is deleted when that thread ends.
    static auto *managers = new QThreadStorage<QNetworkAccessManager *>;
    if (!managers->hasLocalData()) {
        auto *manager = new QNetworkAccessManager;
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        managers->setLocalData(manager);
    }
    return managers->localData();
}

void ReportHttpRequest::doTask()
{
    QNetworkAccessManager *manager = threadNetworkManager();
    _elapsed.start();
    _timeout->start();

    QNetworkRequest request{QUrl(_url)};
    request.setMaximumRedirectsAllowed(MaxRedirects);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (_encrypted) {
        request.setRawHeader(QByteArrayLiteral("X-Encrypt-Alg"), QByteArrayLiteral("aes-cbc"));
        request.setRawHeader(QByteArrayLiteral("X-Encrypt-Kid"), QByteArrayLiteral("2"));
    }

    // Settings are read at send time, so the signature matches the timestamp sent, and a resetInfo
    // made earlier applies to this request.
    const QString timestamp = QString::number(QDateTime::currentSecsSinceEpoch());
    const libbeacon::HttpInfo info = libbeacon::ins()->curInfo();
    _params.insert(QStringLiteral("timestamp"), timestamp);
    _params.insert(QStringLiteral("clientid"), info.clientid);
    _params.insert(QStringLiteral("lang"), info.lang);
    _params.insert(QStringLiteral("sign"), sign(info.signkey, timestamp));
    const QByteArray body = formBody(_params);

    if (_log) {
        qInfo().noquote()
            << QStringLiteral("RequestTask started> %1 -- %2 [body:%3]").arg(_requestId, _url, QString::fromUtf8(body));
        if (QLoggingCategory::defaultCategory()->isDebugEnabled())
            qDebug().noquote() << QStringLiteral("RequestTask started> %1 -- ").arg(_requestId) << _params;
    }

    // The hook takes over the request: no reply is read, sigTaskReply is not emitted on this path,
    // and the object deletes itself.
    if (libbeacon::CurlFunc sender = libbeacon::_curlfunc) {
        _timeout->stop();
        sender(_url, QString::fromUtf8(body), _requestId);
        deleteLater();
        return;
    }

    QNetworkReply *reply = nullptr;
    if (_operation == Get) {
        reply = manager->get(request);
    } else if (_operation == Post) {
        reply = manager->post(request, body);
    } else {
        qWarning().noquote() << QStringLiteral("RequestTask failed> Unknown operation [%1]").arg(_operation);
        _timeout->stop();
        deleteLater();
        return;
    }
    // When the timer fires it aborts the reply, which then finishes with OperationCanceledError.
    connect(_timeout, &QTimer::timeout, reply, &QNetworkReply::abort);
    // qMax uses the declared total, so a Content-Length over the cap aborts before the data
    // arrives; when the total is unknown it is -1, and the bytes received decide.
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64 received, qint64 total) { limitAnswer(reply, qMax(received, total)); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

// _tooLarge keeps this to one abort and lets finish tell this abort from the timeout, which raises
// the same error.
void ReportHttpRequest::limitAnswer(QNetworkReply *reply, qint64 received)
{
    if (_tooLarge || received <= MaxAnswerBytes)
        return;
    _tooLarge = true;
    reply->abort();
}

void ReportHttpRequest::finish(QNetworkReply *reply)
{
    _timeout->stop();
    int code = 0;
    QByteArray response;
    QString message;
    // On error, the code is the QNetworkReply error number rather than an HTTP status, and an
    // empty body is emitted.
    if (reply->error() != QNetworkReply::NoError) {
        code = reply->error();
        if (_tooLarge)
            message = QStringLiteral("answer too large: more than %1 bytes").arg(MaxAnswerBytes);
        else if (reply->error() == QNetworkReply::OperationCanceledError)
            message = QStringLiteral("网络超时");
        else
            message = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toString() + QLatin1Char(',') +
                      reply->errorString();
        emit sigTaskReply(code, QByteArray());
    } else {
        code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response = reply->readAll();
        message = QString::fromUtf8(response);
        // Whatever the service answers, the log keeps a line, not a page.
        if (message.size() > 2048)
            message = message.left(2048) + QStringLiteral("...(%1 bytes)").arg(response.size());
        emit sigTaskReply(code, response);
    }
    if (_log)
        qInfo().noquote() << QStringLiteral("RequestTask finished> %1 -- %2 [code:%3, reply:%4]")
                                 .arg(_requestId, _url, QString::number(code), message);
    // The reply is deleted later, after the handlers of its finished signal have returned.
    reply->close();
    reply->deleteLater();
    deleteLater();
}
