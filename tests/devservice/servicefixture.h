#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// Runs the real devservice program on a free loopback port with a state
// directory of its own, and talks HTTP to it.
class ServiceFixture
{
public:
    struct Reply
    {
        int status = 0; // 0 when no HTTP answer arrived
        int networkError = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray &name) const;
        QJsonDocument json() const { return QJsonDocument::fromJson(body); }
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    ServiceFixture();
    ~ServiceFixture();

    // Starts the program with `arguments` besides --port 0 and --state.
    bool start(const QStringList &arguments = {});
    // Open-file limit of the next started program (0: inherited).
    void setFileLimit(int files) { _fileLimit = files; }
    void stop();
    QString stateDir() const { return _state.path(); }
    QString baseUrl() const;
    QString output() const { return _output; }
    quint16 port() const { return _port; }
    // Standard error of the program so far (its request log).
    QString log();

    Reply get(const QString &path);
    Reply post(const QString &path, const QByteArray &body, const Headers &headers = {});
    // Sends raw bytes on a fresh connection and returns everything read until the server closes or 5 s pass.
    QByteArray raw(const QByteArray &bytes);

private:
    Reply run(const QByteArray &method, const QString &path, const QByteArray &body, const Headers &headers);

    QTemporaryDir _state;
    QProcess _process;
    quint16 _port = 0;
    int _fileLimit = 0;
    QString _output;
    QString _log;
    QNetworkAccessManager _network;
};
