#pragma once

#include "localhttpserver.h"

// The local server of the bridge tests. "/qwebchannel.js" is Qt's channel
// client; every other path is a page that connects to the "bridge" object,
// records what native code sends it in `msgs` and `events`, and titles itself
// "ready" once the channel is up.
class BridgePageServer : public LocalHttpServer
{
    Q_OBJECT
public:
    BridgePageServer();

    // False when Qt's channel client is not available or nothing can listen.
    bool start();

private:
    bool _haveChannelScript = false;
};
