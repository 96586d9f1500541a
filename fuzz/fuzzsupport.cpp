#include "fuzzsupport.h"

#include <QCoreApplication>

namespace fuzzsupport {

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

void initQt(int *argc, char ***argv)
{
    qInstallMessageHandler(dropMessage);
    // Kept for the whole run: libFuzzer never returns from its loop normally.
    static QCoreApplication *app = new QCoreApplication(*argc, *argv);
    Q_UNUSED(app);
}

} // namespace fuzzsupport
