/*
 * Loads libcurl on first use and hands out a table of its function pointers. CurlApi::get runs
 * load at most once per process through std::call_once. load opens the shared library, fills a
 * static CurlApi through resolve, and calls the global init only after every function is found.
 * Any failure is logged and yields nullptr, which get keeps returning without trying again.
 */
#include "curlapi.h"

#include "log.h"

#include <dlfcn.h>
#include <mutex>

namespace crashreport {

namespace {

// Casts the dlsym result to the function-pointer type of `function`, and logs the name when the
// symbol is absent.
template <typename F> bool resolve(void *library, const char *name, F &function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    if (!function)
        logLine("libcurl lacks %s", name);
    return function != nullptr;
}

const CurlApi *load()
{
    void *library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        logLine("cannot load libcurl: %s", dlerror());
        return nullptr;
    }
    static CurlApi api;
    // The && chain stops at the first missing name, so only that name is logged.
    const bool complete = resolve(library, "curl_global_init", api.globalInit) &&
                          resolve(library, "curl_easy_init", api.easyInit) &&
                          resolve(library, "curl_easy_setopt", api.easySetopt) &&
                          resolve(library, "curl_easy_perform", api.easyPerform) &&
                          resolve(library, "curl_easy_getinfo", api.easyGetinfo) &&
                          resolve(library, "curl_easy_strerror", api.easyStrerror) &&
                          resolve(library, "curl_easy_cleanup", api.easyCleanup) &&
                          resolve(library, "curl_slist_append", api.slistAppend) &&
                          resolve(library, "curl_slist_free_all", api.slistFreeAll);
    if (!complete)
        return nullptr;
    // The library stays loaded for the rest of the process.
    api.globalInit(CURL_GLOBAL_DEFAULT);
    return &api;
}

} // namespace

const CurlApi *CurlApi::get()
{
    static std::once_flag once;
    static const CurlApi *api = nullptr;
    std::call_once(once, [] { api = load(); });
    return api;
}

} // namespace crashreport
