/*
 * Parses and holds a collector address. Check isValid before relying on publicKey or envelopeUrl,
 * which stay empty otherwise.
 */
#pragma once

#include <string>

namespace crashreport {

// A collector address "scheme://PUBLICKEY@host[:port][/path]/PROJECT".
class Dsn
{
public:
    explicit Dsn(const std::string &text);

    bool isValid() const { return _valid; }
    const std::string &text() const { return _text; }
    const std::string &publicKey() const { return _publicKey; }
    // "scheme://host[:port][/path]/api/PROJECT/envelope/"
    const std::string &envelopeUrl() const { return _envelopeUrl; }
    std::string authHeader() const;

private:
    std::string _text;
    std::string _publicKey;
    std::string _envelopeUrl;
    bool _valid = false;
};

} // namespace crashreport
