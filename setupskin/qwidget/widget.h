#pragma once

#include <QWidget>

namespace qWidget {

// A plain widget that draws its style-sheet background and border.
class Widget : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace qWidget
