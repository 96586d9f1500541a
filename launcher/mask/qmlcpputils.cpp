/*
 * A function-local static makes one object for the whole process; its methods pass QML calls on to
 * signals, the application clipboard or the given item.
 */
#include "qmlcpputils.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QPixmap>
#include <QQuickItem>

QMLCppUtils *QMLCppUtils::instance()
{
    static QMLCppUtils utils;
    return &utils;
}

void QMLCppUtils::setModalDialogSource(const QString &source)
{
    // Equal values emit nothing, so QML bindings on modalDialogSource only re-evaluate on a real
    // change.
    if (_modalDialogSource == source)
        return;
    _modalDialogSource = source;
    emit modalDialogSourceChanged();
}

void QMLCppUtils::download(const QString &url, const QJSValue &callBack, const QString &id)
{
    Q_UNUSED(url)
    Q_UNUSED(callBack)
    Q_UNUSED(id)
}

void QMLCppUtils::setCursor(const QImage &img, QQuickItem *item)
{
    if (!item)
        return;
    item->setCursor(QCursor(QPixmap::fromImage(img), -1, -1));
}

void QMLCppUtils::showToast(const QString &text, int duration)
{
    emit sigShowToast(text, duration);
}

void QMLCppUtils::closeModalDialog()
{
    // An empty source is the "no dialog" value, so closing means clearing it and emitting the
    // usual change signal.
    setModalDialogSource(QString());
}

void QMLCppUtils::setClipboardText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}
