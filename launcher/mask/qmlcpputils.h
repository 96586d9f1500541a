#pragma once

#include <QObject>

// The process-wide object the overlay's QML reaches as CppUtils.
class QMLCppUtils : public QObject
{
    Q_OBJECT
public:
    static QMLCppUtils *instance();

signals:
    void sigQuit();

private:
    QMLCppUtils() = default;
};
