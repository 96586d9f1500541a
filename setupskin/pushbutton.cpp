/*
 * A push button with a pointing cursor, no keyboard focus and a 200 ms single-shot lockout that
 * starts after each accepted release; presses and releases inside the lockout are ignored, so a
 * quick double click yields one click.
 */
#include "pushbutton.h"

#include <QMouseEvent>
#include <QTimer>

PushButton::PushButton(QWidget *parent)
    : PushButton(QString(), parent)
{
}

PushButton::PushButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
    , _debounce(new QTimer(this))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    setFocusPolicy(Qt::NoFocus);
    _debounce->setSingleShot(true);
    _debounce->setInterval(200);
}

void PushButton::mousePressEvent(QMouseEvent *event)
{
    if (_debounce->isActive()) {
        event->ignore();
        return;
    }
    QPushButton::mousePressEvent(event);
}

void PushButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (_debounce->isActive()) {
        event->ignore();
        return;
    }
    QPushButton::mouseReleaseEvent(event);
    // The lockout starts only after the base handler has emitted clicked, so it blocks the next
    // click, never this one.
    _debounce->start();
}
