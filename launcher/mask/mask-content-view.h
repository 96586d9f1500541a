#pragma once

#include <QQuickWidget>

class UpdateObject;

// The overlay's QML surface: a translucent view stacked above the page that
// loads the root view and publishes `CppUtils` and `updateObject` to it. It
// owns the update state machine for the rest of the process.
class MaskContentView : public QQuickWidget
{
    Q_OBJECT

public:
    explicit MaskContentView(QWidget *parent = nullptr);

    UpdateObject *updateObject() const { return _updateObject; }

signals:
    void versionPollingCheckChanged(bool open);
    void sigPreExit();

private:
    UpdateObject *_updateObject = nullptr;
};
