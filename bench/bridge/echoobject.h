#pragma once

#include <QObject>
#include <QString>

// The cheapest thing a page can call through a QWebChannel: its text back.
class EchoObject : public QObject
{
    Q_OBJECT
public slots:
    QString echo(const QString &text) { return text; }
};
