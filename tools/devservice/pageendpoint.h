#pragma once

#include "httprequest.h"
#include "httpresponse.h"

#include <QHash>

// The web client's pages (compiled-in resources under ":/web") and Qt's
// qwebchannel.js, read from the installed Qt WebChannel library at run time.
class PageEndpoint
{
public:
    PageEndpoint();

    // False when the path is not a page; the response is then untouched.
    bool handle(const HttpRequest &request, HttpResponse *response) const;

private:
    QHash<QString, QString> _routes; // URL path -> resource path
};
