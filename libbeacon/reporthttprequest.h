#pragma once

#include "libbeacon_global.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// One signed form request to the report service. It lives until its answer
// arrives (or until it is handed to the host's sender) and then deletes itself.
class LIBBEACON_EXPORT ReportHttpRequest : public QObject
{
    Q_OBJECT

public:
    enum Operation { Get = 2, Post = 4 };

    ReportHttpRequest(int operation, int timeoutSeconds, QObject *parent = nullptr);

    void setUrl(const QString &url) { _url = url; }
    QString url() const { return _url; }
    void setParams(const QJsonObject &params) { _params = params; }
    void setEncrypted(bool encrypted) { _encrypted = encrypted; }
    void setLogEnabled(bool enabled) { _log = enabled; }
    QString requestId() const { return _requestId; }

    // Lower-case hex HMAC-MD5 with an empty key over sign key + time stamp.
    static QString sign(const QString &signKey, const QString &timestamp);
    // key=value pairs in ascending key order, values percent-encoded.
    static QByteArray formBody(const QJsonObject &params);
    // The largest answer read; the report service's answers are short, and
    // nobody reads them.
    static constexpr qint64 MaxAnswerBytes = 64 * 1024;
    // Redirects followed at most (a redirect loop ends there).
    static constexpr int MaxRedirects = 10;

    // The calling thread's access manager, made on first use and kept for the
    // life of the thread.
    static QNetworkAccessManager *threadNetworkManager();

signals:
    void sigTaskReply(int code, QByteArray response);

public slots:
    void doTask();

private:
    void finish(QNetworkReply *reply);
    void limitAnswer(QNetworkReply *reply, qint64 received);

    QTimer *_timeout = nullptr;
    QElapsedTimer _elapsed;
    bool _encrypted = false;
    bool _log = true;
    bool _tooLarge = false; // the answer outgrew the limit and was aborted
    QString _requestId;
    QString _url;
    QJsonObject _params;
    int _operation = Post;
};
