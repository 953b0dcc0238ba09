// POST /api/v1/agent/configure-auto-updates and /api/v1/agent/php-auto-patch: each writes its
// opt-in snippet when enabled and removes it when not.
#include <string_view>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "roles/update_handler.hpp"
#include "roles/updates/opt_in_snippets.hpp"

namespace tamrel::roles {

namespace {

// The body, and the answer's data as well.
struct AutoUpdateSwitchRequest {
    bool Enabled = false;

    static constexpr auto fields() {
        return std::tuple{field("enabled", &AutoUpdateSwitchRequest::Enabled)};
    }
};

template <class Switch>
void answerSwitch(http::Context& ctx, std::string_view answer, const Switch& switchTo) {
    auto req = ctx.bindJsonOr400<AutoUpdateSwitchRequest>("");
    if (!req) return;
    if (auto switched = switchTo(req->Enabled); !switched) {
        return ctx.envelope(500, nullptr, switched.error().text(), "Configuration fehlgeschlagen");
    }
    ctx.envelope(200, toJson(*req), nullptr, answer);
}

}  // namespace

void UpdateHandler::ConfigureAutoUpdates(http::Context& ctx) const {
    answerSwitch(ctx, "Auto-Update konfiguriert",
                 [](bool enabled) { return switchPanelAutoUpdates(enabled); });
}

void UpdateHandler::SetPHPAutoPatch(http::Context& ctx) const {
    answerSwitch(ctx, "PHP-Auto-Patch konfiguriert", [this](bool enabled) {
        return switchPHPAutoPatch(enabled, cfg->phpRepositoryHost);
    });
}

}  // namespace tamrel::roles
