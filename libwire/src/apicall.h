#pragma once

#include "callbacktarget.h"
#include "libwire.h"
#include "wirestate.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkReply;

namespace libwire {

// One signed POST to the BFF or risk API, with its timeout and optional single
// retry. Lives on the issuing thread and deletes itself once it has answered.
class ApiCall : public QObject
{
    Q_OBJECT

public:
    static void start(Api api, const QString &path, const QByteArray &json, QObject *context, ResponseCallback callback,
                      bool retry, int timeoutSeconds);

private:
    ApiCall(Api api, const QString &path, const QByteArray &json, QObject *context, ResponseCallback callback,
            bool retry, int timeoutSeconds);

    void attempt();
    void onTimeout();
    void onDownloadProgress(qint64 received, qint64 total);
    void onFinished();
    void abandon();
    void answer(int code, const QByteArray &body);

    Api _api;
    QString _path;
    QByteArray _json;
    CallbackTarget _target;
    ResponseCallback _callback;
    int _attemptsLeft;
    QTimer _timer;
    QPointer<QNetworkReply> _reply;
    QByteArray _nonce;
    QByteArray _transportKey;
    bool _timedOut = false;
    bool _tooLarge = false;
    bool _done = false;
};

} // namespace libwire
