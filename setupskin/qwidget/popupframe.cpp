/*
 * Shares the body of the popup window classes. The constructor puts an outer layout on the window
 * with shadow margins of 0 or 10 pixels. The layout holds one content Widget, which has its own
 * zero-margin layout. It also adds a shadow and a drag handler, which is on by default. The owning
 * window forwards its events to filter() and calls shown() after each show; filter() keeps the
 * drag area at the window size and, when following is on, copies the parent's moves.
 */
#include "popupframe.h"

#include "frameless.h"
#include "widget.h"

#include <platform/system.h>

#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace qWidget {

PopupFrame::PopupFrame(QWidget *window, bool nativeShadow, bool dialog)
    : _window(window)
{
    // The 10-pixel margin leaves room for the drawn shadow, whose blur radius is 20 and whose
    // offset is zero.
    const int margin = nativeShadow ? 0 : 10;
    _margins = QMargins(margin, margin, margin, margin);
    _outerLayout = new QVBoxLayout(window);
    _outerLayout->setSpacing(0);
    _outerLayout->setContentsMargins(_margins);

    _content = new Widget(window);
    _outerLayout->addWidget(_content);
    _contentLayout = new QVBoxLayout(_content);
    _contentLayout->setContentsMargins(0, 0, 0, 0);
    _contentLayout->setSpacing(0);

    // Dragging is on by default, so every popup can be moved by its body until
    // setDraggable(false).
    setDraggable(true);

    if (nativeShadow) {
        // The compositor draws this shadow where there is one (see the
        // platform layer); without it the window has none.
        if (platform::desktopCompositionEnabled())
            platform::enableNativeShadow(window->winId(), dialog ? 1 : -1, 0, 0, 0);
    } else {
        auto *shadow = new QGraphicsDropShadowEffect(_content);
        shadow->setOffset(0, 0);
        shadow->setColor(QColor(0, 0, 0, 0x80));
        shadow->setBlurRadius(20);
        _content->setGraphicsEffect(shadow);
    }
}

QSize PopupFrame::windowSize(int contentWidth, int contentHeight) const
{
    return QSize(contentWidth + _margins.left() + _margins.right(), contentHeight + _margins.top() + _margins.bottom());
}

void PopupFrame::setMoveWithParent(bool on)
{
    QWidget *parent = _window->parentWidget();
    // Without a parent widget this logs, returns and leaves the follow flag unchanged.
    if (!parent) {
        qDebug() << "no parentwidget found when set move with parent";
        return;
    }
    _followParent = on;
    if (on)
        parent->installEventFilter(_window);
    else
        parent->removeEventFilter(_window);
}

void PopupFrame::setDraggable(bool on)
{
    if (on) {
        if (!_drag) {
            _drag = new FrameLess(_window, _window);
            // No edges and a move area covering the whole window: a press anywhere outside the
            // border width moves it.
            _drag->setEdges(FrameLess::None);
            _drag->setMoveArea(QRect(0, 0, _window->width(), _window->height()));
        }
    } else if (_drag) {
        // deleteLater also nulls the QPointer once the handler is destroyed; clearing it here
        // stops further use at once.
        _drag->deleteLater();
        _drag = nullptr;
    }
}

void PopupFrame::filter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Resize) {
        if (_drag)
            _drag->setMoveArea(QRect(0, 0, _window->width(), _window->height()));
    } else if (_followParent && watched == _window->parentWidget() && event->type() == QEvent::Move) {
        auto *move = static_cast<QMoveEvent *>(event);
        // The popup moves by the parent's change in position; a parent moving from (100,100) to
        // (130,90) shifts it by (30,-10).
        _window->move(_window->pos() + move->pos() - move->oldPos());
    }
}

void PopupFrame::shown()
{
    if (!_centerOnShow)
        return;
    QScreen *screen = QGuiApplication::screenAt(_window->pos());
    // The screen under the window's position is used first, then the window's own screen; with
    // neither the window stays put.
    if (!screen)
        screen = _window->screen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    // For a 1920x1080 screen at the origin and a 420x300 window, this gives x 750 and y 370; the
    // extra 40 raises the window above true centre.
    _window->move(area.x() + (area.width() - _window->width()) / 2, (area.height() - _window->height() - 40) / 2);
}

} // namespace qWidget
