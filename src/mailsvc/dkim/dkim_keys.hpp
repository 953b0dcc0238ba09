#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>

#include "core/fs/owner_mode.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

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
        return std::tuple{requiredField("domain", &R::Domain).domain(),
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

// Where the key store is: `belowBase` inside `base`, opened from `base` without following links.
struct DKIMStore {
    std::string base = "/var/lib";
    std::string belowBase = "rspamd/dkim";

    std::string path() const { return base + "/" + belowBase; }
};

// A stored key pair as the routes answer it: its record value, selector and domain.
struct DKIMKey {
    std::string record;
    std::string selector;
    std::string domain;

    static constexpr auto fields() {
        return std::tuple{field("dns_record", &DKIMKey::record),
                          field("selector", &DKIMKey::selector),
                          field("domain", &DKIMKey::domain).domain()};
    }
};

// Makes a key pair for a normalised domain and selector. The key store belongs to the Rspamd
// user, so nothing in it is reached through a path: the generator writes into a fresh root-only
// directory, and the key and its record are placed into the store by placeDKIMKey. Refusals
// (500): the store cannot be made ("DKIM-Verzeichnis konnte nicht erstellt werden"), the
// generator fails ("rspamadm: <what it said>") or its key cannot be read or placed ("DKIM-
// Schlüssel konnte nicht generiert werden").
Outcome<DKIMKey> generateDKIMKey(const std::string& domain, const std::string& selector,
                                 std::stop_token stop, const DKIMStore& store = {});

// Places a key and its record into the open store as "<name>.key" and "<name>.txt" (the record
// with a line feed), both 0600 and owned by `owner` when given, each under a new name renamed
// over the old one (a link or other entry there is replaced, never followed), then gives the
// store itself to `owner`. Only the key's failure is returned: the record's and the store's are
// logged, as the record can be made again.
Result<void> placeDKIMKey(int storeFd, const std::string& storePath, const std::string& name,
                          const std::string& key, const std::string& record,
                          const std::optional<fs::Ownership>& owner);

// The stored record of a normalised domain and selector, read without following a link. Refusals:
// 404 "key not found" when there is none, 500 with the read error otherwise.
Outcome<DKIMKey> readDKIMKey(const std::string& domain, const std::string& selector,
                             const DKIMStore& store = {});

// The DKIM routes; no state.
struct DKIMHandler {
    // POST /api/v1/dkim/generate
    void GenerateKey(http::Context& ctx) const;
    // GET /api/v1/dkim/key
    void GetKey(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc::dkim
