#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/bind.hpp"
#include "core/json/json.hpp"
#include "sites/ssl_paths.hpp"

namespace tamrel {

// One extra server block of a site, as the panel sends it.
struct SubdomainRequestEntry {
    std::string FullName;
    std::string DocumentRoot;
    std::string PHPVersion;
    std::string AppType;
    std::int64_t AppPort = 0;

    void bindFields(JsonBinder& b) {
        b.optional("full_name", FullName)
            .optional("document_root", DocumentRoot)
            .optional("php_version", PHPVersion)
            .optional("app_type", AppType)
            .optional("app_port", AppPort);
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
    bool GzipEnabled = false;
    std::int64_t GzipLevel = 0;
    std::int64_t BrowserCacheTTL = 0;
    bool XMLRPCBlocked = false;
    std::int64_t ClientMaxBodySize = 0;
    bool FastCGICache = false;
    std::optional<bool> HTTP3Enabled;  // unset: HTTP/3 follows what nginx supports
    std::int64_t BandwidthLimitMbps = 0;
    std::vector<std::string> AllowIPs;
    std::vector<std::string> DenyIPs;
    bool WafEnabled = false;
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

// The record as the templates read it: one key per field, named as the templates name it.
Json vhostTemplateData(const NginxVhostData& data);

}  // namespace tamrel
