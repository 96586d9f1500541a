/*
 * Holds helpers shared by the wizards: one forwards an install event to the plug-in context as
 * Latin-1 text, the other builds the text-less 0..100 progress bar of the working page.
 */
#include "wizardparts.h"

#include "plugincontext.h"

#include <QProgressBar>
#include <QString>

void fireInstallEvent(const char *event)
{
    PluginContext::instance()->fireInstallEvent(QString::fromLatin1(event));
}

QProgressBar *wizardProgressBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("inputBar"));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedHeight(8);
    return bar;
}
