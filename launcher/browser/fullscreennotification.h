#pragma once

#include <QLabel>

class QSequentialAnimationGroup;

// The hint shown on entering full screen: visible for 3 s, fades out over
// 2 s, then deletes itself.
class FullScreenNotification : public QLabel
{
    Q_OBJECT
public:
    explicit FullScreenNotification(QWidget *parent);

    void showNotification(bool visible);

signals:
    void shown();

private:
    QSequentialAnimationGroup *_animations = nullptr;
};
