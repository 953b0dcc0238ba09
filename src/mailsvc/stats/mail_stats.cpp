/*
 * Gathers the mail statistics from two sources: Rspamd's counters over its controller and the size
 * of Postfix's queue. mailStats asks them one after the other, and trouble with Rspamd only leaves
 * its part unset.
 */
#include "mailsvc/stats/mail_stats.hpp"

#include <chrono>
#include <string>

#include "core/exec/checked_run.hpp"
#include "core/json/bind.hpp"
#include "core/log/log.hpp"
#include "mailsvc/gateway/rspamd_controller.hpp"
#include "mailsvc/queue/mail_queue.hpp"

namespace tamrel::mailsvc {

namespace {

// Rspamd serves its counters on the controller worker; the scanning worker answers /stat with an
// error.
constexpr std::size_t rspamdStatBodyLimit = std::size_t{1} << 20;
// Added to the current time on each call, so a hanging Rspamd holds up the statistics for about
// five seconds.
constexpr auto rspamdStatTimeout = std::chrono::seconds(5);

std::optional<rspamdStat> askRspamdStat(std::stop_token stop) {
    auto answer =
        askRspamdController("/stat", rspamdStatBodyLimit,
                            {.deadline = std::chrono::steady_clock::now() + rspamdStatTimeout,
                             .stop = std::move(stop)});
    if (!answer) {
        logWarn("could not reach rspamd stat endpoint", {{"error", answer.error()}});
        return std::nullopt;
    }
    // An error page or a body marked as cut is dropped before parsing, so no counters are taken
    // from it.
    if (answer->status < 200 || answer->status > 299 || answer->cut) {
        logWarn("rspamd stat endpoint gave no usable answer",
                {{"status", answer->status}, {"cut", answer->cut}});
        return std::nullopt;
    }
    return rspamdStatFrom(answer->body);
}

}  // namespace

std::optional<rspamdStat> rspamdStatFrom(std::string_view body) {
    // With exceptions switched off, invalid JSON gives a discarded value instead of throwing.
    const Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto stat = bindJsonValue<rspamdStat>(parsed);
    if (!stat) return std::nullopt;
    return *stat;
}

mailStatsResponse mailStats(std::stop_token stop) {
    std::optional<rspamdStat> rspamd = askRspamdStat(std::move(stop));
    // Runs even when Rspamd gave nothing. "postqueue -j" prints one JSON object per line for each
    // queued message, so the lines give the count.
    const exec::CheckedRun queue = exec::runChecked({"postqueue", "-j"});
    return {.Rspamd = std::move(rspamd), .QueueSize = queueLines(queue.result.out).size()};
}

}  // namespace tamrel::mailsvc
