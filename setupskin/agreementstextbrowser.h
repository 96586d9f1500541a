#pragma once

#include <QTextBrowser>

// The agreement text: a text browser that does not scroll with the wheel.
class AgreementsTextBrowser : public QTextBrowser
{
    Q_OBJECT
public:
    using QTextBrowser::QTextBrowser;

protected:
    bool event(QEvent *event) override;
    // Wheel turns over the text arrive at the viewport first.
    bool viewportEvent(QEvent *event) override;
};
