/*
 * Runs the devservice binary as a child process with port 0 and a temporary state directory, and
 * reads the real port from the line it prints on standard output. It then sends requests to it:
 * HTTP through a blocking helper that spins a local event loop, or raw bytes over a TCP socket.
 * start must succeed before get, post or raw, since they use the parsed port. stop terminates the
 * child and also runs from the destructor. Standard error is gathered on demand into the log.
 */
#include "servicefixture.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>

QByteArray ServiceFixture::Reply::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        // Header names compare without case; the first match is returned, or an empty array when
        // there is none.
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

ServiceFixture::ServiceFixture()
{
    _process.setProcessChannelMode(QProcess::SeparateChannels);
}

ServiceFixture::~ServiceFixture()
{
    stop();
}

bool ServiceFixture::start(const QStringList &arguments)
{
    // An unset VZ_BIN_DIR leaves the path as "/devservice".
    const QString program = qEnvironmentVariable("VZ_BIN_DIR") + QStringLiteral("/devservice");
    // A restart must not read the port of the previous run.
    _output.clear();
    _log.clear();
    const int fileLimit = _fileLimit;
    // The modifier runs in the child before the program starts, so the limit binds only the
    // service. fileLimit is copied into the lambda, so only the value at this start applies.
    _process.setChildProcessModifier([fileLimit] {
        if (fileLimit > 0) {
            rlimit limit{rlim_t(fileLimit), rlim_t(fileLimit)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    // Port 0 lets the system pick a free port, which the service then reports in its listening
    // line.
    _process.start(program, QStringList{"--port", "0", "--state", _state.path()} + arguments);
    if (!_process.waitForStarted(5000))
        return false;
    QDeadlineTimer deadline(15000);
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/"));
    while (!deadline.hasExpired()) {
        // Gives up early only when nothing arrived within 200 ms and the process is no longer
        // running. Otherwise it keeps appending output and retrying the match until 15 s pass.
        if (!_process.waitForReadyRead(200) && _process.state() != QProcess::Running)
            break;
        _output += QString::fromUtf8(_process.readAllStandardOutput());
        const auto match = listening.match(_output);
        if (match.hasMatch()) {
            _port = static_cast<quint16>(match.captured(1).toUInt());
            return true;
        }
    }
    // On failure, standard error is appended, so the test's failure message shows why the start
    // failed.
    _output += log();
    return false;
}

void ServiceFixture::stop()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    // Asks the process to end, and kills it only if it is still running after 5 s.
    _process.terminate();
    if (!_process.waitForFinished(5000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

QString ServiceFixture::log()
{
    // readAllStandardError drains what it returns, so text is accumulated and each call returns
    // everything read so far.
    _log += QString::fromUtf8(_process.readAllStandardError());
    return _log;
}

QString ServiceFixture::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

ServiceFixture::Reply ServiceFixture::get(const QString &path)
{
    return run("GET", path, {}, {});
}

ServiceFixture::Reply ServiceFixture::post(const QString &path, const QByteArray &body, const Headers &headers)
{
    return run("POST", path, body, headers);
}

ServiceFixture::Reply ServiceFixture::run(const QByteArray &method, const QString &path, const QByteArray &body,
                                          const Headers &headers)
{
    QNetworkRequest request(QUrl(baseUrl() + path));
    // Redirects are not followed, so tests see the service's own status and headers.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    QNetworkReply *reply = _network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop ends on finish or after 30 s. An unfinished reply is then aborted, leaving status 0
    // and a network error in the result.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    Reply out;
    if (!reply->isFinished())
        reply->abort();
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.networkError = reply->error();
    out.body = reply->readAll();
    for (const auto &pair : reply->rawHeaderPairs())
        out.headers.append(pair);
    // The reply is freed on a later event loop turn, after its data has been copied into out.
    reply->deleteLater();
    return out;
}

QByteArray ServiceFixture::raw(const QByteArray &bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, _port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(bytes);
    QByteArray received;
    QDeadlineTimer deadline(5000);
    // Reads in 100 ms steps until the peer closes or 5 s pass. The final readAll picks up bytes
    // that arrived together with the close.
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        if (socket.waitForReadyRead(100))
            received += socket.readAll();
    }
    received += socket.readAll();
    return received;
}
