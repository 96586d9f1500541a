/*
 * Draws the style-sheet background and border, which a plain QWidget subclass does not paint on
 * its own.
 */
#include "widget.h"

#include <QPainter>
#include <QStyleOption>

namespace qWidget {

void Widget::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

} // namespace qWidget
