/*
 * Builds the overlay widget lazily: loadContent() makes the QML content view once and adds it to a
 * zero-margin layout, and the other methods either force that load first or act only when the view
 * exists. The root QML item's sigMaskVisible signal shows and hides the whole widget.
 */
#include "mask-widget.h"

#include "mask-content-view.h"

#include <QDebug>
#include <QLayout>
#include <QQuickItem>
#include <QVBoxLayout>

MaskWidget::MaskWidget(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void MaskWidget::loadContent()
{
    if (_contentLoaded)
        return;
    // Set even when the view below fails to load or has no root item, so a failed load is never
    // tried again.
    _contentLoaded = true;
    _mask = new MaskContentView;
    layout()->addWidget(_mask);
    if (QQuickItem *root = _mask->rootObject())
        connect(root, SIGNAL(sigMaskVisible(bool)), this, SLOT(onMaskVisible(bool)));
}

MaskContentView *MaskWidget::contentView()
{
    loadContent();
    return _mask;
}

void MaskWidget::setVersionPollingCheck(bool open)
{
    loadContent();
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
    // Content that was never made has no update under way to finish.
    if (_mask)
        emit _mask->sigPreExit();
}

void MaskWidget::onMaskVisible(bool isShow)
{
    setVisible(isShow);
}
