#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "core/customer/managed_customer.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/host_paths.hpp"
#include "core/host/user_account.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/site_handler.hpp"
#include "sitetools/orphans/orphan_handler.hpp"
#include "sitetools/orphans/orphan_scan.hpp"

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
    auto req = ctx.bindJson<ListOrphansRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    const Config& cfg = *state->cfg;
    const std::set<std::string> known(req->knownUsernames.begin(), req->knownUsernames.end());
    const std::set<std::string> candidates = orphanCandidates(cfg);
    const std::string passwdText = fs::readFile(host::passwdPath).value_or("");

    Json orphans = Json::array();
    for (const std::string& name : candidates) {
        if (known.contains(name)) continue;
        orphans.push_back(toJson(buildOrphanEntry(cfg, name, passwdText)));
    }
    logInfo(
        "orphan scan",
        {{"known", known.size()}, {"candidates", candidates.size()}, {"orphans", orphans.size()}});
    ctx.envelope(200, std::move(orphans), nullptr, "OK");
}

void SiteHandler::CleanupOrphan(http::Context& ctx) const {
    auto req = ctx.bindJson<CleanupOrphanRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!patterns::matches(patterns::customerUsernamePattern(), req->username)) {
        return ctx.envelope(400, nullptr, "invalid_username", "Invalid username");
    }
    // Exactly the deletion of DELETE /api/v1/sites/<name>, with its answer. It removes only what
    // belongs to an account the agent manages (or to one already gone): for www-data or postgres
    // it would otherwise kill the service and remove the account's real home.
    ctx.addParam("username", req->username);
    sites::SiteHandler{state}.Delete(ctx);
}

void SiteHandler::CheckSitePresence(http::Context& ctx) const {
    auto req = ctx.bindJson<SitePresenceRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    Json present = Json::array();
    Json missing = Json::array();
    for (const std::string& name : req->usernames) {
        if (name.empty()) continue;
        struct stat st {};
        const std::string home = customer::managedCustomerHome(state->cfg->webRoot, name);
        bool here = ::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    host::lookupUserAccount(name).has_value();
        (here ? present : missing).push_back(name);
    }
    ctx.envelope(200, Json{{"present", std::move(present)}, {"missing", std::move(missing)}},
                 nullptr, "OK");
}

}  // namespace tamrel::sitetools
