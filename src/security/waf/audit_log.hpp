#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::security::waf {

// One transaction of ModSecurity's audit log that a rule flagged.
struct WAFLogEntry {
    std::string Timestamp;  // as logged, never parsed: time order is file order
    std::string ClientIP;
    std::string Method;
    std::string URI;  // query string included
    std::string Host;
    std::int64_t RuleID = 0;
    std::string RuleMsg;
    std::string Severity;
    std::string Action;
    std::string MatchedData;

    static constexpr auto fields() {
        using E = WAFLogEntry;
        return std::tuple{
            field("timestamp", &E::Timestamp), field("client_ip", &E::ClientIP),
            field("method", &E::Method),       field("uri", &E::URI),
            field("host", &E::Host),           field("rule_id", &E::RuleID),
            field("rule_msg", &E::RuleMsg),    field("severity", &E::Severity),
            field("action", &E::Action),       field("matched_data", &E::MatchedData),
        };
    }
};

// Which entries a listing holds and in what order.
struct AuditLogQuery {
    std::string domain;   // the Host header, compared ignoring case; empty: every host
    std::string text;     // free-text filter; empty: none
    std::string sortKey;  // "client_ip", "uri", "host", "rule_id", "severity", "action"; else
                          // time order
    std::string order;    // "desc" reverses a sort key, "asc" makes time order oldest first
    size_t limit = 50;
    size_t offset = 0;
};

struct AuditLogPage {
    std::vector<WAFLogEntry> entries;
    size_t total = 0;  // entries matching the domain and the text, before paging
};

// Lists the flagged transactions of the audit log. Only the page is held in memory, never the
// whole log: the log holds whatever visitors sent. The only failure is the open error, with
// ErrorCode::notFound for a missing log.
Result<AuditLogPage> parseModsecAuditLog(const AuditLogQuery& query);

// The same on a log already opened (the descriptor stays the caller's). Reading stops quietly at
// a line over 256 KiB or a read error, with what was read until then.
AuditLogPage parseModsecAuditLogFromReader(int fd, const AuditLogQuery& query);

// Whether `entry` passes the free-text filter: `text` found, ignoring case, in its rule message,
// URI, client address or host, or in its rule id in decimal.
bool matchesLogText(const WAFLogEntry& entry, std::string_view text);

}  // namespace tamrel::security::waf
