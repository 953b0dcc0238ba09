/*
 * Comments out active stock directives in nginx.conf as one tested change and logs how it ended.
 * The edit callback passes the names it really changed out through a captured vector, and the log
 * lines are built from that vector.
 */
#include "sitetools/webconf/directive_takeover.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log/log.hpp"
#include "core/nginx/nginx_conf_change.hpp"
#include "sitetools/webconf/nginx_globals.hpp"

namespace tamrel::sitetools {

void takeOverNginxDirectives(const nginx::ConfLock& lock, const std::vector<std::string>& names) {
    std::vector<std::string> takenOver;
    auto applied = nginx::applyConfChange(
        lock, {.label = "nginx directive takeover", .edit = [&](const std::string& current) {
                   TakenOver changed = commentOutStockDirectives(current, names);
                   takenOver = std::move(changed.names);
                   // Handing back the text as read makes the change come out as unchanged, which
                   // ends below without a log line.
                   return takenOver.empty() ? current : changed.text;
               }});
    // Joined only now because the callback fills the vector while applyConfChange runs.
    const std::string directives = fmt::format("{}", fmt::join(takenOver, ","));
    if (!applied) {
        if (applied.error().step == ServiceRefusal::Step::check) {
            logWarn("nginx directive takeover: reverted after nginx -t failure",
                    {{"directives", directives}, {"output", applied.error().said}});
        } else {
            logWarn("nginx directive takeover: failed to write tmp",
                    {{"error", applied.error().error}});
        }
        return;
    }
    if (*applied == nginx::ConfOutcome::unchanged) return;
    logInfo("nginx directive takeover: now managed by the panel", {{"directives", directives}});
}

}  // namespace tamrel::sitetools
