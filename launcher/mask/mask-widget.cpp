#include "mask-widget.h"

#include <QDebug>

MaskWidget::MaskWidget(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void MaskWidget::setVersionPollingCheck(bool open)
{
    if (_versionPollingCheck == open)
        return;
    _versionPollingCheck = open;
    qInfo() << "MaskWidget::setVersionPollingCheck" << open;
}

void MaskWidget::preExit()
{
    qInfo() << "MaskWidget::preExit";
}

void MaskWidget::onMaskVisible(bool isShow)
{
    setVisible(isShow);
}
