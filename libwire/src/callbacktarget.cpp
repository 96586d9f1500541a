/*
 * Delivers a callback on the thread of an optional context object, or runs it in place when no
 * context was given.
 */
#include "callbacktarget.h"

#include <QThread>

namespace libwire {

CallbackTarget::CallbackTarget(QObject *context)
    : _context(context)
    , _hasContext(context != nullptr)
{
}

bool CallbackTarget::alive() const
{
    // A QPointer reads null both when it was never set and after its object is destroyed;
    // _hasContext tells the two apart.
    return !_hasContext || !_context.isNull();
}

void CallbackTarget::run(std::function<void()> fn) const
{
    if (!fn)
        return;
    if (!_hasContext) {
        fn();
        return;
    }
    QObject *context = _context.data();
    if (!context)
        return;
    if (context->thread() == QThread::currentThread())
        fn();
    else
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

} // namespace libwire
