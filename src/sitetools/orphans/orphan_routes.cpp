#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/site_handler.hpp"
#include "sitetools/orphans/live_customer.hpp"
#include "sitetools/orphans/orphan_handler.hpp"
#include "sitetools/orphans/orphan_list.hpp"
#include "sitetools/orphans/site_presence.hpp"

namespace tamrel::sitetools {

namespace {

struct ListOrphansRequest {
    std::vector<std::string> knownUsernames;
    static constexpr auto fields() {
        return std::tuple{requiredField("known_usernames", &ListOrphansRequest::knownUsernames)};
    }
};

struct CleanupOrphanRequest {
    std::string username;
    static constexpr auto fields() {
        return std::tuple{requiredField("username", &CleanupOrphanRequest::username)};
    }
};

struct SitePresenceRequest {
    std::vector<std::string> usernames;
    static constexpr auto fields() {
        return std::tuple{requiredField("usernames", &SitePresenceRequest::usernames)};
    }
};

}  // namespace

void SiteHandler::ListOrphans(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<ListOrphansRequest>();
    if (!req) return;
    Json orphans = Json::array();
    for (const OrphanEntry& orphan : findOrphans(*state->cfg, req->knownUsernames)) {
        orphans.push_back(toJson(orphan));
    }
    ctx.envelope(200, std::move(orphans), nullptr, "OK");
}

void SiteHandler::CleanupOrphan(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<CleanupOrphanRequest>();
    if (!req) return;
    if (!patterns::matches(patterns::customerUsernamePattern(), req->username)) {
        return ctx.envelope(400, nullptr, "invalid_username", "Invalid username");
    }
    // The panel's clean-up names what the orphan listing found; a name that still has a site is
    // a live customer, whose deletion is the site route's alone.
    if (auto live = liveCustomerEvidence(*state->cfg, req->username)) {
        return ctx.envelope(
            409, nullptr, fmt::format("{} is not an orphan: it still has {}", req->username, *live),
            "Not an orphan");
    }
    // Exactly the deletion of DELETE /api/v1/sites/<name>, with its answer. It removes only what
    // belongs to an account the agent manages (or to one already gone): for www-data or postgres
    // it would otherwise kill the service and remove the account's real home.
    ctx.addParam("username", req->username);
    sites::SiteHandler{state}.Delete(ctx);
}

void SiteHandler::CheckSitePresence(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<SitePresenceRequest>();
    if (!req) return;
    ctx.envelope(200, toJson(checkSitePresence(state->cfg->webRoot, req->usernames)), nullptr,
                 "OK");
}

}  // namespace tamrel::sitetools
