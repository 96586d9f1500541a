#include "jsbridge.h"

#include "pagetrust.h"

#include <QHash>
#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <algorithm>

namespace {

QtBridgeHandler *s_caller = nullptr;

// No feature takes anywhere near this much; a larger request is refused
// before it is parsed, echoed or logged.
constexpr qsizetype kMaxRequestChars = 1024 * 1024;

QHash<QString, BridgeFeatureHandler> &featureTable()
{
    static QHash<QString, BridgeFeatureHandler> table;
    return table;
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Appends `text` as a JSON string when it is plain printable ASCII without
// quotes or backslashes, which is what handle ids, messages and the data of
// replies (percent-encoded) are; false for anything else.
bool appendPlainJsonString(QString &out, const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == u'"' || u == u'\\')
            return false;
    }
    out += QLatin1Char('"');
    out += text;
    out += QLatin1Char('"');
    return true;
}

// The compact JSON text of a reply, keys in alphabetical order as
// QJsonDocument writes them. Plain texts are written directly; anything that
// needs escaping goes through QJsonDocument, so the text is always the one it
// would write.
QString replyText(int ret, const QString &msg, const QString &handleId, const QString &data)
{
    QString out;
    out.reserve(48 + data.size() + handleId.size() + msg.size());
    out += QLatin1String("{\"data\":");
    if (appendPlainJsonString(out, data)) {
        out += QLatin1String(",\"handleId\":");
        if (appendPlainJsonString(out, handleId)) {
            out += QLatin1String(",\"msg\":");
            if (appendPlainJsonString(out, msg)) {
                out += QLatin1String(",\"ret\":");
                out += QString::number(ret);
                out += QLatin1Char('}');
                return out;
            }
        }
    }
    return compact(QJsonObject{{"ret", ret}, {"msg", msg}, {"handleId", handleId}, {"data", data}});
}

// The body of a single-quoted JavaScript string literal whose value is
// `text`. Text without quotes, backslashes, control characters or line
// separators comes back unchanged, so ordinary replies read as before; text
// that has them is delivered as text and can never end the literal early.
bool needsEscape(char16_t u)
{
    return u < 0x20 || u == u'\\' || u == u'\'' || u == 0x2028 || u == 0x2029;
}

