/*
 * Answers the reading and the changing of the web configuration over HTTP. Get turns the values
 * found in the nginx files into JSON. Update binds the body, lets refusedKey screen the text
 * values and hands the request to saveWebConfig, whose outcome decides the answer.
 */
#include "sitetools/webconf/webconfig_handler.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/text/config_value.hpp"
#include "sitetools/webconf/web_config_save.hpp"
#include "sitetools/webconf/web_config_values.hpp"

namespace tamrel::sitetools {

namespace {

// The key of the first value written into a directive that holds a directive breaker, or "".
std::string_view refusedKey(const UpdateWebConfigRequest& req) {
    // Points into `req` instead of copying its values. The keys are string literals, so the view
    // returned below stays valid after this array is gone.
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

}  // namespace

void WebConfigHandler::Get(http::Context& ctx) const {
    ctx.envelope(200, toJson(readWebConfig()), nullptr, "OK");
}

void WebConfigHandler::Update(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<UpdateWebConfigRequest>();
    if (!req) return;
    if (std::string_view key = refusedKey(*req); !key.empty()) {
        return ctx.envelope(400, nullptr,
                            fmt::format("{} holds a character that is not allowed", key),
                            "Invalid request body");
    }
    // `cfg` starts as null and is dereferenced here, so it must be set before Update runs; Get
    // does without it.
    if (auto saved = saveWebConfig(*cfg, *req); !saved) return answerRefusal(ctx, saved.error());
    ctx.envelope(200, nullptr, nullptr, "Nginx configuration updated");
}

}  // namespace tamrel::sitetools
