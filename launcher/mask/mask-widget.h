#pragma once

#include <QWidget>

// The overlay above the page. This is its window-facing surface: the main
// window keeps it sized to itself, switches update polling and tells it when
// the launcher is about to exit. The QML content comes with the overlay.
class MaskWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MaskWidget(QWidget *parent = nullptr);

    void setVersionPollingCheck(bool open);
    bool versionPollingCheck() const { return _versionPollingCheck; }
    void preExit();

protected slots:
    void onMaskVisible(bool isShow);

private:
    bool _versionPollingCheck = false;
};
