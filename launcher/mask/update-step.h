#pragma once

#include <QObject>

// The steps of a launcher update as the update views see them. Published to
// QML as "UpdateStep" in module "com.ui" 1.0; the enum stays scoped there
// (UpdateStep.Type.Downloading).
class UpdateStep : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

public:
    enum class Type {
        Downloading = 0, // package download running (also the first step)
        Verifying = 1,   // digest check, then extraction
        Retry = 2,       // a step failed: Retry or Exit
        Finish = 3,      // package extracted: OK restarts into it
    };
    Q_ENUM(Type)

    using QObject::QObject;
};
