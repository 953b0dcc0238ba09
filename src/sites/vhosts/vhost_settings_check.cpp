/*
 * Validates a site's settings before they are rendered as nginx configuration, stopping at the
 * first bad value. Small helpers check ports, names and address lists and build the error text;
 * the main function runs them over the site first and then over its subdomains. The user name is
 * checked before the rest because the home directory that confines the document roots is built
 * from it.
 */
#include "sites/vhosts/vhost_settings_check.hpp"

#include "core/customer/document_root.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/net/ip_text.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::sites {

namespace {

bool isProxyType(std::string_view type) {
    return type == "nodejs" || type == "python" || type == "container";
}

// Zero stands for no port and passes unless `needed`: 0 is fine for a static site but fails for
// nodejs, and 70000 fails for both.
Result<void> checkPort(std::int64_t port, bool needed, std::string_view what) {
    if (port < 0 || port > 65535 || (needed && port == 0)) {
        return failf("invalid {}: {}", what, port);
    }
    return {};
}

Result<void> checkDomain(std::string_view name, std::string_view what) {
    if (!patterns::matches(patterns::domainNamePattern(), name)) {
        // The {:?} format quotes and escapes the name, so a line break in a rejected value cannot
        // split the message.
        return failf("invalid {}: {:?}", what, name);
    }
    return {};
}

Result<void> checkAddresses(const std::vector<std::string>& list, std::string_view what) {
    for (const std::string& entry : list) {
        if (!net::isIPOrCIDR(entry)) return failf("invalid {} entry: {:?}", what, entry);
    }
    return {};
}

}  // namespace

Result<void> checkSiteVhostSettings(const SiteVhostSettings& s, std::string_view webRoot) {
    if (!patterns::matches(patterns::customerUsernamePattern(), s.Username)) {
        return fail("invalid username");
    }
    const std::string home = customer::managedCustomerHome(webRoot, s.Username);
    if (auto ok = checkDomain(s.Domain, "domain"); !ok) return ok;
    for (const std::string& alias : s.Aliases) {
        if (auto ok = checkDomain(alias, "alias"); !ok) return ok;
    }
    if (!s.PreviewDomain.empty()) {
        if (auto ok = checkDomain(s.PreviewDomain, "preview domain"); !ok) return ok;
    }
    // Only the verdict is used here; the settings keep the path text as given.
    if (auto root = customer::confineToCustomerHome(s.DocumentRoot, home, "document_root"); !root) {
        return std::unexpected(root.error());
    }
    if (!patterns::matches(patterns::phpVersionPattern(), s.PHPVersion)) {
        return failf("invalid php_version: {:?}", s.PHPVersion);
    }
    if (auto ok = checkPort(s.AppPort, isProxyType(s.AppType), "app_port"); !ok) return ok;
    if (auto ok = checkAddresses(s.Access.AllowIPs, "allow list"); !ok) return ok;
    if (auto ok = checkAddresses(s.Access.DenyIPs, "deny list"); !ok) return ok;

    for (const SubdomainRequestEntry& sub : s.Subdomains) {
        bool container = sub.AppType == "container";
        // Mirrors subdomainTaken: a container with port 0, or a php entry without a document root,
        // gets no server block, so a bad value in it does not fail the request.
        bool rendered =
            !sub.FullName.empty() && (container ? sub.AppPort != 0 : !sub.DocumentRoot.empty());
        if (!rendered) continue;
        if (auto ok = checkDomain(sub.FullName, "subdomain"); !ok) return ok;
        // Only a container must name a port here; other types may send 0, but a port out of range
        // still fails.
        if (auto ok = checkPort(sub.AppPort, container, "subdomain app_port"); !ok) return ok;
        if (container) continue;
        if (auto root =
                customer::confineToCustomerHome(sub.DocumentRoot, home, "subdomain document_root");
            !root) {
            return std::unexpected(root.error());
        }
        // An empty version is allowed because buildSiteVhostData then uses the site's own, which
        // was checked above.
        if (!sub.PHPVersion.empty() &&
            !patterns::matches(patterns::phpVersionPattern(), sub.PHPVersion)) {
            return failf("invalid subdomain php_version: {:?}", sub.PHPVersion);
        }
    }
    return {};
}

}  // namespace tamrel::sites
