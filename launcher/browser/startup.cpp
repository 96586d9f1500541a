#include "startup.h"

#include "browser.h"
#include "browserwindow.h"
#include "common/app-config.h"
#include "common/common.h"

#include <platform/process.h>
#include <platform/system.h>

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

void installCustonFonts()
{
    const char *files[] = {"/fonts/SourceHanSansCN-Regular.otf", "/fonts/SourceHanSansCN-Medium.otf",
                           "/fonts/SourceHanSansCN-Bold.otf", "/fonts/Roboto-Medium.ttf", "/fonts/Roboto-Regular.ttf"};
    for (const char *file : files) {
        const QString path = QCoreApplication::applicationDirPath() + QString::fromLatin1(file);
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (id < 0)
            qInfo() << "font not installed:" << path;
        qDebug() << path << families;
    }
    QApplication::setFont(QFont(QStringLiteral("思源黑体 CN Regular")));
}

bool isProcessElevated()
{
    return platform::isProcessElevated();
}

bool relaunchElevated()
{
    return platform::relaunchElevated(platform::process::currentExePath(), {});
}

QLocalServer *startActivationServer()
{
    auto *server = new QLocalServer(qApp);
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        QLocalSocket *socket = server->nextPendingConnection();
        if (!socket)
            return;
        // A client that connected but sends nothing must not hold the GUI
        // thread: the word is read when it arrives, or the socket is dropped.
        QPointer<QLocalSocket> guard(socket);
        auto readWord = [guard] {
            if (!guard || guard->bytesAvailable() <= 0)
                return;
            QTextStream stream(guard.data());
            QString word;
            stream >> word;
            guard->disconnect();
            guard->deleteLater();
            qInfo() << "activation request:" << word;
            if (word == QLatin1String("show")) {
                if (BrowserWindow *window = Browser::window()) {
                    window->showCenter(QSize(), false);
                    window->raise();
                    window->activateWindow();
                }
            }
        };
        QObject::connect(socket, &QLocalSocket::readyRead, socket, readWord);
        QObject::connect(socket, &QLocalSocket::disconnected, socket, [guard, readWord] {
            readWord();
            if (guard)
                guard->deleteLater();
        });
        QTimer::singleShot(1000, socket, [guard] {
            if (guard)
                guard->deleteLater();
        });
        readWord();
    });
    const QString name = qCommon::AppConfig::instance()->appCoreData().appUniqueName;
    if (!server->listen(name) && server->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(name);
        if (!server->listen(name))
            qWarning() << "activation server cannot listen:" << name << server->errorString();
    }
    return server;
}

void sendShowToRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(qCommon::AppConfig::instance()->appCoreData().appUniqueName, QIODevice::ReadWrite);
    if (!socket.waitForConnected(1000))
        return;
    QTextStream stream(&socket);
    stream << "show";
    stream.flush();
    socket.waitForBytesWritten(30000);
    socket.close();
}

void writeProcessIdFile()
{
    QFile file(dataDirPath() + QStringLiteral("/data.db"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "process id file cannot be written:" << file.fileName() << file.errorString();
        return;
    }
    file.write(QByteArray::number(QCoreApplication::applicationPid()));
}

QString translationPath()
{
    return qCommon::AppConfig::instance()->language() == LanguageData::jp ? QStringLiteral(":/i18n/tr/jp.qm")
                                                                          : QStringLiteral(":/i18n/tr/zh-cn-cn.qm");
}
