/*
 * Prints the Qt runtime version and the program name that the platform layer derives from
 * "launcher.exe".
 */
#include <platform/system.h>

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "Qt " << qVersion() << ", " << QString::fromStdString(platform::programName("launcher.exe"))
                        << "\n";
    return 0;
}
