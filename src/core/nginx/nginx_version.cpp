/*
 * Runs nginx and cuts the version out of its reply.
 */
#include "core/nginx/nginx_version.hpp"

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::nginx {

std::string versionFromOutput(std::string_view stderrText) {
    std::string_view text = text::trimSpace(stderrText);
    size_t at = text.find("nginx/");
    // Skips the 6 characters of "nginx/" and keeps all that follows, so "nginx/1.18.0 (Ubuntu)"
    // gives "1.18.0 (Ubuntu)"; without the marker the whole trimmed text is returned.
    return std::string(at == std::string_view::npos ? text : text.substr(at + 6));
}

std::string version() {
    exec::CheckedRun run = exec::runChecked({"nginx", "-v"});
    if (!run.ok()) {
        logWarn("failed to get nginx version", {{"error", *run.failure}});
        return {};
    }
    return versionFromOutput(run.result.err);
}

}  // namespace tamrel::nginx
