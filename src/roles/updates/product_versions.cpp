/*
 * Collects the versions of the panel and the agent by running apt-cache policy for two package
 * names each and merging the answers. The index refresh comes first, because the candidates are
 * read from the local index.
 */
#include "roles/updates/product_versions.hpp"

#include <string_view>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "roles/updates/package_versions.hpp"

namespace tamrel::roles {

namespace {

// The legacy name first, so the current name's installed version wins when both are installed.
void readVersions(std::string_view legacy, std::string_view current, std::string& installed,
                  std::string& available) {
    // A translated answer would lack the "Installed:" and "Candidate:" labels the parser looks
    // for.
    const exec::RunOptions cLocale{.env = exec::agentEnvironment({"LC_ALL=C", "LANG=C"}),
                                   .capture = exec::Capture::combined};
    for (std::string_view name : {legacy, current}) {
        auto policy = exec::runChecked({"apt-cache", "policy", std::string(name)}, cLocale);
        if (!policy.ok()) continue;
        AptPolicy parsed = parseAptPolicy(policy.result.out);
        if (!parsed.installed.empty()) installed = parsed.installed;
        // With "1.9.0" from the first name and "1.10.0" from the second, the second replaces it;
        // an equal or lower candidate leaves the first in place.
        if (!parsed.candidate.empty() &&
            (available.empty() || compareVersions(parsed.candidate, available) > 0)) {
            available = parsed.candidate;
        }
    }
}

}  // namespace

ProductVersions readProductVersions() {
    (void)exec::runChecked({"apt-get", "update", "-qq"});
    ProductVersions versions;
    readVersions("veltrax-sitedesk", "tamrel-sitedesk", versions.SitedeskInstalled,
                 versions.SitedeskAvailable);
    readVersions("veltrax-agent", "tamrel-agent", versions.AgentInstalled, versions.AgentAvailable);
    return versions;
}

}  // namespace tamrel::roles
