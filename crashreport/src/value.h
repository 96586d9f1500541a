#pragma once

#include "sentry.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

// A reference-counted value: an object (members in insertion order) or a
// string. The null value has no data at all.
struct sentry_value_data_s
{
    enum class Kind { Object, String };

    explicit sentry_value_data_s(Kind k)
        : kind(k)
    {
    }

    std::atomic<int> refs{1};
    Kind kind;
    // A pinned value is never freed: the event handed to the on-crash
    // callback runs inside a signal handler, where releasing memory is unsafe.
    bool pinned = false;
    std::string text;
    std::vector<std::pair<std::string, sentry_value_t>> members;
};

namespace crashreport {

// The value as JSON text on one line; null renders as "null".
std::string renderJson(sentry_value_t value);

} // namespace crashreport
