#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/json/json.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::mailsvc::dkim {

// The body of POST /api/v1/dkim/generate.
struct generateDKIMRequest {
    std::string Domain;
    std::string Selector;

    static constexpr auto fields() {
        using R = generateDKIMRequest;
        return std::tuple{requiredField("domain", &R::Domain),
                          requiredField("selector", &R::Selector)};
    }
};

// The domain as keys are stored under it: trimmed, one trailing "." removed, lowered.
std::string normaliseDKIMDomain(std::string_view domain);
// The selector: trimmed and lowered.
std::string normaliseDKIMSelector(std::string_view selector);

// The record value of a TXT file or of the key generator's output: the text inside double
// quotes joined, or the whole text when it holds none; trimmed.
std::string parseDKIMTxtValue(std::string_view text);

// What a DKIM route answers: status and whole body.
struct DKIMAnswer {
    int status = 200;
    Json body;
};

// Makes a key pair for a normalised domain and selector. The key store belongs to the Rspamd
// user, so nothing in it is reached through a path: the generator writes into a fresh root-only
// directory, and the key and its record are placed into the store's handle under new names and
// renamed over theirs (a link or other entry there is replaced, never followed), owned by the
// Rspamd user.
DKIMAnswer generateDKIMKey(const std::string& domain, const std::string& selector);

// The stored record of a normalised domain and selector, read without following a link.
DKIMAnswer readDKIMKey(const std::string& domain, const std::string& selector);

// The DKIM routes; no state.
struct DKIMHandler {
    // POST /api/v1/dkim/generate
    void GenerateKey(http::Context& ctx) const;
    // GET /api/v1/dkim/key
    void GetKey(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc::dkim
