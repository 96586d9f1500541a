#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace libwire {

// Where a caller's callbacks go: the thread of its context object, and only
// while that object lives. Without a context they run on the current thread.
class CallbackTarget
{
public:
    explicit CallbackTarget(QObject *context = nullptr);

    QObject *context() const { return _context; }
    // False once a context that was given has been destroyed.
    bool alive() const;
    // Runs `fn` now when the context lives on this thread, otherwise queues it
    // to the context's thread, where it is dropped if the context is gone.
    void run(std::function<void()> fn) const;

private:
    QPointer<QObject> _context;
    bool _hasContext = false;
};

} // namespace libwire
