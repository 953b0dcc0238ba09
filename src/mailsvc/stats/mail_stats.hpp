#pragma once

#include <optional>
#include <stop_token>
#include <string_view>

#include "core/json/json.hpp"

namespace tamrel::mailsvc {

// Rspamd's counters from the body of its /stat answer, in the answer's key order ("scanned",
// "spam_count", "ham_count", "learned_spam", "learned_ham", "total_learns", "connections",
// "uptime", "version"); a missing or null key reads as 0 or "". Unset when the body is no JSON
// object or one of the keys holds a value of another type (a fraction for a count).
std::optional<Json> rspamdStatFrom(std::string_view body);

// The data of GET /api/v1/mail/stats: "rspamd" (null when Rspamd could not be asked or did not
// answer with success), "queue_size" and "rejected" (always 0).
Json mailStats(std::stop_token stop);

}  // namespace tamrel::mailsvc
