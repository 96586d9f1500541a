// The shared test server itself: requests that arrive in pieces, answers by
// path, fallback, handler, and answers that come late or never.
#include "localhttpserver.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>

class TstLocalHttpServer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void recordsRequestsSentInPieces();
    void answersByPathThenFallback_data();
    void answersByPathThenFallback();
    void handlerComesFirst();
    void lateAndMissingAnswers();

private:
    // Sends `pieces` one write at a time and reads until the server closes
    // or `timeoutMs` passes.
    QByteArray exchange(const QList<QByteArray> &pieces, int timeoutMs = 5000);
    LocalHttpServer _server;
};

// A fresh client connects on each call, because the server answers only one request per
// connection.
QByteArray TstLocalHttpServer::exchange(const QList<QByteArray> &pieces, int timeoutMs)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, _server.serverPort());
    // This marker can never start a real reply, so a startsWith check on it fails and shows why.
    if (!QTest::qWaitFor([&client] { return client.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
        return "<no connection>";
    for (const QByteArray &piece : pieces) {
        client.write(piece);
        client.flush();
        // The pause gives the server a chance to read each piece on its own, so it sees the
        // request arrive in parts.
        QTest::qWait(20);
    }
    QByteArray reply;
    // A server that never answers keeps the connection: what came so far.
    const bool closed = QTest::qWaitFor(
        [&] {
            // Reading inside the wait collects data before the disconnect, and the readAll below
            // picks up whatever arrived last.
            reply += client.readAll();
            return client.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    // A timeout is no error here: for an answer that never comes, the empty reply is what the test
    // checks.
    Q_UNUSED(closed);
    return reply + client.readAll();
}

// One server serves all test functions and is started once. The resets below return it to answers
// by path and the default 404 fallback, so one test's setup does not carry into the next.
void TstLocalHttpServer::init()
{
    if (!_server.isListening())
        QVERIFY(_server.start());
    _server.requests.clear();
    _server.clearAnswers();
    _server.setHandler(nullptr);
    _server.setFallback({404, "no such path", "text/plain", {}, 0});
}

void TstLocalHttpServer::recordsRequestsSentInPieces()
{
    // Content-Length is split across the first two pieces and the body across the last two, so the
    // request is complete only with the third piece: "hello" plus " world" is 11 bytes.
    _server.setAnswer("/post", 201, "{}");
    const QByteArray reply = exchange(
        {"POST /post?x=1 HTTP/1.1\r\nHost: a\r\nX-Mixed-Case: V1\r\nContent-Le", "ngth: 11\r\n\r\nhello", " world"});
    QVERIFY2(reply.startsWith("HTTP/1.1 201 "), reply.constData());
    // The body follows the blank line directly, which shows Content-Length framing and no trailing
    // bytes.
    QVERIFY(reply.endsWith("\r\n\r\n{}"));
    QCOMPARE(_server.requests.size(), 1);
    const RecordedRequest request = _server.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/post?x=1"));
    QCOMPARE(request.path, QByteArray("/post"));
    QCOMPARE(request.header("x-mixed-case"), QByteArray("V1"));
    QVERIFY(request.head.contains("X-Mixed-Case: V1"));
    QCOMPARE(request.body, QByteArray("hello world"));
    QCOMPARE(_server.count("/post"), 1);
    QCOMPARE(_server.lastRequestTo("/post").body, request.body);
    // With no request to /other, lastRequestTo gives the empty default.
    QVERIFY(_server.lastRequestTo("/other").head.isEmpty());
}

void TstLocalHttpServer::answersByPathThenFallback_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("contains");
    // Content-Length 4 is the size of "data", and the extra header follows Content-Type.
    QTest::newRow("set") << QByteArray("/file") << QByteArray("HTTP/1.1 200 ")
                         << QByteArray("Content-Type: application/octet-stream\r\n"
                                       "Content-Disposition: attachment\r\nContent-Length: 4\r\n");
    // 12 is the length of the fallback body "no such path".
    QTest::newRow("fallback") << QByteArray("/nothing") << QByteArray("HTTP/1.1 404 ")
                              << QByteArray("Content-Type: text/plain\r\nContent-Length: 12\r\n");
    // The query is cut off before lookup, so "/file?v=2" gets the answer set for "/file".
    QTest::newRow("query ignored") << QByteArray("/file?v=2") << QByteArray("HTTP/1.1 200 ") << QByteArray("data");
}

void TstLocalHttpServer::answersByPathThenFallback()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, contains);
    _server.setAnswer("/file", 200, "data", "application/octet-stream", "Content-Disposition: attachment\r\n");
    const QByteArray reply = exchange({"GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n"});
    QVERIFY2(reply.startsWith(start), reply.constData());
    QVERIFY2(reply.contains(contains), reply.constData());
    // Every ordinary answer, the fallback included, carries no-store.
    QVERIFY(reply.contains("Cache-Control: no-store\r\n"));
}

void TstLocalHttpServer::handlerComesFirst()
{
    _server.setAnswer("/a", 200, "by path");
    _server.setHandler([](const RecordedRequest &request) -> std::optional<HttpAnswer> {
        if (request.method == "PUT")
            return HttpAnswer{409, "by handler", QByteArray(), QByteArray(), 0};
        return std::nullopt;
    });
    const QByteArray put = exchange({"PUT /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n"});
    QVERIFY2(put.startsWith("HTTP/1.1 409 ") && put.endsWith("by handler"), put.constData());
    QVERIFY(!put.contains("Content-Type"));
    // A GET gets nullopt from the handler, so the answer set by path is used.
    QVERIFY(exchange({"GET /a HTTP/1.1\r\n\r\n"}).endsWith("by path"));
}

void TstLocalHttpServer::lateAndMissingAnswers()
{
    _server.setAnswer("/late", {200, "late", "text/plain", {}, 300});
    _server.setAnswer("/never", {-1, "", "", {}, 0});
    QElapsedTimer clock;
    clock.start();
    QVERIFY(exchange({"GET /late HTTP/1.1\r\n\r\n"}).endsWith("late"));
    // The check only bounds the 300 ms delay from below.
    QVERIFY(clock.elapsed() >= 300);
    // The short 800 ms timeout ends the wait, because a negative status keeps the connection open
    // and sends nothing.
    QCOMPARE(exchange({"GET /never HTTP/1.1\r\n\r\n"}, 800), QByteArray());
    // The request is recorded even though it is never answered.
    QCOMPARE(_server.count("/never"), 1);
}

QTEST_GUILESS_MAIN(TstLocalHttpServer)
#include "tst_localhttpserver.moc"
