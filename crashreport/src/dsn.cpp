/*
 * Splits a collector address into its public key and its envelope endpoint. The constructor
 * returns early on the first rule the text breaks. Only a full pass sets the key, the URL and the
 * valid flag. authHeader then builds the request header from the key.
 */
#include "dsn.h"

#include "client.h"

namespace crashreport {

namespace {

// True for a non-empty run of printable ASCII that has no blank and none of @ / ? # ,.
bool plainToken(const std::string &s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s) {
        if (c <= ' ' || c >= 0x7F || c == '@' || c == '/' || c == '?' || c == '#' || c == ',')
            return false;
    }
    return true;
}

} // namespace

Dsn::Dsn(const std::string &text)
    : _text(text)
{
    const size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return;
    const std::string scheme = text.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https")
        return;
    const size_t authorityStart = schemeEnd + 3;
    // The first slash after "://" ends the authority. Without one there is no project, so the
    // address stays invalid.
    const size_t pathStart = text.find('/', authorityStart);
    if (pathStart == std::string::npos)
        return;
    const std::string authority = text.substr(authorityStart, pathStart - authorityStart);
    // The last '@' splits the key from the host. A key that still holds an '@' then fails
    // plainToken.
    const size_t at = authority.rfind('@');
    if (at == std::string::npos)
        return;
    std::string key = authority.substr(0, at);
    // A secret key ("public:secret") is obsolete; only the public part is sent.
    const size_t colon = key.find(':');
    if (colon != std::string::npos)
        key.resize(colon);
    const std::string host = authority.substr(at + 1);
    if (!plainToken(key) || host.empty() || host.find_first_of(" \t\r\n") != std::string::npos)
        return;

    std::string path = text.substr(pathStart);
    // Trailing slashes are dropped first. A path of only "/" then yields an empty project and is
    // rejected.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const size_t lastSlash = path.rfind('/');
    const std::string project = path.substr(lastSlash + 1);
    const std::string prefix = path.substr(0, lastSlash);
    if (!plainToken(project) || prefix.find_first_of(" \t\r\n?#") != std::string::npos)
        return;

    _publicKey = key;
    _envelopeUrl = scheme + "://" + host + prefix + "/api/" + project + "/envelope/";
    _valid = true;
}

std::string Dsn::authHeader() const
{
    return std::string("X-Sentry-Auth: Sentry sentry_version=7, sentry_key=") + _publicKey +
           ", sentry_client=" + kClientName;
}

} // namespace crashreport
