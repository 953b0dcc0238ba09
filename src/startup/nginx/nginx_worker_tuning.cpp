/*
 * Raises nginx's connection and open-file limits by editing the text of nginx.conf.
 * withWorkerTuning is a pure text function, and applying it to its own result gives the same text,
 * so an already tuned file is reported as unchanged. ensureNginxWorkerTuning runs it under the
 * nginx.conf lock and tells its caller whether a reload is still due.
 */
#include "startup/nginx/nginx_worker_tuning.hpp"

#include <re2/re2.h>

#include "core/log/log.hpp"
#include "core/nginx/nginx_conf_change.hpp"
#include "core/nginx/nginx_conf_lock.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "startup/nginx/nginx_conf_edit.hpp"

namespace tamrel::startup {

namespace {

const patterns::FixedPattern workerConnections(R"((?m)^(\s*)worker_connections\s+\d+\s*;)");
const patterns::FixedPattern multiAccept(R"((?m)^\s*multi_accept\s)");
const patterns::FixedPattern rlimitNofile(R"((?m)^(\s*)worker_rlimit_nofile\s+\d+\s*;)");
const patterns::FixedPattern workerProcesses(R"((?m)^(\s*worker_processes\s+[^;]+;))");

}  // namespace

std::string withWorkerTuning(const std::string& nginxConf) {
    std::string text = nginxConf;
    // The return value is the number of replacements. "    worker_connections 768;" keeps its
    // indentation and becomes 4096; a count of zero means no such line, so one is added to the
    // events block.
    if (RE2::GlobalReplace(&text, workerConnections, "\\1worker_connections 4096;") == 0) {
        text = injectIntoEvents(text, "    worker_connections 4096;");
    }
    // Any uncommented multi_accept line, whatever its value, prevents the insertion, so the
    // directive is not duplicated.
    if (!RE2::PartialMatch(text, multiAccept)) {
        text = injectIntoEvents(text, "    multi_accept on;");
    }
    if (RE2::GlobalReplace(&text, rlimitNofile, "\\1worker_rlimit_nofile 65535;") == 0) {
        // worker_processes belongs to the top level, so the line after it is a valid place for the
        // limit.
        RE2::GlobalReplace(&text, workerProcesses, "\\1\nworker_rlimit_nofile 65535;");
    }
    return text;
}

bool ensureNginxWorkerTuning() {
    auto lock = nginx::lockConf();
    if (!lock) {
        logWarn("nginx worker tuning: cannot lock nginx.conf", {{"error", lock.error()}});
        return false;
    }
    auto applied =
        nginx::applyConfChange(*lock, {.label = "nginx worker tuning", .edit = withWorkerTuning});
    if (!applied) {
        if (applied.error().step != ServiceRefusal::Step::check) {
            logWarn("nginx worker tuning: write failed", {{"error", applied.error().error}});
        } else {
            logError("nginx worker tuning: nginx -t failed after edit, rolling back",
                     {{"output", applied.error().said}});
        }
        return false;
    }
    // False also covers an unchanged file, so the caller does not reload for nothing.
    if (*applied != nginx::ConfOutcome::applied) return false;
    logInfo("nginx worker tuning: applied worker_connections/multi_accept/worker_rlimit_nofile");
    return true;
}

}  // namespace tamrel::startup
