// POST /api/v1/agent/configure-auto-updates and /api/v1/agent/php-auto-patch: each writes its
// opt-in snippet when enabled and removes it when not.
#include <unistd.h>

#include <functional>
#include <tuple>

#include "core/fs/write_file.hpp"
#include "core/host/apt_codename.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "roles/update_handler.hpp"
#include "roles/updates/auto_update_snippets.hpp"
#include "roles/updates/update_paths.hpp"

namespace tamrel::roles {

namespace {

struct AutoUpdateSwitchRequest {
    bool Enabled = false;

    static constexpr auto fields() {
        return std::tuple{field("enabled", &AutoUpdateSwitchRequest::Enabled)};
    }
};

struct OptInSnippet {
    const char* path;
    std::string_view enabledLog;
    std::string_view disabledLog;
    std::string_view answer;
};

void switchOptInSnippet(http::Context& ctx, const OptInSnippet& snippet,
                        const std::function<std::string()>& text) {
    auto req = ctx.bindJson<AutoUpdateSwitchRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    if (req->Enabled) {
        if (auto written = fs::writeFile(snippet.path, text(), {.mode = 0644}); !written) {
            return ctx.envelope(500, nullptr, written.error().text(),
                                "Configuration fehlgeschlagen");
        }
        logInfo(snippet.enabledLog);
    } else {
        ::unlink(snippet.path);  // already gone is as good as removed
        logInfo(snippet.disabledLog);
    }
    ctx.envelope(200, Json{{"enabled", req->Enabled}}, nullptr, snippet.answer);
}

}  // namespace

void UpdateHandler::ConfigureAutoUpdates(http::Context& ctx) const {
    switchOptInSnippet(ctx,
                       {autoUpdatesSnippetPath, "auto-updates enabled for tamrel packages",
                        "auto-updates disabled for tamrel packages", "Auto-Update konfiguriert"},
                       [] { return autoUpdatesSnippet(host::aptCodename()); });
}

void UpdateHandler::SetPHPAutoPatch(http::Context& ctx) const {
    switchOptInSnippet(ctx,
                       {phpAutoPatchSnippetPath,
                        "php auto-patch enabled (Orvek origin added to unattended-upgrades)",
                        "php auto-patch disabled", "PHP-Auto-Patch konfiguriert"},
                       [this] { return phpAutoPatchSnippet(cfg->phpRepositoryHost); });
}

}  // namespace tamrel::roles
