/*
 * Turns a site's settings into the record the nginx templates read. Certificate paths are looked
 * up per host name, performance defaults are filled in, and the redirect and QUIC decisions are
 * made once for the site and copied into each subdomain block. The short overload only supplies
 * the real certificate lookup and nginx probe; the longer one does the work.
 */
#include "sites/vhosts/vhost_data.hpp"

#include <fmt/format.h>

#include "core/nginx/nginx_probes.hpp"

namespace tamrel::sites {

namespace {

// An unknown or empty type falls back to php, so the site's own type is one of five values.
std::string normalisedAppType(const std::string& type) {
    for (std::string_view known : {"nodejs", "python", "static", "container"}) {
        if (type == known) return type;
    }
    return "php";
}

// A container needs a port, anything else a document root. checkSiteVhostSettings repeats this
// test to choose which entries it checks, so the two must change together, or an unchecked entry
// could be rendered.
bool subdomainTaken(const SubdomainRequestEntry& entry) {
    if (entry.AppType == "container") return !entry.FullName.empty() && entry.AppPort != 0;
    return !entry.FullName.empty() && !entry.DocumentRoot.empty();
}

}  // namespace

NginxVhostData buildSiteVhostData(const SiteVhostSettings& settings) {
    return buildSiteVhostData(settings, resolveSSLPaths, nginx::hasQuicSupport());
}

NginxVhostData buildSiteVhostData(const SiteVhostSettings& s,
                                  const std::function<SSLPaths(std::string_view)>& sslPaths,
                                  bool nginxHasQuic) {
    SSLPaths ssl = sslPaths(s.Domain);
    bool redirect = ssl.found || s.RedirectHTTPToHTTPS;
    const VhostPerformance perf = servedPerformance(s.Performance);
    const VhostAccess& access = s.Access;
    // An unset HTTP3Enabled counts as true; an explicit true still gives no QUIC when nginx lacks
    // it.
    bool hasQuic = nginxHasQuic && perf.HTTP3Enabled.value_or(true);

    // The rate text is in kilobytes per second, and one megabit is 1024 / 8 = 128 of them: a limit
    // of 8 gives 1024k.
    NginxVhostData d{
        .Username = s.Username,
        .Domain = s.Domain,
        .Aliases = s.Aliases,
        .PreviewDomain = s.PreviewDomain,
        .DocumentRoot = s.DocumentRoot,
        .PHPVersion = s.PHPVersion,
        .RedirectHTTPToHTTPS = redirect,
        .SSLCertificate = ssl.certificate,
        .SSLCertificateKey = ssl.key,
        .GzipEnabled = perf.GzipEnabled,
        .GzipLevel = perf.GzipLevel,
        .BrowserCacheTTL = perf.BrowserCacheTTL,
        .XMLRPCBlocked = perf.XMLRPCBlocked,
        .ClientMaxBodySize = perf.ClientMaxBodySize,
        .FastCGICache = perf.FastCGICache,
        .BandwidthLimitMbps = access.BandwidthLimitMbps,
        .BandwidthLimitRate = access.BandwidthLimitMbps > 0
                                  ? fmt::format("{}k", access.BandwidthLimitMbps * 128)
                                  : "",
        .AllowIPs = access.AllowIPs,
        .DenyIPs = access.DenyIPs,
        .WafEnabled = access.WafEnabled,
        .AppType = normalisedAppType(s.AppType),
        .AppPort = s.AppPort,
        .HasQuic = hasQuic,
    };
    for (const SubdomainRequestEntry& entry : s.Subdomains) {
        if (!subdomainTaken(entry)) continue;
        SSLPaths own = sslPaths(entry.FullName);
        // Without a certificate of its own, a subdomain takes whatever the site's lookup gave.
        const SSLPaths& pair = own.found ? own : ssl;
        // AppType goes through as sent, without normalisedAppType, unlike the site's own.
        d.Subdomains.push_back({
            .FullName = entry.FullName,
            .DocumentRoot = entry.DocumentRoot,
            .PHPVersion = entry.PHPVersion.empty() ? s.PHPVersion : entry.PHPVersion,
            .AppType = entry.AppType,
            .AppPort = entry.AppPort,
            .RedirectHTTPToHTTPS = redirect,
            .SSLCertificate = pair.certificate,
            .SSLCertificateKey = pair.key,
            .HasQuic = hasQuic,
        });
    }
    return d;
}

}  // namespace tamrel::sites
