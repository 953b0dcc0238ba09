/*
 * Raises an old request-body limit in two stages. bodySizeEdits only reads: it collects the
 * complete new text of each enabled vhost that still has the old value. bumpLegacyNginxBodySize
 * then hands the whole list to nginx::applyFileEdits in one call and sorts the outcome into log
 * lines. Once raised, a vhost no longer matches, so a later start has no edit for it.
 */
#include "startup/vhosts/legacy_body_size.hpp"

#include <string>
#include <vector>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_file_edits.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "startup/vhosts/vhost_files.hpp"

namespace tamrel::startup {

namespace {

// "(?m)" lets "^" match at each line start. Only blank space may precede the directive, so a
// commented-out line is not touched.
const patterns::FixedPattern legacyBodySize(R"((?m)^(\s*client_max_body_size\s+)512m\s*;)");

// The edits that raise the old limit in the enabled vhosts that still have it.
std::vector<nginx::FileEdit> bodySizeEdits() {
    std::vector<nginx::FileEdit> edits;
    for (const std::string& path : vhostFiles(nginx::sitesEnabledDir())) {
        auto text = fs::readFile(path);
        if (!text) continue;
        std::string updated = *text;
        // RE2 reads one digit after the backslash, so this is group 1 followed by "2048m;", not
        // group 12: "  client_max_body_size 512m;" becomes "  client_max_body_size 2048m;".
        if (RE2::GlobalReplace(&updated, legacyBodySize, "\\12048m;") == 0) continue;
        edits.push_back({.path = path, .text = std::move(updated)});
    }
    return edits;
}

}  // namespace

void bumpLegacyNginxBodySize() {
    auto applied =
        nginx::applyFileEdits(bodySizeEdits(), [](const std::string& path, const Error& error) {
            logWarn("bumpLegacyNginxBodySize: write failed", {{"path", path}, {"error", error}});
        });
    if (!applied) {
        const ServiceRefusal& refusal = applied.error();
        if (refusal.step != ServiceRefusal::Step::check) {
            logWarn("bumpLegacyNginxBodySize: write failed", {{"error", refusal.error}});
            return;
        }
        // The run's own failure ("exit status 1"), as nginx's messages go under "output".
        const Error* exitStatus = refusal.error.cause();
        // cause() may be null, in which case the whole error is logged instead.
        logWarn("bumpLegacyNginxBodySize: nginx -t failed, reload skipped",
                {{"error", exitStatus != nullptr ? *exitStatus : refusal.error},
                 {"output", refusal.said}});
        return;
    }
    if (applied->written.empty()) return;
    if (applied->failedReload) {
        logWarn("bumpLegacyNginxBodySize: nginx reload failed",
                {{"error", applied->failedReload->error}, {"output", applied->failedReload->said}});
        return;
    }
    logInfo("bumpLegacyNginxBodySize: raised client_max_body_size on legacy vhosts",
            {{"vhosts", applied->written.size()}, {"new", "2048m"}});
}

}  // namespace tamrel::startup
