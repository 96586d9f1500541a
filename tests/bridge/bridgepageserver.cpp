/*
 * Serves the bridge test pages: Qt's channel client, read from resources at "/qwebchannel.js", and
 * for every other path one fixed page that connects to the bridge and records native messages and
 * events.
 */
#include "bridgepageserver.h"

#include <QFile>

namespace {

const char kBridgePage[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>loading</title>
<script src="/qwebchannel.js"></script></head><body><script>
window.msgs = [];
window.events = [];
window.onNativeMessage = function (text) { window.msgs.push(text); };
window.onNativeEvent = function (key, text) { window.events.push([key, text]); };
new QWebChannel(qt.webChannelTransport, function (channel) {
  window.bridge = channel.objects.bridge;
  document.title = 'ready';
});
</script></body></html>
)html";

} // namespace

BridgePageServer::BridgePageServer()
{
    QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (script.open(QIODevice::ReadOnly)) {
        setAnswer("/qwebchannel.js", 200, script.readAll(), "application/javascript");
        _haveChannelScript = true;
    }
    // The fallback answers any unmatched path, so "/home", "/a" or "/pay?order=1" all load the
    // same recording page.
    setFallback(HttpAnswer{200, QByteArray(kBridgePage), "text/html; charset=utf-8", QByteArray(), 0});
}

bool BridgePageServer::start()
{
    // Refuses to listen when the channel script was not found, since no page could then reach the
    // bridge.
    return _haveChannelScript && LocalHttpServer::start();
}
