/*
 * Holds the library's public functions, each a thin forward. Requests serialize their JSON body
 * compactly and go to ApiCall with the Bff or Risk endpoint, and downloads go to DownloadTask. The
 * text cipher functions convert between QString and TextCipher's bytes, and the settings calls
 * write into the process-wide WireState.
 */
#include "libwire.h"

#include "apicall.h"
#include "downloadtask.h"
#include "textcipher.h"
#include "wirestate.h"

#include <QJsonDocument>
#include <QStringDecoder>

namespace libwire {

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

void init(RunEnv env, const AppConfig &config, const QString &reserved)
{
    // reserved is accepted and ignored.
    Q_UNUSED(reserved)
    WireState::instance().init(env, config);
}

void setXDeviceId(const QString &deviceId)
{
    WireState::instance().setDeviceId(deviceId);
}

void Post2(const QString &path, const QJsonObject &body, QObject *context, ResponseCallback callback, bool retry,
           int timeoutSeconds)
{
    ApiCall::start(Api::Bff, path, compact(body), context, std::move(callback), retry, timeoutSeconds);
}

void PostEx(const QString &path, const QJsonObject &body, const QJsonObject &comParams, QObject *context,
            ResponseCallback callback, int timeoutSeconds)
{
    // Body entries are inserted over the common parameters, so on a shared key the body's value
    // wins; PostEx never retries.
    QJsonObject merged = comParams;
    for (auto it = body.constBegin(); it != body.constEnd(); ++it)
        merged.insert(it.key(), it.value());
    ApiCall::start(Api::Bff, path, compact(merged), context, std::move(callback), false, timeoutSeconds);
}

void RiskPost(const QString &path, const QJsonObject &body, QObject *context, ResponseCallback callback, bool retry,
              int timeoutSeconds)
{
    ApiCall::start(Api::Risk, path, compact(body), context, std::move(callback), retry, timeoutSeconds);
}

void RiskPost2(const QString &path, const QJsonObject &body, QObject *context, ResponseCallback callback, bool retry,
               int timeoutSeconds)
{
    ApiCall::start(Api::Risk, path, compact(body), context, std::move(callback), retry, timeoutSeconds);
}

QString Download(const QString &url, const QString &filePath, QObject *context, FinishedCallback onFinished,
                 ProgressCallback onProgress, SpeedCallback onSpeed, qint64 maxBytes)
{
    // A maxBytes of zero or below selects DefaultMaxDownloadBytes.
    return DownloadTask::start(url, filePath, context, std::move(onFinished), std::move(onProgress), std::move(onSpeed),
                               maxBytes > 0 ? maxBytes : DefaultMaxDownloadBytes);
}

void cancelDownload(const QString &taskId)
{
    DownloadTask::cancel(taskId);
}

QString inputDataOptimization(const QString &key, const QString &text, int mode, bool flag)
{
    // Callers encipher many texts under one key (the logger, one per line):
    // keep its UTF-8 form instead of converting it every time.
    thread_local QString lastKey;
    thread_local QByteArray lastKeyUtf8;
    // The isNull test makes the first call on a thread convert the key even when it is empty,
    // because an empty key compares equal to the initial null lastKey.
    if (key != lastKey || lastKey.isNull()) {
        lastKey = key;
        lastKeyUtf8 = key.toUtf8();
    }
    // The sealed text is Base64, plain ASCII, so Latin-1 carries it unchanged.
    return QString::fromLatin1(TextCipher::encrypt(lastKeyUtf8, text.toUtf8(), mode, flag));
}

QString outputDataOptimization(const QString &key, const QString &text, int mode, bool flag)
{
    QByteArray plain;
    // Characters outside Latin-1 become '?' in toLatin1, and the strict Base64 check then rejects
    // the text.
    if (!TextCipher::decrypt(key.toUtf8(), text.toLatin1(), mode, flag, &plain))
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(plain);
    // Invalid UTF-8 yields an empty string, as does a failed open, so callers here cannot tell
    // either from an empty plain text; TextCipher can.
    return decoder.hasError() ? QString() : decoded;
}

void resetBffAes(bool enabled)
{
    WireState::instance().setEncrypted(Api::Bff, enabled);
}

void resetRiskAes(bool enabled)
{
    WireState::instance().setEncrypted(Api::Risk, enabled);
}

void resetDoid(const QString &doid)
{
    WireState::instance().setDoid(doid);
}

} // namespace libwire
