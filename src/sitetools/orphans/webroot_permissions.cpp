/*
 * Answers a request to check the homes of the named customers: the JSON body is bound,
 * checkWebroots examines the homes and, with "apply", changes them, and the findings go back as
 * one list.
 */
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "sitetools/orphans/orphan_handler.hpp"
#include "sitetools/orphans/webroot_check.hpp"

namespace tamrel::sitetools {

namespace {

struct WebrootPermsRequest {
    std::vector<std::string> usernames;
    bool apply = false;
    static constexpr auto fields() {
        return std::tuple{field("usernames", &WebrootPermsRequest::usernames),
                          field("apply", &WebrootPermsRequest::apply)};
    }
};

}  // namespace

void SiteHandler::WebrootPermissions(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WebrootPermsRequest>();
    if (!req) return;
    Json wrong = Json::array();
    for (const WebrootFinding& finding : checkWebroots(*state->cfg, req->usernames, req->apply)) {
        // Both alternatives of the variant have fields(), so one generic lambda serializes either;
        // a failed repair adds "error".
        wrong.push_back(std::visit([](const auto& record) { return toJson(record); }, finding));
    }
    ctx.envelope(200, Json{{"wrong", std::move(wrong)}}, nullptr, "OK");
}

}  // namespace tamrel::sitetools
