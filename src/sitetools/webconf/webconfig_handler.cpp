#include "sitetools/webconf/webconfig_handler.hpp"

#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_conf_lock.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/text/config_value.hpp"
#include "core/txn/prior_file.hpp"
#include "sitetools/webconf/directive_takeover.hpp"
#include "sitetools/webconf/nginx_globals.hpp"

namespace tamrel::sitetools {

namespace {

struct UpdateWebConfigRequest {
    std::string WorkerConnections;
    std::string ClientMaxBodySize;
    std::string Gzip;
    std::string ServerTokens;
    static constexpr auto fields() {
        using R = UpdateWebConfigRequest;
        return std::tuple{field("worker_connections", &R::WorkerConnections),
                          field("client_max_body_size", &R::ClientMaxBodySize),
                          field("gzip", &R::Gzip), field("server_tokens", &R::ServerTokens)};
    }
};

// The key of the first value written into a directive that holds a directive breaker, or "".
std::string_view refusedKey(const UpdateWebConfigRequest& req) {
    const std::pair<std::string_view, const std::string*> written[] = {
        {"client_max_body_size", &req.ClientMaxBodySize},
        {"gzip", &req.Gzip},
        {"server_tokens", &req.ServerTokens},
    };
    for (const auto& [key, value] : written) {
        if (!text::checkConfigValue(key, *value, text::ConfigSyntax::nginx,
                                    text::ValueForm::text)) {
            return key;
        }
    }
    return {};
}

// What the save did, for the answer.
enum class SaveOutcome { saved, writeFailed, testFailed };

struct SaveResult {
    SaveOutcome outcome;
    std::string error;
};

// Puts a file back as it was before the save, logging what cannot be put back.
void putBack(const PriorFile& prior, std::string_view what) {
    if (auto restored = restorePriorFile(prior); !restored) {
        logError(fmt::format("failed to put back {}", what), {{"error", restored.error()}});
    }
}

// Steps under the nginx.conf lock: take-over, write, test. A save that fails leaves both files as
// they were: the stock directives it took over in nginx.conf come back with the globals file's
// previous text, so a refused value never leaves a directive set by neither file.
SaveResult saveGlobals(const UpdateWebConfigRequest& req, const std::string& text) {
    auto lock = lockNginxConf();
    if (!lock) return {SaveOutcome::writeFailed, lock.error().text()};
    std::vector<std::string> names;
    if (!req.ClientMaxBodySize.empty()) names.emplace_back("client_max_body_size");
    if (!req.Gzip.empty()) names.emplace_back("gzip");
    if (!req.ServerTokens.empty()) names.emplace_back("server_tokens");
    // An nginx.conf that cannot be read is not taken over (the take-over would skip it too).
    auto priorMain = capturePriorFile(nginx::mainConf());
    if (priorMain && !names.empty()) takeOverNginxDirectives(*lock, names);
    auto mainChanged = [&] {
        return priorMain && fs::readFile(nginx::mainConf()).value_or(std::string()) !=
                                priorMain->content.value_or(std::string());
    };

    auto prior = capturePriorFile(nginx::globalsConf());
    if (!prior) {
        if (mainChanged()) putBack(*priorMain, "nginx.conf");
        return {SaveOutcome::writeFailed, prior.error().text()};
    }
    auto written = fs::writeFile(nginx::globalsConf(), text, {.mode = 0644, .keepExisting = true});
    if (!written) {
        if (mainChanged()) putBack(*priorMain, "nginx.conf");
        return {SaveOutcome::writeFailed, written.error().text()};
    }

    exec::CheckedRun tested = runNginxTest();
    if (tested.ok()) return {SaveOutcome::saved, {}};
    logError("nginx config test failed", {{"error", tested.error()}, {"stderr", tested.said()}});
    putBack(*prior, "nginx globals config");
    if (mainChanged()) putBack(*priorMain, "nginx.conf");
    return {SaveOutcome::testFailed, std::string(tested.said())};
}

}  // namespace

void WebConfigHandler::Get(http::Context& ctx) const {
    const std::string main = fs::readFile(nginx::mainConf()).value_or(std::string());
    const std::string globals = fs::readFile(nginx::globalsConf()).value_or(std::string());
    const std::string joined = main + "\n" + globals;
    Json data = Json::object();
    data["worker_processes"] = extractNginxDirective(main, "worker_processes");
    for (const char* name :
         {"worker_connections", "client_max_body_size", "gzip", "server_tokens", "ssl_protocols"}) {
        data[name] = extractNginxDirective(joined, name);
    }
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

void WebConfigHandler::Update(http::Context& ctx) const {
    auto req = ctx.bindJson<UpdateWebConfigRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (std::string_view key = refusedKey(*req); !key.empty()) {
        return ctx.envelope(400, nullptr,
                            fmt::format("{} holds a character that is not allowed", key),
                            "Invalid request body");
    }
    const std::string text = buildGlobalsText({.workerConnections = req->WorkerConnections,
                                               .clientMaxBodySize = req->ClientMaxBodySize,
                                               .gzip = req->Gzip,
                                               .serverTokens = req->ServerTokens});

    SaveResult saved = saveGlobals(*req, text);
    switch (saved.outcome) {
        case SaveOutcome::writeFailed:
            logError("failed to write nginx globals config",
                     {{"error", saved.error}, {"path", nginx::globalsConf()}});
            return ctx.envelope(500, nullptr, "write config: " + saved.error,
                                "Failed to write Nginx configuration");
        case SaveOutcome::testFailed:
            return ctx.envelope(400, nullptr, "nginx -t: " + saved.error,
                                "Nginx configuration test failed — changes reverted");
        case SaveOutcome::saved:
            break;
    }
    if (auto reloaded = reloadActiveWebserver(*cfg); !reloaded) {
        logError("failed to reload webserver", {{"error", reloaded.error()}});
        return ctx.envelope(500, nullptr, reloaded.error().text(), "Failed to reload webserver");
    }
    logInfo("nginx globals config updated and reloaded");
    ctx.envelope(200, nullptr, nullptr, "Nginx configuration updated");
}

}  // namespace tamrel::sitetools
