// Builds and links the installer's Qt 5 copy of the telemetry library.
#include <libbeacon.h>

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "Qt " << qVersion() << ", " << libbeacon::ins()->systemSoftware() << ", "
                        << libbeacon::ins()->packInfo(false).value(QStringLiteral("systemtype")).toString() << "\n";
    libbeacon::ins()->stop();
    return 0;
}
