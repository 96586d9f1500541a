#pragma once

#include <QPointer>
#include <QWidget>

class MaskContentView;

// The overlay above the page: a widget covering the whole main window that
// holds the QML content view. It is shown only while the content has a toast
// or a dialog to show, and then takes all mouse input from the page. The main
// window keeps it sized to itself, switches update polling and tells it when
// the launcher is about to exit.
class MaskWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MaskWidget(QWidget *parent = nullptr);

    void setVersionPollingCheck(bool open);
    // The last polling switch passed on.
    bool versionPollingCheck() const { return _versionPollingCheck; }
    void preExit();
    MaskContentView *contentView() const;

protected slots:
    void onMaskVisible(bool isShow);

private:
    QPointer<MaskContentView> _mask;
    bool _versionPollingCheck = false;
};
