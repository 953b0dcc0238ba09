/*
 * Counts authenticated submissions per user from the journal of Postfix's submission services.
 * outboundWindow turns the query parameter into minutes, outboundStats runs journalctl for that
 * span, and countSubmissionsByUser tallies its output.
 */
#include "mailsvc/stats/outbound_stats.hpp"

#include <re2/re2.h>

#include <chrono>
#include <string>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/decimal.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::mailsvc {

int outboundWindow(std::optional<std::string_view> param) {
    constexpr int fallback = 60;
    if (!param || param->empty()) return fallback;
    std::int64_t minutes = 0;
    // Out-of-range values are not clamped: "1440" is taken, while "0" and "1441" both give 60.
    if (!text::parseDecimal(*param, minutes) || minutes < 1 || minutes > 1440) return fallback;
    return static_cast<int>(minutes);
}

Json countSubmissionsByUser(std::string_view journal) {
    Json counts = Json::object();
    for (std::string_view line : text::splitOn(journal, '\n')) {
        std::string user;
        if (!RE2::PartialMatch(line, patterns::saslUsernamePattern(), &user)) continue;
        const std::string key = text::toLowerAscii(text::trimSpace(user));
        if (key.empty()) continue;
        Json& count = counts[key];
        count = count.is_null() ? 1 : count.get<int>() + 1;
    }
    return counts;
}

outboundStatsResponse outboundStats(int windowMinutes, std::stop_token stop) {
    const exec::CheckedRun run = exec::runChecked(
        {"journalctl", "-t", "postfix/submission/smtpd", "-t", "postfix/smtps/smtpd", "--since",
         std::to_string(windowMinutes) + " min ago", "--no-pager", "-o", "cat"},
        {.env = exec::agentEnvironment({"LC_ALL=C"}),
         .capture = exec::Capture::combined,
         .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20),
         .stop = std::move(stop)});
    // Only logged: the lines printed before the failure are still counted below, and no output
    // gives an empty object.
    if (!run.ok()) logWarn("outbound stats: journalctl failed", {{"error", run.error()}});
    return {.WindowMinutes = windowMinutes, .Counts = countSubmissionsByUser(run.result.out)};
}

}  // namespace tamrel::mailsvc
