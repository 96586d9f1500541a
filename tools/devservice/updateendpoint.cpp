/*
 * Answers the launcher's update check and serves the built package. When a package directory is
 * set, a PackageBuilder builds the package under the state directory. check() validates the
 * launcher ids and, while the builder is still building, parks the reply in _waiting until the
 * builder's finished signal answers every parked reply. answer() reports the package url and MD5
 * once the package is ready, and download() sends the file only under its exact built name.
 */
#include "updateendpoint.h"

#include <QDir>

namespace {

// Release notes shown by the launcher's update dialog (rich text).
const char UpdateContent[] = "<p><b>VireoZkit %1</b></p>"
                             "<ul><li>Smoother streaming on busy networks</li>"
                             "<li>Faster start of the game window</li>"
                             "<li>Fixes for the payment page</li></ul>";

} // namespace

UpdateEndpoint::UpdateEndpoint(const ServiceConfig &config, const Options &options, const QString &stateDir,
                               QObject *parent)
    : QObject(parent)
    , _config(config)
    , _options(options)
{
    if (!_options.packageDir.isEmpty()) {
        // The builder is a child of this object and is held in a QPointer, so the null checks
        // elsewhere also cover its deletion.
        _builder = new PackageBuilder(_options.packageDir, QDir(stateDir).filePath("packages"), _options.version, this);
        connect(_builder, &PackageBuilder::finished, this, [this] {
            // The list is emptied before the replies are sent, so each parked reply is answered
            // once.
            const auto waiting = std::exchange(_waiting, {});
            for (const auto &reply : waiting)
                answer(reply);
        });
    }
}

void UpdateEndpoint::start()
{
    if (_builder)
        _builder->start();
}

void UpdateEndpoint::check(const QJsonObject &body, const ApiEndpoint::Reply &reply)
{
    const QJsonValue appId = body.value("launcher_app_id");
    const QJsonValue clientId = body.value("launcher_client_id");
    if (!appId.isString() || !clientId.isString() || !body.value("version").isString())
        return reply(1001, QStringLiteral("launcher_app_id, launcher_client_id and version are required strings"),
                     QJsonValue::Undefined);
    if (appId.toString() != _config.launcherAppId || clientId.toString() != _config.launcherClientId)
        return reply(1002, QStringLiteral("unknown launcher"), QJsonValue::Undefined);
    // With no builder, or a builder that is ready or failed, the reply is answered immediately.
    if (_builder && _builder->state() == PackageBuilder::State::Building) {
        _waiting.append(reply);
        return;
    }
    answer(reply);
}

void UpdateEndpoint::answer(const ApiEndpoint::Reply &reply) const
{
    QJsonObject extra;
    // Without a ready package, a non-forced check still succeeds with an empty "extra", while a
    // forced one fails with 5001 and the builder's error text.
    if (_builder && _builder->state() == PackageBuilder::State::Ready) {
        extra.insert("url", _options.baseUrl + QStringLiteral("/packages/") + _builder->fileName());
        extra.insert("file_md5", _builder->md5());
    } else if (_options.forceUpdate) {
        const QString why = _builder ? _builder->error() : QStringLiteral("no package directory");
        return reply(5001, QStringLiteral("update package unavailable: %1").arg(why), QJsonValue::Undefined);
    }
    QJsonObject data{
        {"force_update", _options.forceUpdate},
        {"min_version", _options.version},
        {"update_content", _options.forceUpdate ? QString::fromLatin1(UpdateContent).arg(_options.version) : QString()},
        {"extra", extra}};
    reply(0, QStringLiteral("success"), data);
}

void UpdateEndpoint::download(const HttpRequest &request, HttpConnection *connection, const QString &name)
{
    if (request.method != "GET" && request.method != "HEAD")
        return connection->respond(HttpResponse::error(405, QStringLiteral("use GET")));
    // 404 for any other name, before the build finishes, after a failed build, or when no package
    // directory was set.
    if (!_builder || _builder->state() != PackageBuilder::State::Ready || name != _builder->fileName())
        return connection->respond(HttpResponse::error(404, QStringLiteral("no such package")));
    auto *transfer = new PackageTransfer(connection, _builder->filePath(), _options.downloadMode);
    transfer->start();
}
