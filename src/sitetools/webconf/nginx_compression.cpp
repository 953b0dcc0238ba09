/*
 * Brings compression into force at start-up in two steps under one nginx.conf lock: the stock gzip
 * line is taken over, then a globals file is seeded if none exists. Each way out ends in a log
 * line or, with nothing to do, in silence.
 */
#include "sitetools/webconf/nginx_compression.hpp"

#include "core/fs/file_exists.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_file_edits.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "sitetools/webconf/directive_takeover.hpp"
#include "sitetools/webconf/nginx_globals.hpp"

namespace tamrel::sitetools {

void EnsureNginxCompression() {
    auto lock = nginx::lockConf();
    if (!lock) {
        logWarn("nginx compression: cannot lock nginx.conf", {{"error", lock.error()}});
        return;
    }
    // Must come before the seed: nginx refuses a second "gzip" at the same level, so an active
    // stock line would make the seed fail its test. It also runs when the globals file already
    // exists.
    takeOverNginxDirectives(*lock, {"gzip"});
    // An existing globals file is never overwritten here, as it may hold settings saved in the
    // panel.
    if (!fs::fileExists(nginx::mainConf()) || fs::fileExists(nginx::globalsConf())) return;
    auto seeded =
        nginx::applyFileEdits({{.path = nginx::globalsConf(), .text = seedGlobalsText()}},
                              [](const std::string& path, const Error& error) {
                                  logWarn("nginx compression: could not write globals config",
                                          {{"path", path}, {"error", error}});
                              });
    if (!seeded) {
        const ServiceRefusal& refusal = seeded.error();
        // Only a failed test carries nginx output worth logging; other steps are logged as a
        // failed write.
        if (refusal.step != ServiceRefusal::Step::check) {
            logWarn("nginx compression: could not write globals config",
                    {{"path", nginx::globalsConf()}, {"error", refusal.error}});
            return;
        }
        logError("nginx compression: seed rejected by nginx -t, removing",
                 {{"error", refusal.error}, {"output", refusal.said}});
        return;
    }
    if (seeded->written.empty()) return;
    // A failed reload arrives inside the success value, not as a refusal, so it needs its own look
    // before success is logged.
    if (seeded->failedReload) {
        logWarn("nginx compression: reload failed",
                {{"error", seeded->failedReload->error}, {"output", seeded->failedReload->said}});
        return;
    }
    logInfo("nginx compression enabled", {{"path", nginx::globalsConf()}});
}

}  // namespace tamrel::sitetools
