#pragma once

#include "apiendpoint.h"
#include "packagebuilder.h"
#include "packagetransfer.h"
#include "serviceconfig.h"

#include <QObject>
#include <QPointer>

// The launcher update check and the package downloads behind it.
class UpdateEndpoint : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        bool forceUpdate = false;
        QString packageDir; // empty: no package
        QString version;    // "min_version" of a forced update
        PackageTransfer::Mode downloadMode = PackageTransfer::Mode::Normal;
        QString baseUrl; // "http://127.0.0.1:PORT"
    };

    UpdateEndpoint(const ServiceConfig &config, const Options &options, const QString &stateDir,
                   QObject *parent = nullptr);

    // Starts building the package (when there is a package directory).
    void start();
    // "/v1/accessories/gameconfig/checklauncherpkgupdate"; answers once the package is built.
    void check(const QJsonObject &body, const ApiEndpoint::Reply &reply);
    // GET/HEAD "/packages/NAME".
    void download(const HttpRequest &request, HttpConnection *connection, const QString &name);

private:
    void answer(const ApiEndpoint::Reply &reply) const;

    const ServiceConfig &_config;
    Options _options;
    QPointer<PackageBuilder> _builder;
    QList<ApiEndpoint::Reply> _waiting;
};
