/*
 * Drives the beacon singleton end to end with its network sender replaced, so every record it
 * would send is parsed back and inspected. capture, installed as libbeacon::_curlfunc in
 * initTestCase, pulls the tlog form field out of each body and appends the decoded JSON object to
 * a mutex-guarded list, which waitForRecords drains for each slot. Slots share the singleton and
 * its process-wide counters, so their order matters: the sequence slot must run first, and each
 * slot must collect every record it causes before the next one starts.
 */
#include <libbeacon.h>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QThread>

#include <atomic>

#include <time.h>

namespace {

// Guarded by sentMutex because capture runs on the library's worker thread while the slots read on
// the main thread.
QMutex sentMutex;
QList<QJsonObject> sentRecords;

// Milliseconds the next send blocks the worker (once).
std::atomic<int> holdNextSendMs{0};

// Stands in for the network: every record the library sends lands here.
void capture(const QString &url, const QString &body, const QString &requestId)
{
    Q_UNUSED(url);
    Q_UNUSED(requestId);
    // exchange(0) reads and clears in one step, so only the first send after a slot sets the hold
    // is delayed.
    if (const int hold = holdNextSendMs.exchange(0))
        QThread::msleep(hold);
    for (const QString &pair : body.split(QLatin1Char('&'))) {
        if (pair.startsWith(QLatin1String("tlog="))) {
            // Skipping the five characters of tlog= leaves the percent-encoded JSON; text that
            // does not parse gives an empty object.
            const QByteArray json = QByteArray::fromPercentEncoding(pair.mid(5).toUtf8());
            QMutexLocker locker(&sentMutex);
            sentRecords << QJsonDocument::fromJson(json).object();
        }
    }
}

QList<QJsonObject> waitForRecords(int count)
{
    // Polls up to 200 times at 25 ms, about five seconds in all; qWait keeps the event loop
    // running meanwhile.
    for (int i = 0; i < 200; ++i) {
        {
            QMutexLocker locker(&sentMutex);
            if (sentRecords.size() >= count) {
                const QList<QJsonObject> records = sentRecords;
                sentRecords.clear();
                return records;
            }
        }
        QTest::qWait(25);
    }
    // On timeout whatever has arrived is returned, so the caller's size check reports the
    // shortfall; clearing the list keeps leftovers out of the next slot.
    QMutexLocker locker(&sentMutex);
    const QList<QJsonObject> records = sentRecords;
    sentRecords.clear();
    return records;
}

bool isUpperHex32(const QJsonValue &value)
{
    // Anchored, so lower-case digits or any other length fail.
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-F]{32}$"));
    return pattern.match(value.toString()).hasMatch();
}

} // namespace

class TestBeaconRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A half-hour zone shows that the hour field is truncated.
        qputenv("TZ", "Asia/Kolkata");
        // tzset makes the C library reread TZ at once, so local times in records use the +5:30
        // zone from the first record on.
        tzset();
        // Installed before any report, so every record goes to capture instead of the network.
        libbeacon::_curlfunc = capture;
        libbeacon::HttpInfo info;
        info.host = QStringLiteral("http://127.0.0.1:9");
        libbeacon::ins()->resetInfo(info);
    }

    // Runs first: the sequence counter is process-wide.
    void sequenceStartsAtOneAndIgnoresCallerFields()
    {
        // packInfo draws a sequence number as well, so the two reports below get 2 and 3.
        QCOMPARE(libbeacon::ins()->packInfo(false).value("seqid").toInteger(), 1);
        // The caller's seqid of 99 is overwritten, but its part_event replaces the event name
        // passed as first argument, and unknown keys such as custom pass through.
        const QJsonObject params{{"seqid", 99}, {"part_event", "fromParams"}, {"custom", "x"}};
        libbeacon::ins()->report2(QStringLiteral("given"), QStringLiteral("ok"), params, QStringLiteral("e"));
        libbeacon::ins()->report2(QStringLiteral("given"), QStringLiteral("ok"), params, QStringLiteral("e"));
        const QList<QJsonObject> records = waitForRecords(2);
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].value("seqid").toInteger(), 2);
        QCOMPARE(records[1].value("seqid").toInteger(), 3);
        for (const QJsonObject &record : records) {
            QCOMPARE(record.value("part_event").toString(), QStringLiteral("fromParams"));
            QCOMPARE(record.value("actionresult").toString(), QStringLiteral("ok"));
            QCOMPARE(record.value("custom").toString(), QStringLiteral("x"));
            QCOMPARE(record.value("extra").toString(), QStringLiteral("e"));
        }
    }

    void recordsAreStamped()
    {
        // A plain report carries its action code; the activation record carries neither action
        // code nor extra.
        libbeacon::ins()->report(QStringLiteral("a"), 3, QString());
        libbeacon::ins()->reportActive();
        const QList<QJsonObject> records = waitForRecords(2);
        QCOMPARE(records.size(), 2);
        const QJsonObject &first = records[0];
        const QJsonObject &second = records[1];
        QCOMPARE(first.value("actioncode").toInt(), 3);
        QCOMPARE(second.value("part_event").toString(), QStringLiteral("SDKRouterEventActive"));
        QVERIFY(!second.contains("actioncode") && !second.contains("extra"));
        for (const QJsonObject &record : records) {
            QVERIFY(isUpperHex32(record.value("requestid")));
            QVERIFY(isUpperHex32(record.value("uuid")));
            QVERIFY(isUpperHex32(record.value("sessionid")));
            // The request id and uuid are separate values, both 32 upper-case hex digits.
            QVERIFY(record.value("requestid") != record.value("uuid"));
            QVERIFY(record.value("eventid").isDouble());
            const qint64 eventId = record.value("eventid").toInteger();
            // The event id is a JSON number below 2^52, small enough for a double to hold exactly.
            QVERIFY(eventId >= 0 && eventId < (qint64(1) << 52));
            const QString when = record.value("dteventtime").toString();
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"))
                         .match(when)
                         .hasMatch(),
                     qPrintable(when));
            QCOMPARE(record.value("eventtime").toString(), when);
            QVERIFY(qAbs(record.value("eventtimestamp").toInteger() - QDateTime::currentMSecsSinceEpoch()) < 60000);
            // With +5:30 the hour field truncates to 5, while the offset counts minutes with the
            // opposite sign: −(5 × 60 + 30) = −330.
            QCOMPARE(record.value("timezone").toInteger(), 5);
            QCOMPARE(record.value("timezoneoffset").toInteger(), -330);
        }
        // Both records share one session; request and event ids are drawn per record.
        QCOMPARE(first.value("sessionid"), second.value("sessionid"));
        QVERIFY(first.value("requestid") != second.value("requestid"));
        QVERIFY(first.value("eventid") != second.value("eventid"));
    }

    // Records are completed by the worker, possibly long after the report
    // call; their time is still the time of the call.
    void recordsCarryTheTimeOfTheirReport()
    {
        // The first send blocks the worker for 1.5 s; the 100 ms wait lets the worker take it up,
        // so the second report waits in the queue.
        holdNextSendMs = 1500;
        libbeacon::ins()->report(QStringLiteral("held"), 0, QString());
        QTest::qWait(100);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        libbeacon::ins()->report(QStringLiteral("queued"), 0, QString());
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        const QList<QJsonObject> records = waitForRecords(2);
        QCOMPARE(records.size(), 2);
        const QJsonObject &queued = records[1];
        QCOMPARE(queued.value("part_event").toString(), QStringLiteral("queued"));
        QCOMPARE(queued.value("seqid").toInteger(), records[0].value("seqid").toInteger() + 1);
        const qint64 stamp = queued.value("eventtimestamp").toInteger();
        // The stamp falls between the clock readings around the report call, not 1.5 s later when
        // the worker completes the record.
        QVERIFY2(stamp >= before && stamp <= after, qPrintable(QString::number(stamp - before)));
        // The text time is the same instant formatted in local time.
        QCOMPARE(queued.value("dteventtime").toString(),
                 QDateTime::fromMSecsSinceEpoch(stamp).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }

    void userInterfaceRecordsNameTheirAction()
    {
        const QList<int> types = {libbeacon::Open,
                                  libbeacon::Click,
                                  libbeacon::Appear,
                                  libbeacon::Unappear,
                                  libbeacon::Hover,
                                  libbeacon::Router,
                                  42};
        // 42 matches no action type and must yield an empty action name; the records arrive in
        // call order.
        for (const int type : types)
            libbeacon::ins()->reportUI(QStringLiteral("wizard"), QStringLiteral("home"), libbeacon::ActionType(type),
                                       QStringLiteral("install"), QStringLiteral("1"), QStringLiteral("x"), -1);
        const QList<QJsonObject> records = waitForRecords(types.size());
        QStringList actions;
        for (const QJsonObject &record : records)
            actions << record.value("actiontype").toString();
        QCOMPARE(actions, QStringList({"open", "click", "appear", "unappear", "hover", "router", ""}));
        const QJsonObject &record = records.first();
        // Every UI report shares one event name, and the model, page, element, result and
        // time-on-page arguments land in fields of their own, -1 passed through as is.
        QCOMPARE(record.value("part_event").toString(), QStringLiteral("launcherUIEvent"));
        QCOMPARE(record.value("modelname").toString(), QStringLiteral("wizard"));
        QCOMPARE(record.value("pagename").toString(), QStringLiteral("home"));
        QCOMPARE(record.value("elementname").toString(), QStringLiteral("install"));
        QCOMPARE(record.value("eventresult").toString(), QStringLiteral("1"));
        QCOMPARE(record.value("timeonpages").toInteger(), -1);
    }

    void fullAndReducedDescriptions()
    {
        libbeacon::ChannelInfo channel;
        channel.appid = QStringLiteral("app-1");
        libbeacon::ins()->resetChannelInfo(channel);
        libbeacon::VersionInfo version;
        version.launcherversion = QStringLiteral("1.0.3");
        libbeacon::ins()->resetVersionInfo(version);
        libbeacon::ins()->resetUserAgent(QStringLiteral("UA/1"));
        libbeacon::ins()->setDoid(QStringLiteral("DOID-7"));

        // Before resetSystemType the system type reads Windows. The reduced description leaves
        // doid and deviceid empty, sets cpuCore to 0 and omits network, while channel, version and
        // user agent already show.
        const QJsonObject reduced = libbeacon::ins()->packInfo(false);
        QCOMPARE(reduced.value("systemtype").toString(), QStringLiteral("Windows"));
        QCOMPARE(reduced.value("useragent").toString(), QStringLiteral("UA/1"));
        QCOMPARE(reduced.value("doid").toString(), QString());
        QCOMPARE(reduced.value("deviceid").toString(), QString());
        QCOMPARE(reduced.value("cpuCore").toInt(-1), 0);
        QVERIFY(!reduced.contains("network"));
        QCOMPARE(reduced.value("platid").toInt(), -1);
        QCOMPARE(reduced.value("islauncher").toString(), QStringLiteral("1"));
        QCOMPARE(reduced.value("appid").toString(), QStringLiteral("app-1"));
        QCOMPARE(reduced.value("launcherversion").toString(), QStringLiteral("1.0.3"));

        libbeacon::ins()->resetSystemType(QStringLiteral("Linux"));
        // The full description fills the device fields, mirrors deviceid into vireodevice, gives
        // network facts as strings and counts as numbers, and draws a later seqid of its own.
        const QJsonObject full = libbeacon::ins()->packInfo(true);
        QCOMPARE(full.value("systemtype").toString(), QStringLiteral("Linux"));
        QCOMPARE(full.value("doid").toString(), QStringLiteral("DOID-7"));
        QCOMPARE(full.value("deviceid"), full.value("vireodevice"));
        QVERIFY(!full.value("deviceid").toString().isEmpty());
        for (const char *key : {"wifirssi", "networkstatus", "ldns", "proxy", "network", "ip", "ipv6"})
            QVERIFY2(full.value(key).isString(), key);
        for (const char *key : {"cpuCore", "cpuFreq", "density", "screenwidth", "screenheight"})
            QVERIFY2(full.value(key).isDouble(), key);
        QVERIFY(full.value("allmemory").isString());
        QVERIFY(full.value("seqid").toInteger() > reduced.value("seqid").toInteger());
    }

    // Records are completed on the worker thread; the screen is the GUI
    // thread's, and what it shows still reaches them.
    void screenFactsReachRecordsSentByTheWorker()
    {
        // The screen is read here on the GUI thread, so its size can be compared with what the
        // worker put in the record.
        const QScreen *primary = QGuiApplication::primaryScreen();
        QVERIFY(primary);
        QVERIFY(primary->size().width() > 0);
        libbeacon::ins()->report(QStringLiteral("screen"), 0, QString());
        const QList<QJsonObject> records = waitForRecords(1);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].value("screenwidth").toInt(), primary->size().width());
        QCOMPARE(records[0].value("screenheight").toInt(), primary->size().height());
        // Density is the device pixel ratio times the physical dots per inch, truncated to an int.
        QCOMPARE(records[0].value("density").toInt(),
                 int(primary->devicePixelRatio() * primary->physicalDotsPerInch()));
    }
};

// A GUI application, so that records carry the screen.
QTEST_MAIN(TestBeaconRecords)
#include "tst_beaconrecords.moc"
