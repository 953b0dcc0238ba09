// GET /api/v1/agent/package-versions: the installed and best available versions of the panel
// and agent packages, asked for under their current and their legacy names.
#include <string>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/http/context.hpp"
#include "roles/update_handler.hpp"
#include "roles/updates/package_versions.hpp"

namespace tamrel::roles {

namespace {

struct ProductVersions {
    std::string installed;
    std::string available;
};

// The legacy name first, so the current name's installed version wins when both are installed.
ProductVersions productVersions(std::string_view legacy, std::string_view current) {
    const exec::RunOptions cLocale{.env = exec::agentEnvironment({"LC_ALL=C", "LANG=C"}),
                                   .capture = exec::Capture::combined};
    ProductVersions out;
    for (std::string_view name : {legacy, current}) {
        auto policy = exec::runChecked({"apt-cache", "policy", std::string(name)}, cLocale);
        if (!policy.ok()) continue;
        AptPolicy parsed = parseAptPolicy(policy.result.out);
        if (!parsed.installed.empty()) out.installed = parsed.installed;
        if (!parsed.candidate.empty() &&
            (out.available.empty() || compareVersions(parsed.candidate, out.available) > 0)) {
            out.available = parsed.candidate;
        }
    }
    return out;
}

}  // namespace

void UpdateHandler::PackageVersions(http::Context& ctx) const {
    (void)exec::runChecked({"apt-get", "update", "-qq"});
    ProductVersions sitedesk = productVersions("veltrax-sitedesk", "tamrel-sitedesk");
    ProductVersions agent = productVersions("veltrax-agent", "tamrel-agent");
    ctx.envelope(200,
                 Json{{"sitedesk_installed", sitedesk.installed},
                      {"sitedesk_available", sitedesk.available},
                      {"agent_installed", agent.installed},
                      {"agent_available", agent.available}},
                 nullptr, "OK");
}

}  // namespace tamrel::roles
