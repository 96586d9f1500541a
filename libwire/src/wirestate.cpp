/*
 * Keeps the library settings in one Snapshot behind a mutex; readers get a copy of the whole
 * Snapshot, and each setter changes its fields under the same lock.
 */
#include "wirestate.h"

namespace libwire {

QString WireState::Snapshot::host(Api api) const
{
    // Before init no host is given; an env missing from the map also yields an empty string.
    if (!initialized)
        return {};
    const QMap<int, QString> &hosts = api == Api::Bff ? config.bffHosts : config.riskHosts;
    return hosts.value(env).trimmed();
}

WireState &WireState::instance()
{
    static WireState state;
    return state;
}

WireState::Snapshot WireState::snapshot() const
{
    QMutexLocker lock(&_mutex);
    return _state;
}

void WireState::init(int env, const AppConfig &config)
{
    QMutexLocker lock(&_mutex);
    _state.initialized = true;
    _state.env = env;
    _state.config = config;
}

void WireState::setDeviceId(const QString &deviceId)
{
    QMutexLocker lock(&_mutex);
    _state.deviceId = deviceId;
}

void WireState::setDoid(const QString &doid)
{
    QMutexLocker lock(&_mutex);
    _state.doid = doid;
}

void WireState::setEncrypted(Api api, bool enabled)
{
    QMutexLocker lock(&_mutex);
    // Any api other than Bff sets the Risk flag.
    if (api == Api::Bff)
        _state.bffEncrypted = enabled;
    else
        _state.riskEncrypted = enabled;
}

} // namespace libwire
