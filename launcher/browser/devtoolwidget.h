#pragma once

#include <QWidget>

// A small developer window: load a URL into the main window and switch its
// full screen by hand.
class DevToolWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DevToolWidget(QWidget *parent = nullptr);
};
