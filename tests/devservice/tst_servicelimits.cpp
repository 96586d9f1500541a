// The devservice program under abuse: strict framing, timeouts, the connection
// cap, the shared body budget and the bounded list of rejected report forms.
#include "reportendpoint.h"
#include "reportform.h"
#include "serviceconfig.h"
#include "servicefixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket->waitForConnected(5000) ? std::move(socket) : nullptr;
}

// Everything the server sends until it closes the connection or `ms` pass.
QByteArray readUntilClosed(QTcpSocket *socket, int ms)
{
    QByteArray received;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && socket->state() == QAbstractSocket::ConnectedState) {
        if (socket->waitForReadyRead(50))
            received += socket->readAll();
    }
    return received + socket->readAll();
}

QByteArray readAtLeast(QTcpSocket *socket, const QByteArray &marker, int ms)
{
    QByteArray received;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !received.contains(marker) && socket->state() == QAbstractSocket::ConnectedState) {
        if (socket->waitForReadyRead(50))
            received += socket->readAll();
    }
    return received + socket->readAll();
}

} // namespace

class ServiceLimitsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void framingIsStrict_data();
    void framingIsStrict();
    void silentClientsTimeOut();
    void idleConnectionsMakeRoom();
    void bodyBudgetIsShared();
    void rejectedFormsAreBounded();

private:
    ServiceConfig _config;
    ServiceFixture _service; // default options, shared by the framing cases
};

void ServiceLimitsTest::initTestCase()
{
    QString error;
    QVERIFY2(_config.load(&error), qPrintable(error));
    QVERIFY2(_service.start(), qPrintable(_service.output()));
}

void ServiceLimitsTest::framingIsStrict_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");

    // Each request is followed by a second one on the same connection; a
    // server that misreads the framing of the first answers the second too.
    const QByteArray next = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    QTest::newRow("two different Content-Length")
        << "POST /nowhere HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: " + QByteArray::number(next.size()) +
               "\r\n\r\n" + next
        << QByteArray("HTTP/1.1 400");
    QTest::newRow("Content-Length list") << "POST /nowhere HTTP/1.1\r\nContent-Length: 0, 5\r\n\r\n" + next
                                         << QByteArray("HTTP/1.1 400");
    QTest::newRow("Content-Length with sign")
        << "POST /nowhere HTTP/1.1\r\nContent-Length: +0\r\n\r\n" + next << QByteArray("HTTP/1.1 400");
    QTest::newRow("length and chunked")
        << "POST /nowhere HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next
        << QByteArray("HTTP/1.1 400");
    QTest::newRow("chunk size 0x2")
        << "POST /nowhere HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0x2\r\nab\r\n0\r\n\r\n" + next
        << QByteArray("HTTP/1.1 400");
    QTest::newRow("chunk size with sign")
        << "POST /nowhere HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n+2\r\nab\r\n0\r\n\r\n" + next
        << QByteArray("HTTP/1.1 400");
    QTest::newRow("chunked not last") << "POST /nowhere HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n" +
                                             next
                                      << QByteArray("HTTP/1.1 501");
    QTest::newRow("unknown expectation") << "POST /nowhere HTTP/1.1\r\nExpect: 200-ok\r\nContent-Length: 2\r\n\r\nab" +
                                                next
                                         << QByteArray("HTTP/1.1 417");
}

void ServiceLimitsTest::framingIsStrict()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    const QByteArray answer = _service.raw(request);
    QVERIFY2(answer.startsWith(status), answer.left(120).constData());
    QVERIFY2(answer.contains("Connection: close"), answer.constData());
    QCOMPARE(answer.count("HTTP/1.1 "), 1);

    // The same value twice is one length, and the connection goes on.
    const QByteArray twice = _service.raw("GET /missing HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n"
                                          "GET /missing HTTP/1.1\r\nConnection: close\r\n\r\n");
    QCOMPARE(twice.count("HTTP/1.1 404"), 2);
}

