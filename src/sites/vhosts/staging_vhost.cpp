#include "sites/vhosts/staging_vhost.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/certchain/ssl_paths.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/nginx_probes.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/config_value.hpp"

namespace tamrel::sites {

namespace {

Result<void> checkStagingPath(const std::string& path) {
    if (!path.starts_with('/')) return fail("invalid staging_path: must be an absolute path");
    return text::checkConfigValue("staging_path", path, text::ConfigSyntax::nginx);
}

// The staging copy is served with the site vhosts' symlink rule: the customer owns every
// directory of it and could otherwise link it into another customer's tree. Without "from=" the
// root itself is checked too.
constexpr std::string_view stagingVhostFormat =
    "# tamrel Sitedesk — Staging vhost for {domain} (panel-owned — do not edit)\n"
    "# STAGING_PATH: {path}\n"
    "server {{\n"
    "    listen 80;\n"
    "    server_name {domain};\n"
    "\n"
    "    # ACME challenge for Let's Encrypt must stay on HTTP.\n"
    "    location ^~ /.well-known/acme-challenge/ {{\n"
    "        root /var/www/customers/{user}/public_html;\n"
    "        default_type \"text/plain\";\n"
    "        try_files $uri =404;\n"
    "    }}\n"
    "\n"
    "    location / {{\n"
    "        return 301 https://$host$request_uri;\n"
    "    }}\n"
    "    disable_symlinks if_not_owner;\n"
    "}}\n"
    "\n"
    "server {{\n"
    "{https_listen}"
    "    server_name {domain};\n"
    "\n"
    "    ssl_certificate {cert};\n"
    "    ssl_certificate_key {key};\n"
    "    ssl_protocols TLSv1.2 TLSv1.3;\n"
    "    ssl_prefer_server_ciphers on;\n"
    "\n"
    "    root {path};\n"
    "    index index.php index.html;\n"
    "    disable_symlinks if_not_owner;\n"
    "\n"
    "    add_header X-Robots-Tag \"noindex, nofollow\" always;\n"
    "\n"
    "    location / {{\n"
    "        try_files $uri $uri/ /index.php?$args;\n"
    "    }}\n"
    "\n"
    "    location ~ \\.php$ {{\n"
    "        include snippets/fastcgi-php.conf;\n"
    "        fastcgi_pass unix:/run/php/php{php}-fpm-{user}.sock;\n"
    "        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n"
    "        include fastcgi_params;\n"
    "    }}\n"
    "\n"
    "    location ~ /\\.ht {{\n"
    "        deny all;\n"
    "    }}\n"
    "}}\n";

// nginx before 1.25.1 does not know "http2 on;" and fails the whole configuration on it; it takes
// "http2" on the listen line instead.
std::string httpsListenLines() {
    return nginxUsesHTTP2Directive() ? "    listen 443 ssl;\n    http2 on;\n"
                                     : "    listen 443 ssl http2;\n";
}

}  // namespace

std::string stagingVhostPath(const std::string& user, const std::string& stagingDomain,
                             std::string_view dir) {
    std::string name = stagingDomain;
    std::ranges::replace(name, '.', '-');
    return fmt::format("{}/{}-staging-{}.conf", dir, user, name);
}

Result<void> renderStagingVhost(const std::string& path, const std::string& user,
                                const std::string& phpVersion, const std::string& stagingPath,
                                const std::string& stagingDomain) {
    if (!patterns::matches(patterns::domainNamePattern(), stagingDomain)) {
        return fail("invalid staging_domain");
    }
    if (!patterns::matches(patterns::phpVersionPattern(), phpVersion)) {
        return fail("invalid php_version");
    }
    if (auto ok = checkStagingPath(stagingPath); !ok) return ok;
    const SSLPaths ssl = resolveSSLPaths(stagingDomain);
    const std::string text =
        fmt::format(fmt::runtime(stagingVhostFormat), fmt::arg("domain", stagingDomain),
                    fmt::arg("path", stagingPath), fmt::arg("user", user),
                    fmt::arg("cert", ssl.certificate), fmt::arg("key", ssl.key),
                    fmt::arg("php", phpVersion), fmt::arg("https_listen", httpsListenLines()));
    return fs::writeFile(path, text, {.mode = 0644, .keepExisting = true});
}

}  // namespace tamrel::sites
