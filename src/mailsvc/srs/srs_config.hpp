#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/config/agent_paths.hpp"
#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/postfix/postfix_paths.hpp"

namespace tamrel::mailsvc::srs {

// The body of POST /api/v1/mail/srs; no field is required.
struct srsConfigRequest {
    bool Enabled = false;
    std::string SRSDomain;
    std::vector<std::string> LocalDomains;

    static constexpr auto fields() {
        using R = srsConfigRequest;
        return std::tuple{field("enabled", &R::Enabled),
                          field("srs_domain", &R::SRSDomain).domain(),
                          field("local_domains", &R::LocalDomains)};
    }
};

// What the route answers: the switch, and the SRS domain as it was sent.
struct srsConfigAnswer {
    bool Enabled = false;
    std::string SRSDomain;

    static constexpr auto fields() {
        using R = srsConfigAnswer;
        return std::tuple{field("enabled", &R::Enabled),
                          field("srs_domain", &R::SRSDomain).domain()};
    }
};

// The files SRS changes: postsrsd's defaults, the access table of the SRS domain, the state file
// the start-up re-apply reads, and the Postfix configuration a change of the wiring captures.
struct SRSPaths {
    std::string postsrsdDefaults = postfix::postsrsdDefaults();
    std::string accessTable = postfix::srsRecipientAccess();
    std::string stateFile = agentpaths::srsState();
    postfix::ChangePaths postfixConfig{};
};

// The access entry that lets Postfix accept the bounces postsrsd rewrites back: only
// SRS-shaped recipients at the SRS domain, through the regexp table `accessTable`, ahead of the
// relay check.
std::string srsAccessEntry(const std::string& accessTable = postfix::srsRecipientAccess());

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

// The whole change on the host. Switching on installs postsrsd when its defaults file is missing,
// sets its domain and exclusions and restarts it, then wires it into Postfix under the Postfix
// lock; a Postfix part that its checker refuses is put back and reported, and Postfix reloads.
// Switching off unwires it, reloads Postfix and stops postsrsd, and never fails.
Result<void> applySRS(bool enabled, const std::string& srsDomain,
                      const std::vector<std::string>& localDomains, const SRSPaths& paths = {});

// Writes the state file; failures only log.
void persistSRSState(bool enabled, const std::string& srsDomain,
                     const std::vector<std::string>& localDomains, const SRSPaths& paths = {});

// What the route does with a checked request (`srsDomain` trimmed and lowered): applies it, and
// only when that succeeded records it in the state file.
Result<void> configureSRS(bool enabled, const std::string& srsDomain,
                          const std::vector<std::string>& localDomains, const SRSPaths& paths = {});

// The start-up re-apply of a stored "ENABLED=1"; logs, never fails.
void ensureSRS(const SRSPaths& paths = {});

}  // namespace tamrel::mailsvc::srs
