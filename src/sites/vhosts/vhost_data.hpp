#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/certchain/ssl_paths.hpp"
#include "core/json/fields.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "sites/vhosts/vhost_access.hpp"
#include "sites/vhosts/vhost_performance.hpp"

namespace tamrel::sites {

// One extra server block of a site, as the panel sends it.
struct SubdomainRequestEntry {
    std::string FullName;
    std::string DocumentRoot;
    std::string PHPVersion;
    std::string AppType;
    std::int64_t AppPort = 0;

    static constexpr auto fields() {
        using E = SubdomainRequestEntry;
        return std::tuple{
            field("full_name", &E::FullName),
            field("document_root", &E::DocumentRoot).path(),
            field("php_version", &E::PHPVersion),
            field("app_type", &E::AppType),
            field("app_port", &E::AppPort),
        };
    }
};

// A site's vhost settings: what site creation and reconfiguration know about the site.
struct SiteVhostSettings {
    std::string Username;
    std::string Domain;
    std::vector<std::string> Aliases;
    std::string PreviewDomain;
    std::string DocumentRoot;
    std::string PHPVersion;
    std::string AppType;
    std::int64_t AppPort = 0;
    bool RedirectHTTPToHTTPS = false;
    VhostPerformance Performance;
    VhostAccess Access;
    std::vector<SubdomainRequestEntry> Subdomains;
};

struct SubdomainVhostData {
    std::string FullName;
    std::string DocumentRoot;
    std::string PHPVersion;
    std::string AppType;  // as requested
    std::int64_t AppPort = 0;
    bool RedirectHTTPToHTTPS = false;
    std::string SSLCertificate;
    std::string SSLCertificateKey;
    bool HasQuic = false;

    // Keyed as the templates name the fields, here and in NginxVhostData.
    static constexpr auto fields() {
        using D = SubdomainVhostData;
        return std::tuple{
            field("FullName", &D::FullName),
            field("DocumentRoot", &D::DocumentRoot),
            field("PHPVersion", &D::PHPVersion),
            field("AppType", &D::AppType),
            field("AppPort", &D::AppPort),
            field("RedirectHTTPToHTTPS", &D::RedirectHTTPToHTTPS),
            field("SSLCertificate", &D::SSLCertificate),
            field("SSLCertificateKey", &D::SSLCertificateKey),
            field("HasQuic", &D::HasQuic),
        };
    }
};

// The data of the nginx site and proxy templates.
struct NginxVhostData {
    std::string Username;
    std::string Domain;
    std::vector<std::string> Aliases;
    std::string PreviewDomain;
    std::string DocumentRoot;
    std::string PHPVersion;
    bool RedirectHTTPToHTTPS = false;
    std::string SSLCertificate;
    std::string SSLCertificateKey;
    bool GzipEnabled = false;
    std::int64_t GzipLevel = 0;
    std::int64_t BrowserCacheTTL = 0;
    bool XMLRPCBlocked = false;
    std::int64_t ClientMaxBodySize = 0;
    bool FastCGICache = false;
    std::int64_t BandwidthLimitMbps = 0;
    std::string BandwidthLimitRate;
    std::vector<std::string> AllowIPs;
    std::vector<std::string> DenyIPs;
    bool WafEnabled = false;
    std::string AppType;
    std::int64_t AppPort = 0;
    bool HasQuic = false;
    std::vector<SubdomainVhostData> Subdomains;

    static constexpr auto fields() {
        using D = NginxVhostData;
        return std::tuple{
            field("Username", &D::Username),
            field("Domain", &D::Domain),
            field("Aliases", &D::Aliases),
            field("PreviewDomain", &D::PreviewDomain),
            field("DocumentRoot", &D::DocumentRoot),
            field("PHPVersion", &D::PHPVersion),
            field("RedirectHTTPToHTTPS", &D::RedirectHTTPToHTTPS),
            field("SSLCertificate", &D::SSLCertificate),
            field("SSLCertificateKey", &D::SSLCertificateKey),
            field("GzipEnabled", &D::GzipEnabled),
            field("GzipLevel", &D::GzipLevel),
            field("BrowserCacheTTL", &D::BrowserCacheTTL),
            field("XMLRPCBlocked", &D::XMLRPCBlocked),
            field("ClientMaxBodySize", &D::ClientMaxBodySize),
            field("FastCGICache", &D::FastCGICache),
            field("BandwidthLimitMbps", &D::BandwidthLimitMbps),
            field("BandwidthLimitRate", &D::BandwidthLimitRate),
            field("AllowIPs", &D::AllowIPs),
            field("DenyIPs", &D::DenyIPs),
            field("WafEnabled", &D::WafEnabled),
            field("AppType", &D::AppType),
            field("AppPort", &D::AppPort),
            field("HasQuic", &D::HasQuic),
            field("Subdomains", &D::Subdomains),
        };
    }
};

// The settings turned into template data: a domain with a certificate is always served over
// HTTPS with the redirect, HTTP/3 only where nginx has it, defaults for unset numbers. Never
// fails. The settings must have passed checkSiteVhostSettings: this renders them as they are.
NginxVhostData buildSiteVhostData(const SiteVhostSettings& settings);

// The same with the certificate lookup and the QUIC capability given, for callers that know
// them (and for tests).
NginxVhostData buildSiteVhostData(const SiteVhostSettings& settings,
                                  const std::function<SSLPaths(std::string_view)>& sslPaths,
                                  bool nginxHasQuic);

// The record as the templates read it, the site's logs in its directory below `logsRoot`.
inline Json vhostTemplateData(const NginxVhostData& data,
                              std::string_view logsRoot = sitelogs::siteLogsRoot) {
    Json json = toJson(data);
    json["LogDir"] = sitelogs::siteLogDir(data.Username, logsRoot);
    return json;
}

}  // namespace tamrel::sites
