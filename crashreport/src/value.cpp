/*
 * Implements the reference-counted values of the C API and their rendering as JSON. Every value
 * starts with one reference, and set_by_key takes over the reference of the value it stores.
 * decref releases an object's children together with the last reference to the object. set_by_key
 * refuses to change pinned data, and decref never frees it.
 */
#include "value.h"

#include "json.h"

namespace crashreport {

// Strings render as quoted JSON. Every other non-null value renders as an object whose members
// appear in insertion order, each rendered recursively: an object with id set to "7" renders as
// {"id":"7"}.
std::string renderJson(sentry_value_t value)
{
    const sentry_value_data_t *data = value._data;
    if (!data)
        return "null";
    if (data->kind == sentry_value_data_t::Kind::String)
        return jsonString(data->text);
    std::string out = "{";
    bool first = true;
    for (const auto &member : data->members) {
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, member.first);
        out += ':';
        out += renderJson(member.second);
    }
    out += '}';
    return out;
}

} // namespace crashreport

extern "C" {

sentry_value_t sentry_value_new_object(void)
{
    return sentry_value_t{new sentry_value_data_t(sentry_value_data_t::Kind::Object)};
}

sentry_value_t sentry_value_new_string(const char *value)
{
    // A null C string yields the null value, not an empty string.
    if (!value)
        return sentry_value_t{nullptr};
    auto *data = new sentry_value_data_t(sentry_value_data_t::Kind::String);
    data->text = value;
    return sentry_value_t{data};
}

sentry_value_t sentry_value_new_null(void)
{
    return sentry_value_t{nullptr};
}

int sentry_value_set_by_key(sentry_value_t object, const char *key, sentry_value_t value)
{
    sentry_value_data_t *data = object._data;
    // The call owns the value passed in even when the object cannot take it, so the value is
    // released on failure.
    if (!data || data->kind != sentry_value_data_t::Kind::Object || !key || data->pinned) {
        sentry_value_decref(value);
        return 1;
    }
    for (auto &member : data->members) {
        if (member.first == key) {
            // Setting a key that already exists replaces its value in place and releases the old
            // one. Keys therefore stay unique and keep their first position.
            sentry_value_decref(member.second);
            member.second = value;
            return 0;
        }
    }
    data->members.emplace_back(key, value);
    return 0;
}

void sentry_value_incref(sentry_value_t value)
{
    if (value._data)
        value._data->refs.fetch_add(1, std::memory_order_relaxed);
}

void sentry_value_decref(sentry_value_t value)
{
    sentry_value_data_t *data = value._data;
    if (!data || data->pinned)
        return;
    // Only the call that drops the count from 1 to 0 frees the data. acq_rel makes earlier writes
    // by other holders visible before the delete.
    if (data->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    for (auto &member : data->members)
        sentry_value_decref(member.second);
    delete data;
}

int sentry_value_is_null(sentry_value_t value)
{
    return value._data == nullptr;
}

} // extern "C"
