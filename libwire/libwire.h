#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

#if defined(LIBWIRE_LIBRARY)
#define LIBWIRE_EXPORT Q_DECL_EXPORT
#else
#define LIBWIRE_EXPORT Q_DECL_IMPORT
#endif

// The service's networking library: signed, optionally enciphered calls to the
// BFF and risk APIs of the current environment, streamed downloads and the text
// cipher used for the configuration, the logs and the activation record.
// The wire format is described in docs/protocol.md.
namespace libwire {

enum RunEnv { Test = 0, PreRelease = 1, Production = 2 };

struct LIBWIRE_EXPORT AppConfig
{
    QString appId;
    QString appKey;
    QString aesKey;
    QString clientId;
    QString sdkChannel;
    QString language;
    QString version;
    QString computerName;
    QString systemSoftware;
    QMap<int, QString> bffHosts;  // environment index -> base URL
    QMap<int, QString> riskHosts; // environment index -> base URL
};

// `code` is the HTTP status, or a transport code (see docs/protocol.md) when no
// HTTP answer arrived.
using ResponseCallback = std::function<void(int code, const QByteArray &body)>;
using FinishedCallback = std::function<void(int code, const QString &taskId, const QString &result)>;
using ProgressCallback = std::function<void(const QString &taskId, qint64 received, qint64 total)>;
using SpeedCallback = std::function<void(const QString &taskId, qint64 bytesPerSecond)>;

// Transport codes handed to callbacks when there is no HTTP status.
enum TransportCode {
    CodeNoHost = 9990,    // no host configured for this environment
    CodeNetwork = 9991,   // connection or protocol failure
    CodeTimeout = 9992,   // the timeout ran out
    CodeBadAnswer = 9993, // an enciphered answer could not be deciphered, the answer is over 16 MiB,
                          // or a download is larger than its limit
    CodeCancelled = 9997, // download cancelled
    CodeFileError = 9998, // download target cannot be written
};

LIBWIRE_EXPORT void init(RunEnv env, const AppConfig &config, const QString &reserved);
LIBWIRE_EXPORT void setXDeviceId(const QString &deviceId);

// `retry`: a transport failure (no HTTP answer: CodeNetwork or CodeTimeout) is
// tried once more before the callback runs. `timeoutSeconds`: limit for each
// attempt (0 or less: 15). The callback runs exactly once, never inside the
// call itself, on the thread of `context`, and never after `context` is
// destroyed (destroying it aborts the call). PostEx sends `comParams` with the
// members of `body` set over them, and does not retry.
LIBWIRE_EXPORT void Post2(const QString &path, const QJsonObject &body, QObject *context, ResponseCallback callback,
                          bool retry = false, int timeoutSeconds = 15);
LIBWIRE_EXPORT void PostEx(const QString &path, const QJsonObject &body, const QJsonObject &comParams, QObject *context,
                           ResponseCallback callback, int timeoutSeconds = 15);
LIBWIRE_EXPORT void RiskPost(const QString &path, const QJsonObject &body, QObject *context, ResponseCallback callback,
                             bool retry = true, int timeoutSeconds = 5);
LIBWIRE_EXPORT void RiskPost2(const QString &path, const QJsonObject &body, QObject *context, ResponseCallback callback,
                              bool retry = false, int timeoutSeconds = 15);

// Streams the http(s) `url` into `filePath` through a temporary file that is
// renamed into place on success and removed otherwise. onFinished: 200 and the
// file path, CodeCancelled, or another code with an error text. onSpeed runs
// once a second while data flows. A body larger than `maxBytes` (0 or less:
// DefaultMaxDownloadBytes), whether announced or received, ends the download
// with CodeBadAnswer; at most MaxDownloadRedirects redirects are followed.
// Returns a task id that `cancelDownload` (callable from any thread) takes.
constexpr qint64 DefaultMaxDownloadBytes = qint64(2) * 1024 * 1024 * 1024;
constexpr int MaxDownloadRedirects = 10;
LIBWIRE_EXPORT QString Download(const QString &url, const QString &filePath, QObject *context,
                                FinishedCallback onFinished, ProgressCallback onProgress = {},
                                SpeedCallback onSpeed = {}, qint64 maxBytes = 0);
LIBWIRE_EXPORT void cancelDownload(const QString &taskId);

// Text cipher: enciphers to printable text without line breaks; deciphering
// returns an empty string for garbled, tampered or foreign text.
LIBWIRE_EXPORT QString inputDataOptimization(const QString &key, const QString &text, int mode, bool flag);
LIBWIRE_EXPORT QString outputDataOptimization(const QString &key, const QString &text, int mode, bool flag);

// Transport encryption of later BFF / risk calls; on for both at start.
LIBWIRE_EXPORT void resetBffAes(bool enabled);
LIBWIRE_EXPORT void resetRiskAes(bool enabled);
// The device identifier carried by later calls.
LIBWIRE_EXPORT void resetDoid(const QString &doid);

} // namespace libwire
