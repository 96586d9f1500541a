#pragma once

#include "widget.h"

#include <memory>

namespace qWidget {

class FrameLess;
class PopupFrame;

// A frameless top-level window with a content area, a shadow (the system's
// or its own), dragged by its body and centred on its screen when shown.
// Without the native shadow the window is 10 pixels larger than its content
// on every side, room for the drawn shadow.
class PopupWidget : public Widget
{
    Q_OBJECT
public:
    PopupWidget(QWidget *parent, bool nativeShadow);
    ~PopupWidget() override;

    void addWidget(QWidget *widget);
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
    void setPromptModel(bool on);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<PopupFrame> _frame;
};

} // namespace qWidget
