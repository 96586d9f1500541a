/*
 * Makes a frameless top-level widget around a PopupFrame, which holds the layouts, shadow and drag
 * handler and does the centring and parent-following. The widget forwards its own events to the
 * frame through a filter on itself and lets the frame centre it after each show. Its size setters
 * take content sizes and add the shadow margins. It can also be made modal to its parent through
 * setPromptModel.
 */
#include "popupwidget.h"

#include "popupframe.h"

#include <QDebug>
#include <QVBoxLayout>

namespace qWidget {

PopupWidget::PopupWidget(QWidget *parent, bool nativeShadow)
    : Widget(parent)
{
    // The filter is on the widget itself so the frame sees its resizes; events before _frame is
    // created are skipped.
    installEventFilter(this);
    if (!nativeShadow)
        setAttribute(Qt::WA_TranslucentBackground);
    Qt::WindowFlags flags = windowFlags() | Qt::FramelessWindowHint;
    // With a parent the widget becomes a tool window; without one it keeps the plain window flags
    // plus frameless.
    if (parent)
        flags |= Qt::Tool;
    setWindowFlags(flags);
    // The last argument is false, so the frame treats this window as a non-dialog when setting up
    // the native shadow.
    _frame = std::make_unique<PopupFrame>(this, nativeShadow, false);
}

PopupWidget::~PopupWidget() = default;

void PopupWidget::addWidget(QWidget *widget)
{
    _frame->contentLayout()->addWidget(widget, 0, Qt::AlignTop);
}

void PopupWidget::addWidgetUnaligned(QWidget *widget)
{
    // Unlike the dialog's version, the widget's size policy is left as it is.
    _frame->contentLayout()->addWidget(widget);
}

void PopupWidget::setContentObjectName(const QString &name)
{
    _frame->content()->setObjectName(name);
}

Widget *PopupWidget::contentWidget() const
{
    return _frame->content();
}

void PopupWidget::setFixedWidth(int w)
{
    // The margins are added, so with the drawn shadow a width of 300 fixes the window at 320.
    Widget::setFixedWidth(_frame->windowSize(w, 0).width());
}

void PopupWidget::setFixedHeight(int h)
{
    Widget::setFixedHeight(_frame->windowSize(0, h).height());
}

void PopupWidget::setFixedSize(const QSize &size)
{
    Widget::setFixedSize(_frame->windowSize(size.width(), size.height()));
}

void PopupWidget::setFixedSize(int w, int h)
{
    setFixedSize(QSize(w, h));
}

void PopupWidget::setCenterOnShow(bool on)
{
    _frame->setCenterOnShow(on);
}

void PopupWidget::setMoveWithParent(bool on)
{
    _frame->setMoveWithParent(on);
}

void PopupWidget::setDraggable(bool on)
{
    _frame->setDraggable(on);
}

FrameLess *PopupWidget::dragHandler() const
{
    return _frame->dragHandler();
}

void PopupWidget::setPromptModel(bool on)
{
    if (!parentWidget())
        qDebug() << "set prompt model fail due to no parent widget";
    // The attribute is set even without a parent; it takes effect on the next show.
    setAttribute(Qt::WA_ShowModal, on);
}

bool PopupWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (_frame)
        _frame->filter(watched, event);
    return Widget::eventFilter(watched, event);
}

void PopupWidget::showEvent(QShowEvent *event)
{
    Widget::showEvent(event);
    _frame->shown();
}

} // namespace qWidget
