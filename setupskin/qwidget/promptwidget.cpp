/*
 * Builds the question dialog in three rows: a title bar with icon, title and close button, a
 * message label, and a row of cancel and confirm buttons. Close rejects and reports the close
 * name. Confirm and cancel both go through finish(), which swaps their meaning when reversed. With
 * telemetry names set, the first show reports an appearance and every click reports the button's
 * name. Link clicks in the message emit sigLinkClicked and then open the link.
 */
#include "promptwidget.h"

#include "../pushbutton.h"
#include "../uitext.h"
#include "promptwidgetstyle.h"
#include "widget.h"

#include <libbeacon.h>

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace qWidget {

PromptWidget::PromptWidget(QWidget *parent)
    : PopupDialog(parent, false)
{
    setModal(true);
    setContentObjectName(QStringLiteral("promptContent"));
    setFixedWidth(400);

    auto *titleBar = new Widget(this);
    titleBar->setObjectName(QStringLiteral("promptTitleWidget"));
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(20, 16, 16, 0);
    auto *icon = new QLabel(titleBar);
    icon->setObjectName(QStringLiteral("titleIcon"));
    auto *title = new QLabel(uiText("Notice"), titleBar);
    title->setObjectName(QStringLiteral("title"));
    _closeBtn = new PushButton(titleBar);
    _closeBtn->setObjectName(QStringLiteral("promptCloseBtn"));
    _closeBtn->setFixedSize(24, 24);
    titleLayout->addWidget(icon);
    titleLayout->addWidget(title, 1);
    titleLayout->addWidget(_closeBtn);
    addWidget(titleBar);

    _message = new QLabel(this);
    _message->setObjectName(QStringLiteral("message"));
    _message->setTextFormat(Qt::RichText);
    _message->setWordWrap(true);
    // Links are not opened by the label itself, so the handler below can emit the signal before
    // opening the link.
    _message->setOpenExternalLinks(false);
    _message->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The style is parented to the label, so it is deleted with the label.
    _message->setStyle(new PromptWidgetStyle(_message));
    _message->setContentsMargins(20, 16, 20, 16);
    connect(_message, &QLabel::linkActivated, this, [this](const QString &url) {
        emit sigLinkClicked(url);
        QDesktopServices::openUrl(QUrl(url));
    });
    // The message expands to take spare height, while the title and button rows stay aligned at
    // the top.
    addWidgetUnaligned(_message);

    auto *buttons = new Widget(this);
    buttons->setObjectName(QStringLiteral("promptButtonWidget"));
    auto *buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(20, 0, 20, 20);
    buttonLayout->setSpacing(12);
    _cancelBtn = new PushButton(uiText("Cancel"), buttons);
    _cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
    _okBtn = new PushButton(buttons);
    _okBtn->setObjectName(QStringLiteral("okBtn"));
    // The stretch pushes both buttons to the right, with cancel to the left of confirm.
    buttonLayout->addStretch(1);
    buttonLayout->addWidget(_cancelBtn);
    buttonLayout->addWidget(_okBtn);
    addWidget(buttons);

    connect(_closeBtn, &QPushButton::clicked, this, [this] {
        reportClick(_names.closeName);
        // The close button reports the close name and rejects whether or not the prompt is
        // reversed.
        reject();
    });
    connect(_okBtn, &QPushButton::clicked, this, [this] { finish(true); });
    connect(_cancelBtn, &QPushButton::clicked, this, [this] { finish(false); });
}

void PromptWidget::setMessage(const QString &richText)
{
    _message->setText(richText);
}

void PromptWidget::setConfirmText(const QString &text)
{
    _okBtn->setText(text);
}

void PromptWidget::setCancelText(const QString &text)
{
    _cancelBtn->setText(text);
}

void PromptWidget::setCancelVisible(bool visible)
{
    _cancelBtn->setVisible(visible);
}

void PromptWidget::setTelemetry(const Telemetry &names)
{
    _names = names;
    _hasTelemetry = true;
}

void PromptWidget::showEvent(QShowEvent *event)
{
    PopupDialog::showEvent(event);
    // The appearance is reported only once per dialog, and _appeared is set even without
    // telemetry, so names set after the first show never report an appearance.
    if (_hasTelemetry && !_appeared)
        libbeacon::ins()->reportUI(_names.model, _names.page, libbeacon::Appear, QString(), QStringLiteral("1"),
                                   _names.extra, -1);
    _appeared = true;
}

void PromptWidget::finish(bool confirmButton)
{
    // Reversed, the confirm button stands for cancelling and the other way round.
    const bool accepting = confirmButton != _reversed;
    reportClick(accepting ? _names.confirmName : _names.cancelName);
    if (accepting)
        accept();
    else
        reject();
}

void PromptWidget::reportClick(const QString &element)
{
    // Nothing is reported until setTelemetry has been called; clicks carry no extra value.
    if (_hasTelemetry)
        libbeacon::ins()->reportUI(_names.model, _names.page, libbeacon::Click, element, QStringLiteral("1"), QString(),
                                   -1);
}

} // namespace qWidget
