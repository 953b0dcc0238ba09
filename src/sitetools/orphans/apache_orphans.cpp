/*
 * Answers the two requests about Apache vhost files of unknown domains, one listing them and one
 * removing a single file. Each handler binds its JSON body and returns at once if that fails,
 * since the binding has then already answered 400. The file work is left to the functions of the
 * orphan scan, and the handlers only wrap its outcome in an envelope.
 */
#include <string>
#include <tuple>
#include <vector>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "sitetools/orphans/apache_orphan_files.hpp"
#include "sitetools/orphans/orphan_handler.hpp"

namespace tamrel::sitetools {

namespace {

struct ListApacheOrphansRequest {
    std::vector<std::string> knownDomains;
    static constexpr auto fields() {
        return std::tuple{requiredField("known_domains", &ListApacheOrphansRequest::knownDomains)};
    }
};

struct CleanupApacheOrphanRequest {
    std::string domain;
    static constexpr auto fields() {
        return std::tuple{requiredField("domain", &CleanupApacheOrphanRequest::domain).domain()};
    }
};

}  // namespace

void SiteHandler::ListApacheOrphans(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<ListApacheOrphansRequest>();
    if (!req) return;
    // Starting from an explicit array makes a scan without finds answer an empty list and not
    // null.
    Json orphans = Json::array();
    for (const ApacheOrphan& orphan : findApacheOrphans(req->knownDomains)) {
        orphans.push_back(toJson(orphan));
    }
    ctx.envelope(200, std::move(orphans), nullptr, "OK");
}

void SiteHandler::CleanupApacheOrphan(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<CleanupApacheOrphanRequest>();
    if (!req) return;
    // The domain becomes part of a file path and an argument of a2dissite, so it is matched before
    // the removal starts.
    if (!patterns::matches(patterns::domainNamePattern(), req->domain)) {
        return ctx.envelope(400, nullptr, "invalid_domain", "Invalid domain");
    }
    auto removed = removeApacheOrphan(*state->cfg, req->domain);
    if (!removed) return answerRefusal(ctx, removed.error());
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::sitetools
