#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::mailsvc {

// Rspamd's counters from the body of its /stat answer, in the order the panel reads them.
struct rspamdStat {
    std::int64_t Scanned = 0;
    std::int64_t SpamCount = 0;
    std::int64_t HamCount = 0;
    std::int64_t LearnedSpam = 0;
    std::int64_t LearnedHam = 0;
    std::int64_t TotalLearns = 0;
    std::int64_t Connections = 0;
    std::int64_t Uptime = 0;
    std::string Version;

    static constexpr auto fields() {
        using R = rspamdStat;
        return std::tuple{
            field("scanned", &R::Scanned),         field("spam_count", &R::SpamCount),
            field("ham_count", &R::HamCount),      field("learned_spam", &R::LearnedSpam),
            field("learned_ham", &R::LearnedHam),  field("total_learns", &R::TotalLearns),
            field("connections", &R::Connections), field("uptime", &R::Uptime),
            field("version", &R::Version)};
    }
};

// The data of GET /api/v1/mail/stats.
struct mailStatsResponse {
    // null when Rspamd could not be asked or did not answer with success
    std::optional<rspamdStat> Rspamd;
    std::size_t QueueSize = 0;
    int Rejected = 0;  // always 0

    static constexpr auto fields() {
        using R = mailStatsResponse;
        return std::tuple{field("rspamd", &R::Rspamd), field("queue_size", &R::QueueSize),
                          field("rejected", &R::Rejected)};
    }
};

// The counters of a /stat body; a missing or null key reads as 0 or "". Unset when the body is
// no JSON object or one of the keys holds a value of another type (a fraction for a count).
std::optional<rspamdStat> rspamdStatFrom(std::string_view body);

// Asks Rspamd for its counters and counts the queue's messages with "postqueue -j".
mailStatsResponse mailStats(std::stop_token stop);

}  // namespace tamrel::mailsvc
