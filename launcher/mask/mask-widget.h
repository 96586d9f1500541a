#pragma once

#include <QPointer>
#include <QWidget>

class MaskContentView;

// The overlay above the page: a widget covering the whole main window that
// holds the QML content view. It is shown only while the content has a toast
// or a dialog to show, and then takes all mouse input from the page. The main
// window keeps it sized to itself, switches update polling and tells it when
// the launcher is about to exit.
//
// The QML content (engine, views, update state machine) is made when it is
// first needed or when loadContent() is called, whichever comes first: the
// launcher's start-up calls it once the first page has loaded, so that
// building it does not hold up that page.
class MaskWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MaskWidget(QWidget *parent = nullptr);

    void loadContent();
    bool contentLoaded() const { return _contentLoaded; }
    void setVersionPollingCheck(bool open);
    // The last polling switch passed on.
    bool versionPollingCheck() const { return _versionPollingCheck; }
    void preExit();
    // The content view, made now when it was not yet.
    MaskContentView *contentView();

protected slots:
    void onMaskVisible(bool isShow);

private:
    QPointer<MaskContentView> _mask;
    bool _contentLoaded = false;
    bool _versionPollingCheck = false;
};
