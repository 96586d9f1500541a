/*
 * Lets a frameless widget be dragged by watching its mouse events through an event filter
 * installed in the constructor. A left press inside both the inner rectangle and the move area
 * starts a move. Each mouse move shifts the window by the change in global cursor position and
 * emits sigMoved(). Release or leaving the widget ends the move. The target is held by QPointer,
 * so a target destroyed first is neither filtered nor touched in the destructor.
 */
#include "frameless.h"

#include <QMouseEvent>
#include <QRubberBand>
#include <QWidget>

namespace qWidget {

FrameLess::FrameLess(QWidget *target, QObject *parent)
    : QObject(parent)
    , _target(target)
    , _rubberBand(new QRubberBand(QRubberBand::Rectangle, target))
{
    _rubberBand->hide();
    if (target) {
        // The move area starts as the whole target; with a null target no filter is installed and
        // nothing moves.
        _moveArea = target->rect();
        target->installEventFilter(this);
    }
}

FrameLess::~FrameLess()
{
    if (_target)
        _target->removeEventFilter(this);
}

bool FrameLess::eventFilter(QObject *watched, QEvent *event)
{
    if (_target && watched == _target) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton) {
                _pressed = true;
                // The inner rectangle is the widget shrunk by the border width on every side; for
                // 300x200 with width 4 it spans x 4..295 and y 4..195.
                const QRect inner = _target->rect().adjusted(_borderWidth, _borderWidth, -_borderWidth, -_borderWidth);
                if (inner.contains(mouse->pos()) && _moveArea.contains(mouse->pos())) {
                    _moving = true;
                    _lastGlobalPos = mouse->globalPos();
                }
            }
            break;
        }
        case QEvent::MouseMove:
            if (_moving) {
                auto *mouse = static_cast<QMouseEvent *>(event);
                // frameGeometry() is used because move() positions the frame; for example, a
                // cursor moving from (500,300) to (510,295) shifts the window by (10,-5).
                _target->move(_target->frameGeometry().topLeft() + mouse->globalPos() - _lastGlobalPos);
                emit sigMoved();
                _lastGlobalPos = mouse->globalPos();
            }
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
                endMove();
            break;
        case QEvent::Leave:
            if (_moving)
                endMove();
            else
                _target->unsetCursor();
            break;
        case QEvent::Resize:
            // Only the width follows a resize, so a move area set as a top strip keeps its height.
            _moveArea.setWidth(_target->width());
            break;
        default:
            break;
        }
    }
    // The base result is returned, so the target still receives every event.
    return QObject::eventFilter(watched, event);
}

void FrameLess::endMove()
{
    _rubberBand->hide();
    _pressed = false;
    _moving = false;
}

} // namespace qWidget
