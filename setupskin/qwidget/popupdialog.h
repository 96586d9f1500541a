#pragma once

#include "dialog.h"

#include <memory>

namespace qWidget {

class FrameLess;
class Widget;
class PopupFrame;

// A frameless dialog with a content area, a shadow (the system's
// or its own), dragged by its body and centred on its screen when shown.
// Without the native shadow the window is 10 pixels larger than its content
// on every side, room for the drawn shadow.
class PopupDialog : public Dialog
{
    Q_OBJECT
public:
    PopupDialog(QWidget *parent, bool nativeShadow);
    ~PopupDialog() override;

    void addWidget(QWidget *widget);
    // Expanding in both directions, without alignment.
    void addWidgetUnaligned(QWidget *widget);
    void setContentObjectName(const QString &name);
    Widget *contentWidget() const;

    // Fix the window to a content size plus the shadow margins.
    void setFixedWidth(int w);
    void setFixedHeight(int h);
    void setFixedSize(const QSize &size);
    void setFixedSize(int w, int h);

    void setCenterOnShow(bool on);
    void setMoveWithParent(bool on);
    void setDraggable(bool on);
    FrameLess *dragHandler() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<PopupFrame> _frame;
};

} // namespace qWidget
