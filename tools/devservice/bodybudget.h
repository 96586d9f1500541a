#pragma once

#include <QtGlobal>

// The bytes of request bodies all connections together may hold in memory at
// once. A connection takes its share before it buffers a body and gives it
// back when the request is done or the connection goes away.
class BodyBudget
{
public:
    explicit BodyBudget(qint64 capacity);

    // False, taking nothing, when `bytes` do not fit beside what is taken.
    bool take(qint64 bytes);
    void give(qint64 bytes);
    qint64 capacity() const { return _capacity; }
    qint64 inUse() const { return _inUse; }

private:
    qint64 _capacity;
    qint64 _inUse = 0;
};
