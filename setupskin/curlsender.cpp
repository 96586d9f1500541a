/*
 * Sends libbeacon's telemetry reports as HTTP POSTs through libcurl. install() initialises libcurl
 * once per process, records the certificate bundle path, and points libbeacon's send hook at
 * send(). send() creates one easy handle per report and posts the UTF-8 form body synchronously.
 * It collects the reply in a buffer and logs success or failure with the request id. The path is
 * shared under a mutex, so install() may run again while another thread is sending.
 */
#include "curlsender.h"

#include <libbeacon.h>

#include <QDebug>
#include <QFileInfo>
#include <QMutex>

#include <curl/curl.h>

#include <mutex>

namespace {

// Guards caPath, which install() writes and send() reads through caFile() on the telemetry thread.
QMutex caGuard;
QString caPath;

size_t appendAnswer(char *data, size_t size, size_t count, void *userData)
{
    // libcurl delivers the reply in chunks; any return other than size*count makes curl abort the
    // transfer with a write error.
    static_cast<QByteArray *>(userData)->append(data, static_cast<int>(size * count));
    return size * count;
}

} // namespace

void CurlSender::install(const QString &pluginDir)
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    {
        QMutexLocker locker(&caGuard);
        // An empty plug-in directory leaves the path empty, which makes send() skip
        // CURLOPT_CAINFO.
        caPath = pluginDir.isEmpty() ? QString() : pluginDir + QStringLiteral("/curl-ca-bundle.crt");
    }
    libbeacon::_curlfunc = &CurlSender::send;
}

QString CurlSender::caFile()
{
    QMutexLocker locker(&caGuard);
    return caPath;
}

void CurlSender::send(const QString &url, const QString &body, const QString &requestId)
{
    CURL *curl = curl_easy_init();
    if (!curl)
        return;
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray bodyBytes = body.toUtf8();
    const QString ca = caFile();
    const QByteArray caBytes = ca.toLocal8Bit();
    QByteArray answer;

    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bodyBytes.constData());
    // libcurl does not copy POSTFIELDS, so bodyBytes must outlive curl_easy_perform below; the
    // explicit size means the body is not measured with strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(bodyBytes.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // Without the bundle beside the plug-in the system's certificates serve.
    if (!ca.isEmpty() && QFileInfo::exists(ca))
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBytes.constData());
    // A worker thread must never take signals for name look-ups.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK)
        qInfo().noquote() << QStringLiteral("curl failed, requestId %1,%2")
                                 .arg(requestId, QString::fromUtf8(curl_easy_strerror(result)));
    else
        qInfo().noquote() << QStringLiteral("curl success, requestId %1,%2").arg(requestId, QString::fromUtf8(answer));
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}
