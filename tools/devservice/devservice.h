#pragma once

#include "apiendpoint.h"
#include "crashcollector.h"
#include "httpserver.h"
#include "pageendpoint.h"
#include "recordstore.h"
#include "reportendpoint.h"
#include "serviceconfig.h"
#include "updateendpoint.h"

#include <QObject>

#include <memory>

// The local stand-in for the service: pages, BFF and risk APIs, update check
// and packages, report endpoint, crash collector and the read-only inspection
// endpoints, all on one loopback port.
class DevService : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        quint16 port = 18080;
        QString stateDir;
        bool forceUpdate = false;
        QString packageDir;
        QString version = QStringLiteral("1.0.4");
        bool slowDownload = false;
        bool failDownload = false;
        bool ownDoid = false; // hand out identifiers of its own, also for a well-formed candidate
        HttpServer::Limits limits;
    };

    explicit DevService(const Options &options, QObject *parent = nullptr);

    // Loads the deployment and earlier records, listens and starts the package
    // build. False with `error` set when the service cannot run.
    bool start(QString *error);
    quint16 port() const { return _server.port(); }

private:
    void route(const HttpRequest &request, HttpConnection *connection);

    Options _options;
    ServiceConfig _config;
    HttpServer _server;
    std::unique_ptr<RecordStore> _reports;
    std::unique_ptr<RecordStore> _crashes;
    std::unique_ptr<ReportEndpoint> _reportEndpoint;
    std::unique_ptr<CrashCollector> _crashCollector;
    ApiEndpoint _api;
    PageEndpoint _pages;
    UpdateEndpoint *_update = nullptr;
};
