#include "qmlcpputils.h"

QMLCppUtils *QMLCppUtils::instance()
{
    static QMLCppUtils utils;
    return &utils;
}
