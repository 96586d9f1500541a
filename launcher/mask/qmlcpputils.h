#pragma once

#include <QImage>
#include <QJSValue>
#include <QObject>
#include <QString>

class QQuickItem;

// The process-wide object the overlay's QML reaches as CppUtils: the modal
// dialog the overlay shows, toasts, the clipboard, item cursors, and the
// signal that ends the launcher.
class QMLCppUtils : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        QString modalDialogSource READ modalDialogSource WRITE setModalDialogSource NOTIFY modalDialogSourceChanged)

public:
    static QMLCppUtils *instance();

    // URL of the QML file shown as the modal dialog; "" for none.
    QString modalDialogSource() const { return _modalDialogSource; }
    void setModalDialogSource(const QString &source);

    // Image sources that are neither "qrc:" nor "file:///" would be fetched
    // here; every image of the shipped views is a resource, so nothing is
    // fetched and `callBack` is never called.
    Q_INVOKABLE void download(const QString &url, const QJSValue &callBack, const QString &id = QString());
    // Gives `item` a cursor made from `img`, hot spot in its centre.
    Q_INVOKABLE void setCursor(const QImage &img, QQuickItem *item);
    // Replaces any toast on show; there is no queue.
    Q_INVOKABLE void showToast(const QString &text, int duration = 2000);
    Q_INVOKABLE void closeModalDialog();
    Q_INVOKABLE void setClipboardText(const QString &text);

signals:
    void modalDialogSourceChanged();
    void sigShowToast(const QString &text, int interval);
    // The launcher must end; the main window closes on it.
    void sigQuit();

private:
    QMLCppUtils() = default;

    QString _modalDialogSource;
};
