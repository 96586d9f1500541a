#pragma once

#include "frameless.h"

#include <QMargins>
#include <QPointer>

class QEvent;
class QObject;
class QVBoxLayout;
class QWidget;

namespace qWidget {

class Widget;

// The common body of the two popup window classes (a widget and a dialog):
// outer layout, content widget, shadow, drag handler, centring and following
// the parent. The window owns it and forwards its events.
class PopupFrame
{
public:
    // Builds the layouts and the shadow on `window`; `dialogMargins` selects
    // the dialog's frame extension for the native shadow.
    PopupFrame(QWidget *window, bool nativeShadow, bool dialog);

    Widget *content() const { return _content; }
    QVBoxLayout *contentLayout() const { return _contentLayout; }
    QMargins margins() const { return _margins; }
    FrameLess *dragHandler() const { return _drag; }

    QSize windowSize(int contentWidth, int contentHeight) const;
    void setCenterOnShow(bool on) { _centerOnShow = on; }
    void setMoveWithParent(bool on);
    void setDraggable(bool on);

    // The popup's own event filter and show handling.
    void filter(QObject *watched, QEvent *event);
    void shown();

private:
    QWidget *_window;
    QVBoxLayout *_outerLayout = nullptr;
    Widget *_content = nullptr;
    QVBoxLayout *_contentLayout = nullptr;
    QMargins _margins;
    bool _centerOnShow = true;
    bool _followParent = false;
    QPointer<FrameLess> _drag;
};

} // namespace qWidget
