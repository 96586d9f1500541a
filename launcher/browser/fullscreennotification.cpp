/*
 * A click-through label that, once shown through showNotification(true), stays fully opaque for 3
 * s, fades to transparent over 2 s on an out-quad curve, then deletes itself. The shown signal
 * starts the pause-then-fade group, and the group's finished signal schedules deleteLater, so each
 * widget serves one showing only.
 */
#include "fullscreennotification.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

FullScreenNotification::FullScreenNotification(QWidget *parent)
    : QLabel(parent)
{
    setText(QCoreApplication::translate("ui", "ESC To Exit Full-Screen Mode"));
    setStyleSheet(QStringLiteral("font-size: 16px;color: white;background-color: black;padding: 12px 8px"));
    // Mouse events pass through to the widget beneath, so the hint never blocks clicks on the
    // page.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    adjustSize();

    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);

    _animations = new QSequentialAnimationGroup(this);
    _animations->addPause(3000);
    auto *fade = new QPropertyAnimation(effect, "opacity", _animations);
    fade->setDuration(2000);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::OutQuad);
    _animations->addAnimation(fade);

    connect(this, &FullScreenNotification::shown, this, [this] {
        // Only a stopped group is started, so showing the label again mid-pause or mid-fade does
        // not restart the timing.
        if (_animations->state() == QAbstractAnimation::Stopped)
            _animations->start();
    });
    connect(_animations, &QAbstractAnimation::finished, this, &QObject::deleteLater);
}

void FullScreenNotification::showNotification(bool visible)
{
    if (!visible) {
        hide();
        return;
    }
    // shown is emitted only on a hidden-to-visible change, so repeated calls while visible do
    // nothing.
    if (isHidden()) {
        show();
        emit shown();
    }
}
