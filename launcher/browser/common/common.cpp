#include "common.h"

#include "app-config.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString dataDirPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/../";
    const QString name = qCommon::AppConfig::instance()->appCoreData().appUniqueName;
    QString path = QDir::cleanPath(QDir(base).absoluteFilePath(name));
    QDir().mkpath(path);
    return QFileInfo(path).absoluteFilePath();
}
