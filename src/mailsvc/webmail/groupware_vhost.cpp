#include "mailsvc/webmail/groupware_vhost.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "certdns/autoconfig/autoconfig_vhost.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/customer/vhost_claim.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/txn/config_transaction.hpp"
#include "mailsvc/webmail/fill_placeholders.hpp"
#include "mailsvc/webmail/sogo_proxy_block.hpp"
#include "mailsvc/webmail/webmail_engine.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

namespace {

constexpr std::string_view groupwareCatchallText =
    R"TXT(# Managed by tamrel Sitedesk — groupware (SOGo) HTTP: ACME + HTTPS redirect. DO NOT EDIT.
server {
    listen 80;
    listen [::]:80;
    server_name ~^groupware\..+$;

    location ^~ /.well-known/acme-challenge/ {
        root /var/www/html;
        default_type "text/plain";
    }
    location / { return 301 https://$host$request_uri; }
}
)TXT";

constexpr std::string_view groupwareHTTPSTemplate =
    R"TXT(# Managed by tamrel Sitedesk — groupware (SOGo) for {{DOMAIN}}. DO NOT EDIT.
server {
    listen 443 ssl;
    listen [::]:443 ssl;
    server_name groupware.{{DOMAIN}};

    ssl_certificate     {{CERTDIR}}/fullchain.pem;
    ssl_certificate_key {{CERTDIR}}/privkey.pem;

{{SOGO_PROXY_BLOCK}}
}
)TXT";

}  // namespace

std::string groupwareHost(std::string_view domain) {
    return fmt::format("groupware.{}", domain);
}

std::string groupwareCertDir(std::string_view domain) {
    return letsencrypt::lineageDir(groupwareHost(domain));
}

std::string groupwareVhostPath(std::string_view domain, const GroupwarePaths& paths) {
    return fmt::format("{}/{}{}{}", paths.vhostDir, groupwareVhostPrefix, domain, vhostSuffix);
}

std::string groupwareHTTPCatchallText() {
    return std::string(groupwareCatchallText);
}

std::string groupwareHTTPSVhost(std::string_view domain, std::string_view certDir,
                                std::string_view assets, std::string_view agentAddress) {
    return fillPlaceholders(groupwareHTTPSTemplate,
                            {{"SOGO_PROXY_BLOCK", sogoProxyBlock(assets, agentAddress)},
                             {"DOMAIN", domain},
                             {"CERTDIR", certDir}});
}

Result<void> writeGroupwareHTTPCatchall(const GroupwarePaths& paths) {
    return fs::writeFile(paths.catchall, groupwareCatchallText,
                         {.mode = 0644, .keepExisting = true});
}

Result<void> checkGroupwareClaim(const Config& cfg, std::string_view domain, bool checkNames,
                                 const GroupwarePaths& paths) {
    const customer::VhostClaim claim{.customer = "",
                                     .serverNames = {groupwareHost(domain)},
                                     .files = {groupwareVhostPath(domain, paths)}};
    return checkNames ? customer::checkVhostClaim(cfg, claim) : customer::checkVhostFiles(claim);
}

Result<void> writeGroupwareVhost(const Config& cfg, std::string_view domain,
                                 const GroupwarePaths& paths) {
    const std::string certDir = groupwareCertDir(domain);
    if (!fs::fileExists(certDir + "/fullchain.pem")) {
        return failf("groupware cert not found at {} (issue it first)", certDir);
    }
    auto agent = certdns::agentProxyAddress(cfg);
    if (!agent) return std::unexpected(agent.error());
    const std::string text = groupwareHTTPSVhost(domain, certDir, sogoWebResourcesDir(), *agent);
    return applyNginxChange(cfg, fmt::format("groupware-vhost:{}", domain), [&]() -> Result<void> {
        if (auto written = writeGroupwareHTTPCatchall(paths); !written) return written;
        return fs::writeFile(groupwareVhostPath(domain, paths), text,
                             {.mode = 0644, .keepExisting = true});
    });
}

Result<void> removeGroupwareVhost(const Config& cfg, std::string_view domain,
                                  const GroupwarePaths& paths) {
    const std::string path = groupwareVhostPath(domain, paths);
    return applyNginxChange(cfg, fmt::format("remove-groupware {}", domain), [&]() -> Result<void> {
        ::unlink(path.c_str());
        return {};
    });
}

}  // namespace tamrel::mailsvc