QString jsSingleQuoted(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return needsEscape(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\'':
            out += QLatin1String("\\'");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case 0x2028:
        case 0x2029:
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
            break;
        default:
            if (u < 0x20)
                out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

} // namespace

QString clippedForLog(const QString &text)
{
    // A page must not be able to write megabytes to the log with each call.
    constexpr qsizetype kMaxLoggedChars = 2048;
    if (text.size() <= kMaxLoggedChars)
        return text;
    return text.left(kMaxLoggedChars) + QStringLiteral("...(%1 characters)").arg(text.size());
}

void registerBridgeFeature(const QString &name, BridgeFeatureHandler handler)
{
    featureTable().insert(name, std::move(handler));
}

BridgeFeatureHandler bridgeFeature(const QString &name)
{
    return featureTable().value(name);
}

QtBridgeHandler *QtBridgeHandler::caller()
{
    return s_caller;
}

QtBridgeHandler::QtBridgeHandler(QObject *parent, QWebEnginePage *page)
    : QObject(parent)
    , _page(page)
{
    _channel = new QWebChannel(page);
    _channel->registerObject(QStringLiteral("bridge"), this);
    if (parent) {
        QWebChannel *channel = _channel;
        connect(parent, &QObject::destroyed, channel, [channel, this] {
            qInfo() << "unregister Bridge Handler...";
            channel->deregisterObject(this);
        });
    }
    connect(this, &QtBridgeHandler::runJavaScript, page,
            [page](const QString &script) { page->runJavaScript(script, QWebEngineScript::MainWorld); });
    connect(this, &QtBridgeHandler::invoke, this, &QtBridgeHandler::invokeJsEvent);
}

void QtBridgeHandler::attachUrl(const QString &url)
{
    if (_url.isEmpty()) {
        _url = url;
        qInfo() << "bridge handler attach url" << url;
    } else {
        qWarning() << "bridge handler repeated attach, _url:" << _url << "url:" << url;
    }
}

void QtBridgeHandler::handle(QString param)
{
    qInfo() << "js call:" << clippedForLog(param);
    if (param.isEmpty())
        return;
    if (param.size() > kMaxRequestChars) {
        qWarning() << "QtBridgeHandler::handle request too large:" << param.size()
                   << "characters, refused; url:" << _url;
        return;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(param.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "QtBridgeHandler::handle param error";
        return;
    }
    const QJsonObject request = doc.object();
    const QString method = request.value(QLatin1String("method")).toString();
    const QString handleId = request.value(QLatin1String("handleId")).toString();
    const QJsonObject args = request.value(QLatin1String("args")).toObject();
    qInfo() << "js call from url:" << _url << "args:" << clippedForLog(compact(args))
            << "handleId:" << clippedForLog(handleId);

    const BridgeFeatureHandler handler = bridgeFeature(method);
    if (handler) {
        // The document asking now, not the first URL: a view that went on to
        // a foreign page keeps its bridge, but not the foreign page.
        const QUrl document = _page ? _page->url() : QUrl();
        if (!PageTrust::mayCallFeature(method, document, _inTab)) {
            qWarning() << "bridge call refused, the document is not trusted:" << clippedForLog(document.toString())
                       << "method:" << method << "handleId:" << clippedForLog(handleId);
            return;
        }
        QtBridgeHandler *const outer = s_caller;
        s_caller = this;
        QString reply;
        const bool answersItself = handler(reply, _url, args, handleId);
        s_caller = outer;
        if (!answersItself)
            sendReply(replyText(0, QStringLiteral("Succeed"), handleId, reply));
        return;
    }
    const QString reply = replyText(-1, QStringLiteral("Unsupported feature"), handleId, QString());
    qWarning().noquote() << QStringLiteral("Not supported birdge, func: %1, _url: %2, reply:%3")
                                .arg(clippedForLog(method), _url, clippedForLog(reply));
    sendReply(reply);
}

void QtBridgeHandler::callbackJsEvent(const QJsonObject &reply)
{
    sendReply(compact(reply));
}

void QtBridgeHandler::sendReply(const QString &replyJson)
{
    {
        // Logged as QDebug writes a QJsonObject, without serialising it again.
        QDebug line = qInfo();
        line << "callbackJsEvent, originUrl:" << _url << "param:";
        line.noquote() << QLatin1String("QJsonObject(") + clippedForLog(replyJson) + QLatin1Char(')');
    }
    emit runJavaScript(QLatin1String("window.onNativeMessage('") + jsSingleQuoted(replyJson) + QLatin1String("');"));
}

void QtBridgeHandler::invokeJsEvent(const QString &key, const QJsonObject &param)
{
    qInfo() << "invokeJsEvent:" << clippedForLog(key) << clippedForLog(compact(param));
    emit runJavaScript(
        QStringLiteral("window.onNativeEvent('%1','%2');").arg(jsSingleQuoted(key), jsSingleQuoted(compact(param))));
}

void QtBridgeHandler::onReturnJs(bool success, const QString &originUrl, const QString &data, const QString &handleId)
{
    if (originUrl != _url)
        return;
    // A view that has gone on to a foreign page since it asked does not get
    // the answer meant for the trusted one. Tabs keep getting theirs: a
    // payment page is answered with the result it reported itself.
    const QUrl document = _page ? _page->url() : QUrl();
    if (!_inTab && !PageTrust::isTrustedDocument(document)) {
        qWarning() << "late reply dropped, the document is not trusted any more:" << clippedForLog(document.toString())
                   << "handleId:" << clippedForLog(handleId);
        return;
    }
    sendReply(success ? replyText(0, QStringLiteral("Succeed"), handleId, data)
                      : replyText(-1, QStringLiteral("Failed"), handleId, data));
}
