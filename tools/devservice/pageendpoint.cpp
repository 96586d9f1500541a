/*
 * Serves compiled-in web pages. The constructor maps every file under :/web to a URL path and adds
 * fixed routes for "/", "/pay" and /qwebchannel.js, and handle() looks up the request path in that
 * map. Unknown paths return false so that other handlers can try them; known paths answer GET and
 * HEAD with the whole file and a content type chosen from its extension.
 */
#include "pageendpoint.h"

#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QLibrary>

namespace {

const char WebChannelScript[] = ":/qtwebchannel/qwebchannel.js";

// Chooses the type by file extension; anything not listed, including a file without an extension,
// is sent as application/octet-stream.
QByteArray contentType(const QString &path)
{
    if (path.endsWith(QLatin1String(".html")))
        return "text/html; charset=utf-8";
    if (path.endsWith(QLatin1String(".js")))
        return "text/javascript; charset=utf-8";
    if (path.endsWith(QLatin1String(".css")))
        return "text/css; charset=utf-8";
    if (path.endsWith(QLatin1String(".svg")))
        return "image/svg+xml";
    if (path.endsWith(QLatin1String(".png")))
        return "image/png";
    return "application/octet-stream";
}

} // namespace

PageEndpoint::PageEndpoint()
{
    // Loading the installed Qt WebChannel library registers its resources,
    // qwebchannel.js among them; the page gets the copy that matches the Qt the
    // launcher runs on.
    QLibrary webChannel(QStringLiteral("Qt6WebChannel"), 6);
    // A failed load is only logged; the /qwebchannel.js route then points at a missing resource,
    // and requests for it get a 500.
    if (!webChannel.load())
        qWarning().noquote() << "qwebchannel.js unavailable:" << webChannel.errorString();
    QDirIterator it(QStringLiteral(":/web"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString resource = it.next();
        _routes.insert(resource.mid(5), resource); // ":/web/x" -> "/x"
    }
    // Inserted after the scan, so these routes replace any scanned entry with the same URL path.
    _routes.insert(QStringLiteral("/"), QStringLiteral(":/web/index.html"));
    _routes.insert(QStringLiteral("/pay"), QStringLiteral(":/web/pay.html"));
    _routes.insert(QStringLiteral("/qwebchannel.js"), QString::fromLatin1(WebChannelScript));
}

bool PageEndpoint::handle(const HttpRequest &request, HttpResponse *response) const
{
    // The path is percent-decoded before the lookup, and a query string does not change which page
    // is chosen.
    const auto it = _routes.constFind(request.path());
    if (it == _routes.cend())
        return false;
    // The method is checked only after the path matches, so a POST to an unknown path is left to
    // other handlers rather than getting a 405.
    if (request.method != "GET" && request.method != "HEAD") {
        *response = HttpResponse::error(405, QStringLiteral("use GET"));
        return true;
    }
    QFile file(it.value());
    if (!file.open(QIODevice::ReadOnly)) {
        *response = HttpResponse::error(500, QStringLiteral("cannot read %1").arg(it.value()));
        return true;
    }
    *response = HttpResponse(200, contentType(it.value()), file.readAll());
    // no-store keeps clients from caching, so every load fetches the current page.
    response->setHeader("Cache-Control", "no-store");
    return true;
}
