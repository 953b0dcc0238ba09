#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::mailsvc::srs {

// The body of POST /api/v1/mail/srs; no field is required.
struct srsConfigRequest {
    bool Enabled = false;
    std::string SRSDomain;
    std::vector<std::string> LocalDomains;

    static constexpr auto fields() {
        using R = srsConfigRequest;
        return std::tuple{field("enabled", &R::Enabled), field("srs_domain", &R::SRSDomain),
                          field("local_domains", &R::LocalDomains)};
    }
};

// The access entry that lets Postfix accept the bounces postsrsd rewrites back: only
// SRS-shaped recipients at the SRS domain, through a regexp table, ahead of the relay check.
std::string srsAccessEntry();

// The domains trimmed and lowered, without empty entries, entries that are no domain name, and
// repeats; first occurrences keep their place.
std::vector<std::string> dedupeLower(const std::vector<std::string>& domains);

// The postsrsd defaults text with `key` set to `value`: every line that sets it, or a commented
// default of it, becomes "key=value"; without one the line is appended.
std::string withPostsrsdOption(std::string_view defaults, std::string_view key,
                               std::string_view value);

// A restriction list with `entry` put in front of the relay check (or appended), unless the
// list mentions the entry's table already; and the list with the entry taken out.
std::string restrictionsWithEntry(std::string_view value, std::string_view entry);
std::string restrictionsWithoutEntry(std::string_view value, std::string_view entry);

// The regexp access table for the SRS domain.
std::string srsAccessTableText(std::string_view srsDomain);

// The state file text.
std::string srsStateText(bool enabled, std::string_view srsDomain,
                         const std::vector<std::string>& localDomains);

// The whole change on the host. Switching on installs and configures postsrsd, then wires it into
// Postfix under the Postfix lock; a Postfix part that its checker refuses is put back and
// reported. Switching off unwires it and never fails.
Result<void> applySRS(bool enabled, const std::string& srsDomain,
                      const std::vector<std::string>& localDomains);

// Writes the state file; failures only log.
void persistSRSState(bool enabled, const std::string& srsDomain,
                     const std::vector<std::string>& localDomains);

// The start-up re-apply of a stored "ENABLED=1"; logs, never fails.
void ensureSRS();

// The SRS route of the mail handler.
struct EmailHandler {
    // POST /api/v1/mail/srs
    void ConfigureSRS(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc::srs
