/*
 * Sends one edit of the panel vhost through nginx::applyFileEdits and turns the outcome into a log
 * line and a bool, so that the repairs log their success only on true.
 */
#include "startup/panel/panel_vhost_repair.hpp"

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/nginx/nginx_file_edits.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::startup {

bool repairPanelVhost(const std::string& updated, std::string_view repair,
                      std::string_view refused) {
    const std::string writeFailedText = fmt::format("{}: write failed", repair);
    auto writeFailed = [&](const std::string&, const Error& error) {
        logWarn(writeFailedText, {{"error", error}});
    };
    auto change = nginx::applyFileEdits({{nginx::panelVhost(), updated}}, writeFailed);
    if (!change) {
        // A refusal at the check step carries nginx's own output; a failure at another step is
        // logged as a failed write.
        if (change.error().step == ServiceRefusal::Step::check) {
            logWarn(refused, {{"output", change.error().said}});
        } else {
            writeFailed(nginx::panelVhost(), change.error().error);
        }
        return false;
    }
    // When no file was written the answer is false too, and the caller then logs no success.
    return !change->written.empty();
}

}  // namespace tamrel::startup
