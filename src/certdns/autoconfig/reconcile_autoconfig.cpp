/*
 * Brings the autoconfiguration vhosts already on disk up to the text this start would write. The
 * domains come from the file names themselves; each goes through writeAutoconfigHTTPSVhost, which
 * does the comparison, the claim check and the transaction. One domain's failure is logged and the
 * loop goes on to the next.
 */
#include "certdns/autoconfig/reconcile_autoconfig.hpp"

#include <filesystem>
#include <string>

#include "certdns/autoconfig/autoconfig_vhost.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::certdns {

namespace {

// The domain a vhost file is named after; "" when the name does not have the vhost's form.
std::string domainOfVhostFile(const std::string& path) {
    const std::string file = std::filesystem::path(path).filename().string();
    std::string_view name = file;
    // The prefix holds no dot, so it cannot overlap the suffix and both cuts stay within the name:
    // "10-tamrel-autoconfig-example.org.conf" gives "example.org".
    if (!name.starts_with(autoconfigVhostPrefix) || !name.ends_with(autoconfigVhostSuffix)) {
        return "";
    }
    name.remove_prefix(autoconfigVhostPrefix.size());
    name.remove_suffix(autoconfigVhostSuffix.size());
    return std::string(name);
}

std::string contentOrEmpty(const std::string& path) {
    return fs::readFile(path).value_or("");
}

}  // namespace

void ReconcileAutoconfigVhosts(const Config& cfg) {
    const std::string pattern = std::string(nginx::sitesEnabledDir()) + "/" +
                                std::string(autoconfigVhostPrefix) + "*" +
                                std::string(autoconfigVhostSuffix);
    int changed = 0;
    for (const std::string& path : fs::globPaths(pattern)) {
        const std::string domain = domainOfVhostFile(path);
        // The glob's star matches more than domain names, and the name goes into paths and nginx
        // text, so it is checked first.
        if (domain.empty() || !patterns::matches(patterns::domainNamePattern(), domain)) continue;
        const std::string before = contentOrEmpty(path);
        if (auto written = writeAutoconfigHTTPSVhost(cfg, domain); !written) {
            logWarn("reconcile autoconfig vhost failed",
                    {{"domain", domain}, {"error", written.error()}});
            continue;
        }
        // Success does not tell a rewritten vhost from one already current, so the content before
        // and after decides the count.
        if (contentOrEmpty(path) != before) ++changed;
    }
    if (changed > 0) {
        logInfo("autoconfig vhosts reconciled with current template", {{"count", changed}});
    }
}

}  // namespace tamrel::certdns
