#pragma once

#include <QCoreApplication>

// Interface texts are looked up by key in the catalogue context "ui".
inline QString uiText(const char *key)
{
    return QCoreApplication::translate("ui", key);
}
