/*
 * Hands out a per-thread QNetworkAccessManager held in a thread_local QPointer.
 */
#include "networkaccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>

namespace libwire {

QNetworkAccessManager *NetworkAccess::forCurrentThread()
{
    thread_local QPointer<QNetworkAccessManager> manager;
    // QPointer turns null once the manager is deleted, and a new manager is then made; off the
    // application thread it is deleted when that QThread finishes.
    if (!manager) {
        manager = new QNetworkAccessManager;
        QCoreApplication *app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread())
            manager->setParent(app);
        else
            QObject::connect(QThread::currentThread(), &QThread::finished, manager, &QObject::deleteLater);
    }
    return manager;
}

} // namespace libwire
