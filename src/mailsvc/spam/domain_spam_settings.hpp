#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/json/json.hpp"

namespace tamrel::mailsvc {

// The body of PUT /api/v1/mail/spam-settings.
struct domainSpamSettingsRequest {
    std::string Domain;
    double RejectThreshold = 0;
    double GreylistThreshold = 0;
    double AddHeaderThreshold = 0;
    std::string WhitelistSenders;  // separated by ","
    std::string BlacklistSenders;
    bool GreylistEnabled = false;
    bool UpstreamAntispam = false;

    static constexpr auto fields() {
        using R = domainSpamSettingsRequest;
        // Scores as far as the server-wide thresholds reach; sender lists of a stated size.
        constexpr double limit = 10000;
        return std::tuple{
            requiredField("domain", &R::Domain).domain(),
            field("reject_threshold", &R::RejectThreshold).range(-limit, limit),
            field("greylist_threshold", &R::GreylistThreshold).range(-limit, limit),
            field("add_header_threshold", &R::AddHeaderThreshold).range(-limit, limit),
            field("whitelist_senders", &R::WhitelistSenders).maxLength(65536),
            field("blacklist_senders", &R::BlacklistSenders).maxLength(65536),
            field("greylist_enabled", &R::GreylistEnabled),
            field("upstream_antispam", &R::UpstreamAntispam)};
    }
};

// A mail domain as the spam settings take it: letters, digits, "." and "-" only.
bool isSpamSettingsDomain(std::string_view domain);

// The name of a domain's files and symbols: the domain in lower case with "_" for each ".". A
// domain holds no "_", so two distinct domains ("a-b.tld", "a.b.tld") never share a name.
std::string spamFileName(std::string_view domain);

// The sender list file of a request text: split at ",", each piece trimmed, empty pieces left out,
// one sender a line.
std::string buildSenderList(std::string_view senders);

// Why a sender list cannot become map lines (a sender holding white space, a control character,
// a quote or a comment mark), or nothing.
std::optional<std::string> senderListRefusal(std::string_view senders);

// The domain's settings rule: its action thresholds for mail to the domain and, for each sender
// list it has, the list's score, so a list counts only for mail to its own domain.
std::string domainSettingsRule(const domainSpamSettingsRequest& req, bool hasWhitelist,
                               bool hasBlacklist);

// The multimap file for the sender list files named `entries` (any order; names that are no
// sender list, or that a rule cannot carry, are passed over). Each rule only marks the sender
// (score 0): the domain's settings rule gives the score. A whitelist entry counts only for a
// sender Rspamd found authenticated (SPF pass or a DMARC-aligned signature), since anyone can
// write any sender address.
std::string rspamdMultimapText(std::vector<std::string> entries);

// The include that makes Rspamd's settings module read the per-domain rules.
std::string_view rspamdSettingsIncludeText();

// Regenerates the multimap file from the sender list files of the Rspamd local directory and
// makes sure the settings include is there; a file that holds its text already is left alone.
// Never fails; it logs. True when it wrote a file.
bool rebuildRspamdMultimap();

// What the spam settings routes answer: status and whole body.
struct SpamSettingsAnswer {
    int status = 200;
    Json body;
};

// The two routes' work, each under mailSettingsLock.
SpamSettingsAnswer setDomainSpamSettings(const domainSpamSettingsRequest& req);
SpamSettingsAnswer deleteDomainSpamSettings(std::string_view domain);

}  // namespace tamrel::mailsvc
