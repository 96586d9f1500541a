#include "bodybudget.h"

BodyBudget::BodyBudget(qint64 capacity)
    : _capacity(capacity)
{
}

bool BodyBudget::take(qint64 bytes)
{
    // Compared this way round, a huge request cannot overflow the sum.
    if (bytes < 0 || bytes > _capacity - _inUse)
        return false;
    _inUse += bytes;
    return true;
}

void BodyBudget::give(qint64 bytes)
{
    _inUse = qMax<qint64>(0, _inUse - bytes);
}
