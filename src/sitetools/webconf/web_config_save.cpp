#include "sitetools/webconf/web_config_save.hpp"

#include <vector>

#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/txn/prior_file.hpp"
#include "core/txn/service_change.hpp"
#include "sitetools/webconf/nginx_globals.hpp"

namespace tamrel::sitetools {

namespace {

// What the save did, for the answer.
enum class SaveOutcome { saved, writeFailed, testFailed, reloadFailed };

struct SaveResult {
    SaveOutcome outcome;
    std::string error;
};

// Steps under the nginx.conf lock: take-over, write, test and reload, as one change of both files.
// A save that fails before the reload leaves both files as they were: the stock directives it took
// over in nginx.conf come back with the globals file's previous text, so a refused value never
// leaves a directive set by neither file.
SaveResult saveGlobals(const UpdateWebConfigRequest& req, const std::string& text,
                       const WebConfigFiles& files) {
    auto lock = nginx::lockConf(files.lockFile);
    if (!lock) return {SaveOutcome::writeFailed, lock.error().text()};
    std::vector<std::string> names;
    if (!req.ClientMaxBodySize.empty()) names.emplace_back("client_max_body_size");
    if (!req.Gzip.empty()) names.emplace_back("gzip");
    if (!req.ServerTokens.empty()) names.emplace_back("server_tokens");
    // nginx.conf is part of the change only when directives are taken over from it, and one that
    // cannot be read is not taken over (the take-over would skip it too).
    const bool takesOver = !names.empty() && capturePriorFile(files.mainConf).has_value();
    // A failed reload keeps the files nginx's test accepted.
    nginx::Change plan{.service = "nginx globals",
                       .reload = {.by = nginx::Reload::unit, .keepOnFailure = true},
                       .files = {files.globalsConf}};
    if (takesOver) plan.files.push_back(files.mainConf);
    auto saved = nginx::applyChange(plan, writing([&] {
                                        if (takesOver) {
                                            files.takeOver(*lock, names);
                                        }
                                        return fs::writeFile(files.globalsConf, text,
                                                             {.mode = 0644, .keepExisting = true});
                                    }));
    if (saved && saved->failedReload) {
        return {SaveOutcome::reloadFailed, saved->failedReload->error.text()};
    }
    if (saved) return {SaveOutcome::saved, {}};
    if (saved.error().step == ServiceRefusal::Step::check) {
        logError("nginx config test failed",
                 {{"error", saved.error().error}, {"stderr", saved.error().said}});
        return {SaveOutcome::testFailed, saved.error().said};
    }
    return {SaveOutcome::writeFailed, saved.error().error.text()};
}

}  // namespace

Outcome<> saveWebConfig(const Config& cfg, const UpdateWebConfigRequest& req,
                        const WebConfigFiles& files) {
    const std::string text = buildGlobalsText({.workerConnections = req.WorkerConnections,
                                               .clientMaxBodySize = req.ClientMaxBodySize,
                                               .gzip = req.Gzip,
                                               .serverTokens = req.ServerTokens});
    SaveResult saved = saveGlobals(req, text, files);
    switch (saved.outcome) {
        case SaveOutcome::writeFailed:
            logError("failed to write nginx globals config",
                     {{"error", saved.error}, {"path", files.globalsConf}});
            return refuse(500, "write config: " + saved.error,
                          "Failed to write Nginx configuration");
        case SaveOutcome::testFailed:
            return refuse(400, "nginx -t: " + saved.error,
                          "Nginx configuration test failed — changes reverted");
        case SaveOutcome::reloadFailed:
            logError("failed to reload webserver", {{"error", saved.error}});
            return refuse(500, saved.error, "Failed to reload webserver");
        case SaveOutcome::saved:
            break;
    }
    logInfo("nginx globals config updated and reloaded");
    return {};
}

}  // namespace tamrel::sitetools
