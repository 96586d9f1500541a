// The page's bridge calls: QtBridgeHandler::handle on any request text. A
// stand-in feature answers with whatever the page sent, at once or late, so
// that hostile texts reach the reply. Every script the bridge runs must be one
// call whose single-quoted argument ends where the call ends and carries the
// reply, handle id included, as the page sent it.

#include "fuzzsupport.h"
#include "jsbridge.h"

#include <QJsonDocument>

#include <cstdlib>

namespace {

const QString Feature = QStringLiteral("vuvazozare://webview/pay/result");
const QString Url = QStringLiteral("http://127.0.0.1:18080/");

QtBridgeHandler *bridge = nullptr;

// The value of a JavaScript single-quoted string literal body, or false when
// the body would end the literal early or holds a raw line break.
bool unquote(const QString &body, QString *value)
{
    value->clear();
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char16_t c = body.at(i).unicode();
        if (c == u'\'' || c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029)
            return false;
        if (c != u'\\') {
            value->append(QChar(c));
            continue;
        }
        if (++i >= body.size())
            return false;
        const char16_t e = body.at(i).unicode();
        const int digits = e == u'x' ? 2 : e == u'u' ? 4 : 0;
        if (digits == 0) {
            value->append(e == u'n' ? QChar(u'\n') : e == u'r' ? QChar(u'\r') : QChar(e));
            continue;
        }
        bool ok = false;
        const uint code = body.mid(i + 1, digits).toUInt(&ok, 16);
        if (!ok || i + digits >= body.size())
            return false;
        value->append(QChar(char16_t(code)));
        i += digits;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initQt(argc, argv);
    // The feature answers with the request's "data"; with "later" it answers
    // through the late-reply path instead, as the payment page's does.
    registerBridgeFeature(Feature,
                          [](QString &reply, const QString &url, const QJsonObject &args, const QString &handleId) {
                              if (!args.contains(QStringLiteral("later"))) {
                                  reply = args.value(QStringLiteral("data")).toString();
                                  return false;
                              }
                              bridge->onReturnJs(args.value(QStringLiteral("later")).toBool(), url,
                                                 args.value(QStringLiteral("data")).toString(), handleId);
                              return true;
                          });
    // No page: the bridge's scripts are only collected here.
    bridge = new QtBridgeHandler(nullptr, nullptr);
    bridge->setInTab(true);
    bridge->attachUrl(Url);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString param = QString::fromUtf8(fuzzsupport::bytes(data, size));
    QStringList scripts;
    const QMetaObject::Connection collect =
        QObject::connect(bridge, &QtBridgeHandler::runJavaScript, [&scripts](const QString &s) { scripts << s; });
    bridge->handle(param);
    QObject::disconnect(collect);

    QJsonParseError error;
    const QJsonObject request = QJsonDocument::fromJson(param.toUtf8(), &error).object();
    const bool answered = !param.isEmpty() && error.error == QJsonParseError::NoError;
    if (scripts.size() != (answered ? 1 : 0))
        std::abort();
    if (!answered)
        return 0;

    const QString head = QStringLiteral("window.onNativeMessage('");
    const QString tail = QStringLiteral("');");
    const QString &script = scripts.first();
    QString text;
    if (!script.startsWith(head) || !script.endsWith(tail) ||
        !unquote(script.mid(head.size(), script.size() - head.size() - tail.size()), &text))
        std::abort();
    const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
    if (reply.value(QStringLiteral("handleId")).toString() != request.value(QStringLiteral("handleId")).toString())
        std::abort();
    const QJsonObject args = request.value(QStringLiteral("args")).toObject();
    if (request.value(QStringLiteral("method")).toString() == Feature &&
        reply.value(QStringLiteral("data")).toString() != args.value(QStringLiteral("data")).toString())
        std::abort();
    return 0;
}
