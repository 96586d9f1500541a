#pragma once

#include <QPushButton>

class QTimer;

// A push button that ignores presses and releases for 200 ms after a click,
// so a double click gives one click.
class PushButton : public QPushButton
{
    Q_OBJECT
public:
    explicit PushButton(QWidget *parent = nullptr);
    explicit PushButton(const QString &text, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QTimer *_debounce;
};
