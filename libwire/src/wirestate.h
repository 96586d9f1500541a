#pragma once

#include "libwire.h"

#include <QMutex>

namespace libwire {

enum class Api { Bff, Risk };

// Process-wide settings of the library, readable and writable from any thread.
// Calls take a snapshot when they are issued.
class WireState
{
public:
    struct Snapshot
    {
        bool initialized = false;
        int env = Production;
        AppConfig config;
        QString deviceId;
        QString doid;
        bool bffEncrypted = true;
        bool riskEncrypted = true;

        // Base URL for `api` in the current environment; empty when none.
        QString host(Api api) const;
        bool encrypted(Api api) const { return api == Api::Bff ? bffEncrypted : riskEncrypted; }
    };

    static WireState &instance();

    Snapshot snapshot() const;
    void init(int env, const AppConfig &config);
    void setDeviceId(const QString &deviceId);
    void setDoid(const QString &doid);
    void setEncrypted(Api api, bool enabled);

private:
    mutable QMutex _mutex;
    Snapshot _state;
};

} // namespace libwire
