/*
 * Places a frameless dialog around a PopupFrame, which builds the layouts, shadow and drag handler
 * and does the centring and parent-following. The dialog filters its own events and hands each one
 * to the frame, so the frame sees its resizes. The size setters take content sizes and add the
 * frame's shadow margins. showEvent lets the frame centre the window after the base class has
 * shown it.
 */
#include "popupdialog.h"

#include "popupframe.h"
#include "widget.h"

#include <QVBoxLayout>

namespace qWidget {

PopupDialog::PopupDialog(QWidget *parent, bool nativeShadow)
    : Dialog(parent)
{
    // The filter is installed before _frame exists; the null check in eventFilter skips events
    // that arrive during construction.
    installEventFilter(this);
    // Without the native shadow, the margins around the content must be transparent for the drawn
    // shadow to show.
    if (!nativeShadow)
        setAttribute(Qt::WA_TranslucentBackground);
    Qt::WindowFlags flags = windowFlags() | Qt::FramelessWindowHint;
    // With a parent the dialog is a tool window; without one it is a plain dialog window.
    flags |= parent ? Qt::Tool : Qt::Dialog;
    setWindowFlags(flags);
    // The frame is built after the flags are set, since it may take the native handle with winId()
    // for the shadow.
    _frame = std::make_unique<PopupFrame>(this, nativeShadow, true);
}

PopupDialog::~PopupDialog() = default;

void PopupDialog::addWidget(QWidget *widget)
{
    _frame->contentLayout()->addWidget(widget, 0, Qt::AlignTop);
}

void PopupDialog::addWidgetUnaligned(QWidget *widget)
{
    // Expanding makes this widget take the spare height, while the widgets added with addWidget
    // stay at the top.
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _frame->contentLayout()->addWidget(widget);
}

void PopupDialog::setContentObjectName(const QString &name)
{
    _frame->content()->setObjectName(name);
}

Widget *PopupDialog::contentWidget() const
{
    return _frame->content();
}

void PopupDialog::setFixedWidth(int w)
{
    // The margins are added to the content size; without the native shadow a width of 400 fixes
    // the window at 420.
    Dialog::setFixedWidth(_frame->windowSize(w, 0).width());
}

void PopupDialog::setFixedHeight(int h)
{
    Dialog::setFixedHeight(_frame->windowSize(0, h).height());
}

void PopupDialog::setFixedSize(const QSize &size)
{
    Dialog::setFixedSize(_frame->windowSize(size.width(), size.height()));
}

void PopupDialog::setFixedSize(int w, int h)
{
    setFixedSize(QSize(w, h));
}

void PopupDialog::setCenterOnShow(bool on)
{
    _frame->setCenterOnShow(on);
}

void PopupDialog::setMoveWithParent(bool on)
{
    _frame->setMoveWithParent(on);
}

void PopupDialog::setDraggable(bool on)
{
    _frame->setDraggable(on);
}

FrameLess *PopupDialog::dragHandler() const
{
    return _frame->dragHandler();
}

bool PopupDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (_frame)
        _frame->filter(watched, event);
    return Dialog::eventFilter(watched, event);
}

void PopupDialog::showEvent(QShowEvent *event)
{
    Dialog::showEvent(event);
    _frame->shown();
}

} // namespace qWidget
