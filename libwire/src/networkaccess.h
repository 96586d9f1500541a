#pragma once

class QNetworkAccessManager;

namespace libwire {

// One network access manager per thread, made on first use and deleted when
// the thread finishes (with the application object for the main thread).
class NetworkAccess
{
public:
    static QNetworkAccessManager *forCurrentThread();
};

} // namespace libwire
