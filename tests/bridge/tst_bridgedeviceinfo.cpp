// getDeviceInfo while the library's first console probes are still running:
// a stand-in dmidecode, first on PATH, takes 1.5 s for every answer, so the
// warm-up that starts with the library lasts seconds. The page must get the
// full description all the same, and the GUI thread must keep running.
#include "bridge/bridgefeatures.h"
#include "bridge/jsbridge.h"
#include "bridgepageserver.h"
#include "common/app-config.h"
#include "pagescript.h"
#include "webview.h"

#include <deviceprobes.h>
#include <libbeacon.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebEngineProfile>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const char *const kSlowDmidecode = R"(#!/bin/sh
sleep 1.5
if [ "$*" = "-t 17" ]; then
  printf 'Handle 0x0040, DMI type 17, 92 bytes\nMemory Device\n\tSize: 8 GB\n'
  printf '\tManufacturer: Samsung\n\tPart Number: M471A1K43CB1\n\tSpeed: 2666 MT/s\n\n'
fi
)";

QString request(const QString &handleId)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"method", "vuvazozare://getDeviceInfo"}, {"handleId", handleId}})
            .toJson(QJsonDocument::Compact));
}

QJsonObject parsed(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The device description carried percent-encoded in a reply's data; empty
// when the data is not in that form.
QJsonObject description(const QJsonObject &reply)
{
    static const QRegularExpression form(QStringLiteral("^(?:[A-Za-z0-9._~-]|%[0-9A-F]{2})+$"));
    const QString data = reply.value("data").toString();
    if (!form.match(data).hasMatch())
        return QJsonObject();
    return QJsonDocument::fromJson(QUrl::fromPercentEncoding(data.toLatin1()).toUtf8()).object();
}

// Longest pause between the ticks of a 20 ms timer on the GUI thread.
class GuiPulse : public QObject
{
public:
    GuiPulse()
    {
        connect(&_timer, &QTimer::timeout, this, [this] { _longest = qMax(_longest, _sinceTick.restart()); });
        _timer.start(20);
        _sinceTick.start();
    }
    qint64 longestGapMs() const { return _longest; }

private:
    QTimer _timer;
    QElapsedTimer _sinceTick;
    qint64 _longest = 0;
};

} // namespace

class TstBridgeDeviceInfo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void coldProbesAnswerLaterWithoutBlocking();
    void warmProbesAnswerAtOnce();

private:
    QStringList messages();

    BridgePageServer _server;
    QWebEngineProfile *_profile = nullptr;
    WebView *_view = nullptr;
    QJsonObject _lateDescription;
};

QStringList TstBridgeDeviceInfo::messages()
{
    const QString json = evalJs(_view->page(), QStringLiteral("JSON.stringify(window.msgs)")).toString();
    QStringList list;
    for (const QJsonValue &value : QJsonDocument::fromJson(json.toUtf8()).array())
        list << value.toString();
    return list;
}

void TstBridgeDeviceInfo::initTestCase()
{
    QVERIFY(_server.start());
    // The page is the configured home page: the bridge answers trusted pages only.
    qCommon::AppCoreData data = qCommon::AppConfig::instance()->appCoreData();
    data.homePage = _server.url(QStringLiteral("/home"));
    qCommon::AppConfig::instance()->setAppCoreData(data);
    registerBridgeFeatures();
    _profile = new QWebEngineProfile(this);
    _view = new WebView(_profile, nullptr);
    _view->load(_server.url(QStringLiteral("/home")));
    QVERIFY(waitUntil([this] { return _view->page()->title() == QLatin1String("ready"); }));
}

void TstBridgeDeviceInfo::cleanupTestCase()
{
    delete _view;
}

void TstBridgeDeviceInfo::coldProbesAnswerLaterWithoutBlocking()
{
    // The library starts here, and with it the slow warm-up.
    libbeacon::ins();
    QVERIFY(!deviceprobe::isWarm());
    GuiPulse pulse;
    const auto call = [this](const QString &handleId) {
        evalJs(_view->page(), QStringLiteral("window.bridge.handle('%1'); true").arg(request(handleId)));
    };

    // Before consent the reduced description needs no probe.
    call(QStringLiteral("i1"));
    QVERIFY(waitUntil([this] { return messages().size() == 1; }));
    const QJsonObject reduced = description(parsed(messages().first()));
    QCOMPARE(reduced.value("systemtype").toString(), QStringLiteral("Windows"));
    QCOMPARE(reduced.value("deviceid").toString(), QString());

    qCommon::AppConfig::instance()->setAgreed(true);
    QVERIFY(!deviceprobe::isWarm());
    call(QStringLiteral("i2"));
    QVERIFY(waitUntil([this] { return messages().size() == 2; }));
    const qint64 gap = pulse.longestGapMs();
    QVERIFY2(gap < 500, qPrintable(QStringLiteral("GUI thread stalled for %1 ms").arg(gap)));

    // One late reply, shaped as an immediate one, with what the probes found.
    const QJsonObject late = parsed(messages().at(1));
    QCOMPARE(late.value("handleId").toString(), QStringLiteral("i2"));
    QCOMPARE(late.value("msg").toString(), QStringLiteral("Succeed"));
    QCOMPARE(late.value("ret").toInt(-9), 0);
    _lateDescription = description(late);
    QVERIFY(!_lateDescription.value("deviceid").toString().isEmpty());
    QVERIFY2(_lateDescription.value("memorytype").toString().contains(QLatin1String("Samsung")),
             qPrintable(late.value("data").toString()));
    QTest::qWait(200);
    QCOMPARE(messages().size(), 2);
}

void TstBridgeDeviceInfo::warmProbesAnswerAtOnce()
{
    QVERIFY(!_lateDescription.isEmpty());
    QVERIFY(waitUntil([] { return deviceprobe::isWarm(); }));
    QSignalSpy scripts(_view->bridgeHandler(), &QtBridgeHandler::runJavaScript);
    _view->bridgeHandler()->handle(request(QStringLiteral("i3")));
    QCOMPARE(scripts.count(), 1); // answered inside the call

    const QString script = scripts.first().first().toString();
    const QString prefix = QStringLiteral("window.onNativeMessage('");
    QVERIFY2(script.startsWith(prefix) && script.endsWith(QLatin1String("');")), qPrintable(script));
    const QJsonObject reply = parsed(script.mid(prefix.size(), script.size() - prefix.size() - 3));
    QCOMPARE(reply.value("handleId").toString(), QStringLiteral("i3"));
    QCOMPARE(reply.value("ret").toInt(-9), 0);
    const QJsonObject warm = description(reply);
    // The same description as the late reply, apart from the record header
    // and the figures read anew each time.
    QCOMPARE(warm.keys(), _lateDescription.keys());
    for (const char *key : {"deviceid", "memorytype", "boardid", "systemuuid", "hdserialnumber", "gpumodel",
                            "cpuhardware", "systemsoftware", "systemname"})
        QCOMPARE(warm.value(key), _lateDescription.value(key));
}

int main(int argc, char **argv)
{
    QTemporaryDir tools;
    QFile dmidecode(tools.path() + QStringLiteral("/dmidecode"));
    if (!tools.isValid() || !dmidecode.open(QIODevice::WriteOnly) || dmidecode.write(kSlowDmidecode) < 0)
        return 1;
    dmidecode.close();
    if (!dmidecode.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return 1;
    qputenv("PATH", tools.path().toLocal8Bit() + ':' + qgetenv("PATH"));
    QApplication app(argc, argv);
    TstBridgeDeviceInfo test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bridgedeviceinfo.moc"
