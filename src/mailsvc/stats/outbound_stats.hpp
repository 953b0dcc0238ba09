#pragma once

#include <optional>
#include <stop_token>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/json/json.hpp"

namespace tamrel::mailsvc {

// The window of the outbound statistics in minutes: the "window" query parameter read as a
// decimal integer from 1 to 1440; absent, empty or anything else gives 60.
int outboundWindow(std::optional<std::string_view> param);

// Per SASL user (lower-cased), the journal lines that name it: the first "sasl_username=…" of
// each line, up to a blank or comma.
Json countSubmissionsByUser(std::string_view journal);

// The data of GET /api/v1/mail/outbound-stats.
struct outboundStatsResponse {
    int WindowMinutes = 0;
    Json Counts;  // countSubmissionsByUser

    static constexpr auto fields() {
        using R = outboundStatsResponse;
        return std::tuple{field("window_minutes", &R::WindowMinutes), field("counts", &R::Counts)};
    }
};

// The submissions per user in the journal of the submission and SMTPS services over the last
// `windowMinutes`. A journalctl that fails or times out (20 s, or `stop`) still gives the counts
// of what it printed.
outboundStatsResponse outboundStats(int windowMinutes, std::stop_token stop);

}  // namespace tamrel::mailsvc
