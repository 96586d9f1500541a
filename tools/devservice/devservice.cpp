/*
 * Wires the development service together. The constructor creates the HTTP server with route() as
 * its handler, and the API endpoint over _config, which is only loaded in start(). start() checks
 * the options, opens the report and crash stores in the state directory, listens, builds the
 * update endpoint with a base URL on the server's port, and registers the API methods. route()
 * dispatches by path in a fixed order: report upload, crash envelopes, debug listings, package
 * downloads, API methods, then static pages, and finally 404. route() relies on objects that
 * start() creates, so start() must succeed before requests are served.
 */
#include "devservice.h"

#include "doidissuer.h"

#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>

DevService::DevService(const Options &options, QObject *parent)
    : QObject(parent)
    , _options(options)
    , _server([this](const HttpRequest &request, HttpConnection *connection) { route(request, connection); })
    , _api(_config)
{
}

bool DevService::start(QString *error)
{
    // Returning here leaves the stores, endpoints and server unset.
    if (!_config.load(error))
        return false;
    QDir state(_options.stateDir);
    if (!state.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("cannot create the state directory %1").arg(_options.stateDir);
        return false;
    }
    if (!_options.packageDir.isEmpty()) {
        const QString packageDir = QDir(_options.packageDir).canonicalPath();
        const QString stateDir = state.canonicalPath();
        if (packageDir.isEmpty()) {
            *error = QStringLiteral("package directory %1 does not exist").arg(_options.packageDir);
            return false;
        }
        // Compares canonical paths, and the appended '/' keeps a sibling such as /srv/pkg2 from
        // counting as inside /srv/pkg.
        if (stateDir == packageDir || stateDir.startsWith(packageDir + QLatin1Char('/'))) {
            *error = QStringLiteral("the state directory must not lie inside the package directory");
            return false;
        }
    }
    // The check runs after the directories are checked, so a missing package directory is reported
    // first.
    if (_options.forceUpdate && _options.packageDir.isEmpty()) {
        *error = QStringLiteral("--force-update needs --package-dir");
        return false;
    }

    _reports = std::make_unique<RecordStore>(state.filePath(QStringLiteral("reports.jsonl")));
    _crashes = std::make_unique<RecordStore>(state.filePath(QStringLiteral("crashes.jsonl")));
    _reports->load();
    _crashes->load();
    _reportEndpoint = std::make_unique<ReportEndpoint>(_config, _reports.get());
    _crashCollector = std::make_unique<CrashCollector>(_config, _crashes.get(), state.filePath("crash-attachments"));

    // Limits are applied before listening, so they cover the very first connection.
    _server.setLimits(_options.limits);
    if (!_server.listen(_options.port)) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(_options.port).arg(_server.errorString());
        return false;
    }

    UpdateEndpoint::Options update;
    update.forceUpdate = _options.forceUpdate;
    update.packageDir = _options.packageDir;
    update.version = _options.version;
    // A download failure takes precedence when both failDownload and slowDownload are set.
    update.downloadMode = _options.failDownload   ? PackageTransfer::Mode::Fail
                          : _options.slowDownload ? PackageTransfer::Mode::Slow
                                                  : PackageTransfer::Mode::Normal;
    // Built from the port the server reports after listen.
    update.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(_server.port());
    _update = new UpdateEndpoint(_config, update, _options.stateDir, this);

    // Copying the flag lets the lambda capture a bool instead of this.
    const bool ownDoid = _options.ownDoid;
    _api.addMethod(QStringLiteral("/v1/risk/hd/get"), "risk",
                   [ownDoid](const QJsonObject &body, ApiEndpoint::Reply reply) {
                       // A well-formed candidate is adopted as it is (unless the service was
                       // told to issue its own); anything else gets an identifier of the
                       // service's own, derived from the device facts.
                       const QString candidate = body.value("third_device_id").toObject().value("sdk_DOID").toString();
                       if (!ownDoid && DoidIssuer::isValid(candidate))
                           return reply(0, QStringLiteral("success"), QJsonObject{{"DOID", candidate}});
                       const QJsonObject info = body.value("information").toObject();
                       // The seed joins the compact device facts with the rejected candidate.
                       const QByteArray seed = QJsonDocument(info).toJson(QJsonDocument::Compact) + candidate.toUtf8();
                       reply(0, QStringLiteral("success"), QJsonObject{{"DOID", DoidIssuer::issue(seed)}});
                   });
    // "ccr" false keeps the transport encryption on.
    for (const auto &[path, api] : {std::pair{"/v1/user/common/init", "bff"}, std::pair{"/v1/risk/biz/init", "risk"}}) {
        _api.addMethod(QString::fromLatin1(path), api, [](const QJsonObject &, ApiEndpoint::Reply reply) {
            reply(0, QStringLiteral("success"), QJsonObject{{"ccr", false}});
        });
    }
    // This method captures this and reaches _update, which is created above.
    _api.addMethod(QStringLiteral("/v1/accessories/gameconfig/checklauncherpkgupdate"), "bff",
                   [this](const QJsonObject &body, ApiEndpoint::Reply reply) { _update->check(body, reply); });
    _update->start();
    return true;
}

void DevService::route(const HttpRequest &request, HttpConnection *connection)
{
    const QString path = request.path();
    if (path == QLatin1String("/v1/log/sendtlog"))
        return connection->respond(_reportEndpoint->handle(request));

    // Compiled once. The project is a single path segment and the trailing slash is optional, so
    // "/api/42/envelope" captures "42".
    static const QRegularExpression envelope(QStringLiteral("^/api/([^/]+)/envelope/?$"));
    const QRegularExpressionMatch crash = envelope.match(path);
    if (crash.hasMatch())
        return connection->respond(_crashCollector->handle(request, crash.captured(1)));

    if (path == QLatin1String("/debug/reports") || path == QLatin1String("/debug/crashes")) {
        if (request.method != "GET" && request.method != "HEAD")
            return connection->respond(HttpResponse::error(405, QStringLiteral("use GET")));
        // HEAD receives the same listing as GET.
        const RecordStore *store = path.endsWith(QLatin1String("reports")) ? _reports.get() : _crashes.get();
        return connection->respond(HttpResponse::json(200, store->entries()));
    }

    // mid(10) strips "/packages/" and leaves the package file name.
    if (path.startsWith(QLatin1String("/packages/")))
        return _update->download(request, connection, path.mid(10));

    if (_api.handles(path))
        return _api.handle(request, connection);

    HttpResponse page;
    // Static pages are tried only when no route above matched.
    if (_pages.handle(request, &page))
        return connection->respond(page);
    connection->respond(HttpResponse::error(404, QStringLiteral("no such path")));
}
