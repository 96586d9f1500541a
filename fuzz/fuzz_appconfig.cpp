// The deciphered configuration: AppConfig::parse on any text, then what the
// launcher derives from a loaded one (the common parameters of an environment,
// the ad tag of the installer package name and the log key).

#include "app-config.h"
#include "common.h"
#include "fuzzsupport.h"
#include "logkey.h"

#include <QJsonDocument>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const qCommon::ParsedConfig parsed = qCommon::AppConfig::parse(fuzzsupport::bytes(data, size));
    if (!parsed.ok) {
        if (parsed.error.isEmpty())
            std::abort();
        return 0;
    }
    const qCommon::AppCoreData &d = parsed.data;
    // Per-environment values come from an environment inside the lists or
    // stay empty.
    for (const QStringList *list : {&d.bffHosts, &d.riskHosts, &d.tlogHosts})
        Q_UNUSED(qCommon::AppConfig::envValue(*list, d.hostEnv));
    if (d.hostEnv < 0 || d.hostEnv > 2) {
        if (!d.appKey.isEmpty() || !d.aesKey.isEmpty() || !d.homePage.isEmpty())
            std::abort();
    }
    Q_UNUSED(qCommon::AppConfig::adTagName(d.packageName, d.appUniqueName));
    const QString version = QString::fromLatin1(qCommon::kLauncherVersion);
    const QString key = logkey::keyFromOrderedPieces(
        logkey::pieces(version, d.bffHosts.value(2), d.riskHosts.value(2), d.packageName), version);
    if (key.size() != 64)
        std::abort();
    // comParams is resolved for every environment index the configuration
    // could name, in range or not.
    const QJsonObject comParamsEx = QJsonDocument::fromJson(fuzzsupport::bytes(data, size))
                                        .object()
                                        .value("appConfig")
                                        .toObject()
                                        .value("comParamsEx")
                                        .toObject();
    for (int env : {-1, 0, 1, 2, 3, d.hostEnv})
        Q_UNUSED(qCommon::AppConfig::resolveComParams(comParamsEx, env));
    return 0;
}
