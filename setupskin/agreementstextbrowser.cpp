/*
 * Swallows wheel events on both the widget and its viewport by reporting them handled; all other
 * events reach QTextBrowser unchanged.
 */
#include "agreementstextbrowser.h"

#include <QEvent>

bool AgreementsTextBrowser::event(QEvent *event)
{
    if (event->type() == QEvent::Wheel)
        return true;
    return QTextBrowser::event(event);
}

bool AgreementsTextBrowser::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Wheel)
        return true;
    return QTextBrowser::viewportEvent(event);
}
