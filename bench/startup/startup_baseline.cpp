// The reference the launcher's start-up is measured against: a bare
// QWebEngineView with one QWebChannel object, loading the page given on the
// command line in a window of the launcher's first size. It runs the web
// engine with the launcher's Chromium flags and a disk profile of its own, so
// that a warm start means the same for both.
//   startup_baseline URL
#include "../bridge/echoobject.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTextStream>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

int main(int argc, char **argv)
{
    if (argc < 2) {
        QTextStream(stderr) << "usage: startup_baseline URL\n";
        return 2;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--enable-features=NetworkServiceInProcess");
    QApplication app(argc, argv);

    QWebEngineProfile profile(QStringLiteral("startup_baseline"));
    QWebEngineView view;
    auto *page = new QWebEnginePage(&profile, &view);
    EchoObject echo;
    QWebChannel channel;
    channel.registerObject(QStringLiteral("echo"), &echo);
    page->setWebChannel(&channel, 0);
    view.setPage(page);

    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize full = screen ? screen->geometry().size() : QSize(1280, 720) * 4 / 3;
    view.resize(full * 3 / 4);
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    view.show();
    return QApplication::exec();
}
