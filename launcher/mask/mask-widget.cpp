#include "mask-widget.h"

#include "mask-content-view.h"

#include <QDebug>
#include <QQuickItem>
#include <QVBoxLayout>

MaskWidget::MaskWidget(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _mask = new MaskContentView;
    layout->addWidget(_mask);
    if (QQuickItem *root = _mask->rootObject())
        connect(root, SIGNAL(sigMaskVisible(bool)), this, SLOT(onMaskVisible(bool)));
}

MaskContentView *MaskWidget::contentView() const
{
    return _mask;
}

void MaskWidget::setVersionPollingCheck(bool open)
{
    if (!_mask) {
        qInfo() << "MaskWidget::setVersionPollingCheck failed, _mask is not exist, open:" << open;
        return;
    }
    qInfo() << "MaskWidget::setVersionPollingCheck open:" << open;
    _versionPollingCheck = open;
    emit _mask->versionPollingCheckChanged(open);
}

void MaskWidget::preExit()
{
    qInfo() << "MaskWidget::preExit";
    if (_mask)
        emit _mask->sigPreExit();
}

void MaskWidget::onMaskVisible(bool isShow)
{
    setVisible(isShow);
}
