#pragma once

#include <curl/curl.h>

namespace crashreport {

// libcurl, loaded when the first report is sent rather than with the
// program: the library and the ones it brings (TLS, LDAP, SSH, IDN, ...)
// would otherwise be mapped and bound at every start, before the first
// page shows, for reports that most runs never send.
struct CurlApi
{
    CURLcode (*globalInit)(long flags);
    CURL *(*easyInit)();
    CURLcode (*easySetopt)(CURL *curl, CURLoption option, ...);
    CURLcode (*easyPerform)(CURL *curl);
    CURLcode (*easyGetinfo)(CURL *curl, CURLINFO info, ...);
    const char *(*easyStrerror)(CURLcode code);
    void (*easyCleanup)(CURL *curl);
    curl_slist *(*slistAppend)(curl_slist *list, const char *text);
    void (*slistFreeAll)(curl_slist *list);

    // The loaded and initialised library, or nullptr (logged once) when it
    // is missing or lacks a function; reports then stay on disk.
    static const CurlApi *get();
};

} // namespace crashreport
