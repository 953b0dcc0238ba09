/*
 * Answers the AppArmor HTTP routes by turning the results of the status, mode and denial functions
 * into JSON. The handlers hold no state; locking and file access happen in the functions they
 * call.
 */
#include "security/apparmor/apparmor_routes.hpp"

#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "security/apparmor/apparmor_denials.hpp"
#include "security/apparmor/apparmor_mode.hpp"
#include "security/apparmor/apparmor_status.hpp"

namespace tamrel::security::apparmor {

namespace {

struct appArmorModeRequest {
    std::string Mode;

    static constexpr auto fields() { return std::tuple{field("mode", &appArmorModeRequest::Mode)}; }
};

}  // namespace

void AppArmorStatusAnswer(http::Context& ctx) {
    ctx.json(200, toJson(ReadAppArmorStatus()));
}

void AppArmorModeAnswer(http::Context& ctx) {
    auto request = ctx.bindJson<appArmorModeRequest>();
    // SetAppArmorMode refuses other words too, but testing here answers a bad request with 400,
    // while every failure of the switch becomes 500.
    if (!request || (request->Mode != "complain" && request->Mode != "enforce")) {
        ctx.json(400, Json{{"error", "mode must be 'complain' or 'enforce'"}});
        return;
    }
    if (auto switched = SetAppArmorMode(request->Mode); !switched) {
        ctx.json(500, Json{{"error", switched.error().text()}});
        return;
    }
    ctx.json(200, Json{{"mode", request->Mode}});
}

void AppArmorDenialsAnswer(http::Context& ctx) {
    // Starting from an explicit array makes an empty list come out as [] and not null.
    Json list = Json::array();
    for (const AppArmorDenial& denial : RecentAppArmorDenials()) list.push_back(toJson(denial));
    ctx.json(200, Json{{"data", std::move(list)}});
}

}  // namespace tamrel::security::apparmor
