#pragma once

#include "popupdialog.h"

class QLabel;
class PushButton;

namespace qWidget {

// The installer's question box: a modal frameless dialog with the title
// "Notice", a rich-text message, a confirm and a cancel button and a close
// button. Close and cancel reject, confirm accepts; reversed, the two buttons
// swap roles (and telemetry names). With telemetry names it reports its first
// appearance and every button click.
class PromptWidget : public PopupDialog
{
    Q_OBJECT
public:
    struct Telemetry
    {
        QString model;
        QString page;
        QString closeName;
        QString confirmName;
        QString cancelName;
        QString extra;
    };

    explicit PromptWidget(QWidget *parent = nullptr);

    void setMessage(const QString &richText);
    void setConfirmText(const QString &text);
    void setCancelText(const QString &text);
    // A notice needs one button: the cancel button can be hidden.
    void setCancelVisible(bool visible);
    void setTelemetry(const Telemetry &names);
    void setReversed(bool reversed) { _reversed = reversed; }

    QLabel *messageLabel() const { return _message; }

signals:
    // A link in the message was clicked (it is opened as well).
    void sigLinkClicked(const QString &url);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void finish(bool confirmButton);
    void reportClick(const QString &element);

    QLabel *_message = nullptr;
    PushButton *_okBtn = nullptr;
    PushButton *_cancelBtn = nullptr;
    PushButton *_closeBtn = nullptr;
    Telemetry _names;
    bool _hasTelemetry = false;
    bool _reversed = false;
    bool _appeared = false;
};

} // namespace qWidget
