#include "sites/vhosts/vhost_data.hpp"

#include <fmt/format.h>

#include "core/nginx/nginx_probes.hpp"

namespace tamrel::sites {

namespace {

std::string normalisedAppType(const std::string& type) {
    for (std::string_view known : {"nodejs", "python", "static", "container"}) {
        if (type == known) return type;
    }
    return "php";
}

bool subdomainTaken(const SubdomainRequestEntry& entry) {
    if (entry.AppType == "container") return !entry.FullName.empty() && entry.AppPort != 0;
    return !entry.FullName.empty() && !entry.DocumentRoot.empty();
}

}  // namespace

NginxVhostData buildSiteVhostData(const SiteVhostSettings& settings) {
    return buildSiteVhostData(settings, resolveSSLPaths, nginxHasQuicSupport());
}

NginxVhostData buildSiteVhostData(const SiteVhostSettings& s,
                                  const std::function<SSLPaths(std::string_view)>& sslPaths,
                                  bool nginxHasQuic) {
    SSLPaths ssl = sslPaths(s.Domain);
    bool redirect = ssl.found || s.RedirectHTTPToHTTPS;
    bool hasQuic = nginxHasQuic && s.HTTP3Enabled.value_or(true);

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
        .GzipEnabled = s.GzipEnabled,
        .GzipLevel = s.GzipLevel >= 1 && s.GzipLevel <= 9 ? s.GzipLevel : 5,
        .BrowserCacheTTL = s.BrowserCacheTTL > 0 ? s.BrowserCacheTTL : 365,
        .XMLRPCBlocked = s.XMLRPCBlocked,
        .ClientMaxBodySize = s.ClientMaxBodySize > 0 ? s.ClientMaxBodySize : 512,
        .FastCGICache = s.FastCGICache,
        .BandwidthLimitMbps = s.BandwidthLimitMbps,
        .BandwidthLimitRate =
            s.BandwidthLimitMbps > 0 ? fmt::format("{}k", s.BandwidthLimitMbps * 128) : "",
        .AllowIPs = s.AllowIPs,
        .DenyIPs = s.DenyIPs,
        .WafEnabled = s.WafEnabled,
        .AppType = normalisedAppType(s.AppType),
        .AppPort = s.AppPort,
        .HasQuic = hasQuic,
    };
    for (const SubdomainRequestEntry& entry : s.Subdomains) {
        if (!subdomainTaken(entry)) continue;
        SSLPaths own = sslPaths(entry.FullName);
        const SSLPaths& pair = own.found ? own : ssl;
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