void ServiceLimitsTest::silentClientsTimeOut()
{
    ServiceFixture service;
    QVERIFY2(service.start({"--idle-timeout-ms", "400"}), qPrintable(service.output()));

    // A connection that never sends anything is closed without an answer.
    auto silent = connectTo(service.port());
    QVERIFY(silent);
    QCOMPARE(readUntilClosed(silent.get(), 5000), QByteArray());
    QCOMPARE(silent->state(), QAbstractSocket::UnconnectedState);

    // A head that stops half-way, and a body announced with Expect:
    // 100-continue that never comes, get 408 and the connection closes.
    const struct
    {
        QByteArray request;
        QByteArray expected;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ", "HTTP/1.1 408"},
        {"POST /v1/log/sendtlog HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 408"},
        {"POST /v1/log/sendtlog HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "HTTP/1.1 408"},
    };
    for (const auto &c : cases) {
        auto socket = connectTo(service.port());
        QVERIFY(socket);
        socket->write(c.request);
        const QByteArray answer = readUntilClosed(socket.get(), 5000);
        QVERIFY2(answer.startsWith(c.expected), answer.constData());
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    }

    // A kept-alive connection is closed once it has been idle that long.
    auto kept = connectTo(service.port());
    QVERIFY(kept);
    kept->write("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
    const QByteArray answer = readUntilClosed(kept.get(), 5000);
    QVERIFY2(answer.startsWith("HTTP/1.1 404") && answer.contains("Connection: keep-alive"), answer.constData());
    QCOMPARE(kept->state(), QAbstractSocket::UnconnectedState);

    // Meanwhile others are served.
    QCOMPARE(service.get("/").status, 200);
}

void ServiceLimitsTest::idleConnectionsMakeRoom()
{
    // With 96 descriptors, more idle connections than the process could hold.
    ServiceFixture service;
    service.setFileLimit(96);
    QVERIFY2(service.start(), qPrintable(service.output()));
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 150; ++i) {
        auto socket = connectTo(service.port());
        QVERIFY(socket);
        idle.push_back(std::move(socket));
        QTest::qWait(1); // let the service accept
    }
    QTest::qWait(300);
    // A well-behaved client is still answered: the longest idle connection made room.
    for (int i = 0; i < 3; ++i) {
        const auto reply = service.get("/");
        QCOMPARE(reply.status, 200);
    }
    // Most of the idle connections were closed by the service.
    QTest::qWait(300);
    int closed = 0;
    for (auto &socket : idle) {
        socket->waitForReadyRead(0);
        if (socket->state() != QAbstractSocket::ConnectedState)
            ++closed;
    }
    QVERIFY2(closed >= 150 - 96, qPrintable(QString::number(closed)));
    QVERIFY(service.log().contains("make room"));
}

void ServiceLimitsTest::bodyBudgetIsShared()
{
    ServiceFixture service;
    QVERIFY2(service.start({"--body-budget", "1000000"}), qPrintable(service.output()));
    const QByteArray head = "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 700000\r\n\r\n";

    // The first body holds most of the budget while it arrives (the service
    // asks for it once its share is taken) ...
    auto first = connectTo(service.port());
    QVERIFY(first);
    first->write("POST /nowhere HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 700000\r\n\r\n");
    const QByteArray proceed = readAtLeast(first.get(), "\r\n\r\n", 10000);
    QVERIFY2(proceed.startsWith("HTTP/1.1 100 Continue"), proceed.constData());
    first->write(QByteArray(1000, 'a'));
    // ... so a second one that would exceed it is refused at once,
    auto second = connectTo(service.port());
    QVERIFY(second);
    second->write(head);
    const QByteArray refused = readUntilClosed(second.get(), 5000);
    QVERIFY2(refused.startsWith("HTTP/1.1 503") && refused.contains("Retry-After:"), refused.constData());
    // a small request still gets through,
    QCOMPARE(service.get("/").status, 200);
    // the first completes,
    first->write(QByteArray(699000, 'a'));
    const QByteArray done = readAtLeast(first.get(), "\r\n\r\n", 10000);
    QVERIFY2(done.startsWith("HTTP/1.1 404"), done.left(120).constData());
    // and its share comes back.
    auto third = connectTo(service.port());
    QVERIFY(third);
    third->write("POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 900000\r\nConnection: close\r\n\r\n" +
                 QByteArray(900000, 'b'));
    const QByteArray accepted = readUntilClosed(third.get(), 10000);
    QVERIFY2(accepted.startsWith("HTTP/1.1 404"), accepted.left(120).constData());
}

void ServiceLimitsTest::rejectedFormsAreBounded()
{
    ServiceFixture service;
    QVERIFY2(service.start(), qPrintable(service.output()));
    const ServiceFixture::Headers form{{"Content-Type", "application/x-www-form-urlencoded"}};
    const QByteArray tlog = R"({"part_event":"launcherUIEvent"})";
    const QByteArray good = reportFormBody(reportFields(_config, tlog, "1700000000"));
    QCOMPARE(service.post("/v1/log/sendtlog", good, form).status, 200);

    // Forms with a forged sign and a large record, far more than are kept.
    ReportFields forged = reportFields(_config, R"({"part_event":")" + QByteArray(50000, 'x') + "\"}", "1700000000");
    forged[4].second = ReportEndpoint::signature("WrongKey", "1700000000");
    const QByteArray bad = reportFormBody(forged);
    const int sent = ReportEndpoint::KeptRejectedForms + 30;
    for (int i = 0; i < sent; ++i)
        QCOMPARE(service.post("/v1/log/sendtlog", bad, form).status, 403);

    const auto check = [&](const QJsonArray &entries) {
        int rejected = 0;
        int accepted = 0;
        for (const QJsonValue &value : entries) {
            const QJsonObject entry = value.toObject();
            if (entry.value("accepted").toBool()) {
                ++accepted;
                continue;
            }
            ++rejected;
            QVERIFY(entry.value("fields").toObject().value("tlog").toString().size() < 2000);
            QCOMPARE(entry.value("error").toString(), QStringLiteral("bad sign"));
        }
        QCOMPARE(accepted, 1);
        QCOMPARE(rejected, ReportEndpoint::KeptRejectedForms);
        // The newest are the ones kept.
        QCOMPARE(entries.last().toObject().value("id").toInt(), sent + 1);
    };
    check(service.get("/debug/reports").json().array());
    QVERIFY(QFileInfo(service.stateDir() + "/reports.jsonl").size() < 4 * 1024 * 1024);

    // A restarted service lists the same.
    service.stop();
    QVERIFY(service.start());
    check(service.get("/debug/reports").json().array());
}

QTEST_GUILESS_MAIN(ServiceLimitsTest)
#include "tst_servicelimits.moc"
