#include "mailsvc/webmail/panel_vhost.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "certdns/autoconfig/autoconfig_vhost.hpp"
#include "certdns/certs/acme_webroot.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/config/agent_paths.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/http2_listen.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/config_transaction.hpp"
#include "core/txn/snapshot.hpp"
#include "mailsvc/webmail/fill_placeholders.hpp"
#include "mailsvc/webmail/webmail_engine.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

// TAMREL_SECURITY_CONTACT and TAMREL_SECURITY_POLICY_URL: build settings (CMakeLists.txt).

namespace tamrel::mailsvc {

namespace {

constexpr std::string_view panelVhostTemplate = R"TXT(# Panel — managed by tamrel Sitedesk
# Port 80: serve ACME HTTP-01 challenge for the panel domain + redirect to the panel.
server {
    listen 80;
    listen [::]:80;
    server_name {{HOST}};
    location ^~ /.well-known/acme-challenge/ {
        root {{ACME_ROOT}};
        default_type "text/plain";
        try_files $uri =404;
    }
    location / { return 301 https://$host:{{PORT}}$request_uri; }
}

# Panel-UI on port {{PORT}} (SSL)
server {
{{LISTEN}}
    server_name {{HOST}} _;

    ssl_certificate     {{CERT}};
    ssl_certificate_key {{KEY}};
    ssl_protocols       TLSv1.2 TLSv1.3;
    ssl_ciphers         HIGH:!aNULL:!MD5;

    # Security headers (PCI/ASV): clickjacking protection + no version banner.
    # Full "Server" header removal (needs headers-more) is done globally in
    # ensureNginxServerHeaderHidden() so a missing module can't break this vhost.
    server_tokens off;
    add_header X-Frame-Options "SAMEORIGIN" always;
    add_header Content-Security-Policy "frame-ancestors 'self'" always;
    add_header X-Content-Type-Options "nosniff" always;

    location = /.well-known/security.txt {
        default_type text/plain;
        return 200 "# Coordinated vulnerability disclosure -- RFC 9116\n# tamrel Sitedesk itself (the product) -- fixed by the agent, not customer-configurable.\nContact: mailto:{{SECURITY_EMAIL}}\nExpires: {{EXPIRES}}\nPolicy: {{SECURITY_POLICY_URL}}\nPreferred-Languages: de, en\nCanonical: https://{{HOST}}:{{PORT}}/.well-known/security.txt\n";
    }

    root /usr/share/tamrel/ui;
    index index.html;

    location /api/ {
        proxy_pass http://127.0.0.1:3000;
        proxy_http_version 1.1;
        proxy_set_header Host $host;
        proxy_set_header X-Real-IP $remote_addr;
        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
        proxy_set_header X-Forwarded-Proto $scheme;
        client_max_body_size 2G;
        proxy_read_timeout 3600s;
        proxy_send_timeout 3600s;
    }

    location /phpmyadmin {
        alias /usr/share/phpmyadmin;
        index index.php;
        client_max_body_size 2G;
        location ~ \.php$ {
            include fastcgi_params;
            fastcgi_param SCRIPT_FILENAME $request_filename;
            fastcgi_pass unix:{{SOCKET}};
            fastcgi_read_timeout 1800s;
            fastcgi_send_timeout 1800s;
        }
    }

    {{WEBMAIL}}

    location /assets/ {
        expires 1y;
        add_header Cache-Control "public, immutable";

        # Debian ships nginx.conf with "gzip on;" but gzip_types commented out,
        # so nginx falls back to its built-in default of text/html only and the
        # panel bundle went out uncompressed -- 5.7 MB instead of 1.85 MB, of
        # which roughly 80% is the 15 bundled UI languages. The types are set
        # here rather than relying on the server-wide config so this vhost is
        # correct no matter what that config happens to say. Level 6 is worth
        # the CPU because the response is immutable and cached for a year.
        gzip on;
        gzip_types application/javascript text/javascript text/css application/json image/svg+xml application/manifest+json;
        gzip_comp_level 6;
        gzip_min_length 1024;
        gzip_vary on;
    }

    location / {
        try_files $uri $uri/ /index.html;
        add_header Cache-Control "no-cache, no-store, must-revalidate";
        # Repeat security headers here: nginx add_header is NOT inherited into a
        # location that sets its own add_header, so the server-level ones above
        # would be dropped for the panel HTML without this.
        add_header X-Frame-Options "SAMEORIGIN" always;
        add_header Content-Security-Policy "frame-ancestors 'self'" always;
        add_header X-Content-Type-Options "nosniff" always;
    }
}
)TXT";

constexpr std::string_view panelRoundcubeBlockTemplate = R"TXT(location /webmail {
        alias /usr/share/roundcube;
        index index.php;
        client_max_body_size 2G;
        location ~ \.php$ {
            include fastcgi_params;
            fastcgi_param SCRIPT_FILENAME $request_filename;
            fastcgi_pass unix:{{SOCKET}};
            fastcgi_read_timeout 1800s;
            fastcgi_send_timeout 1800s;
        }
    })TXT";

constexpr std::string_view panelSOGoBlockTemplate = R"TXT(location = /webmail { return 301 /SOGo/; }
    # One-click webmail SSO auto-login (same-origin to SOGo so the cookie sticks),
    # so webmail works over the server hostname without a per-domain webmail host.
    location = /groupware-sso {
        proxy_pass {{AGENT}};
        proxy_ssl_verify off;
        proxy_set_header Host $host;
    }
    # Static SOGo assets from disk (sogod does not serve these → blank UI without).
    location ^~ /SOGo.woa/WebServerResources/ {
        alias {{ASSETS}}/;
        allow all;
        expires max;
    }
    location ^~ /SOGo/WebServerResources/ {
        alias {{ASSETS}}/;
        allow all;
        expires max;
    }
    location /SOGo {
        proxy_pass http://127.0.0.1:20000;
        proxy_set_header Host $host;
        proxy_set_header X-Real-IP $remote_addr;
        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
        proxy_set_header X-Forwarded-Proto $scheme;
        proxy_set_header x-webobjects-server-protocol HTTP/1.0;
        proxy_set_header x-webobjects-remote-host $remote_addr;
        proxy_set_header x-webobjects-server-name $host;
        proxy_set_header x-webobjects-server-url $scheme://$http_host;
        proxy_set_header x-webobjects-server-port $server_port;
        client_max_body_size 100m;
    })TXT";

bool leapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The certificate pair of the panel host: its certbot lineage unless the chain file is
// certainly missing.
std::pair<std::string, std::string> panelCertPair(std::string_view host) {
    const std::string chain = letsencrypt::lineageChain(host);
    struct stat st {};
    if (::stat(chain.c_str(), &st) != 0 && errno == ENOENT) {
        return {agentpaths::panelCert(), agentpaths::panelKey()};
    }
    return {chain, letsencrypt::lineageKey(host)};
}

}  // namespace

std::string securityTxtExpires(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    int year = tm.tm_year + 1900 + 1;
    int month = tm.tm_mon + 1;
    int day = tm.tm_mday;
    if (month == 2 && day == 29 && !leapYear(year)) {
        month = 3;
        day = 1;
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

std::string panelVhostText(const PanelVhostInputs& in) {
    const std::string webmail =
        in.sogo ? fillPlaceholders(panelSOGoBlockTemplate,
                                   {{"ASSETS", in.assets}, {"AGENT", in.agentAddress}})
                : std::string(panelRoundcubeBlockTemplate);
    return fillPlaceholders(panelVhostTemplate,
                            {{"WEBMAIL", webmail},
                             {"LISTEN", in.listen},
                             {"HOST", in.host},
                             {"ACME_ROOT", certdns::acmeWebroot},
                             {"PORT", panelPort},
                             {"CERT", in.certPath},
                             {"KEY", in.keyPath},
                             {"SOCKET", in.socket},
                             {"EXPIRES", in.expires},
                             {"SECURITY_EMAIL", TAMREL_SECURITY_CONTACT},
                             {"SECURITY_POLICY_URL", TAMREL_SECURITY_POLICY_URL}});
}

Result<void> renderPanelNginx(const Config& cfg, std::string_view host) {
    auto agent = certdns::agentProxyAddress(cfg);
    if (!agent) return std::unexpected(agent.error());
    auto [cert, key] = panelCertPair(host);
    PanelVhostInputs in{.host = std::string(host),
                        .certPath = std::move(cert),
                        .keyPath = std::move(key),
                        .socket = panelPHPFPMSocket(),
                        .sogo = webmailEngineIsSOGo(),
                        .expires = securityTxtExpires(std::chrono::system_clock::now()),
                        .listen = http2ListenBlock(panelPort),
                        .assets = sogoWebResourcesDir(),
                        .agentAddress = std::move(*agent)};
    {
        std::error_code ec;
        std::filesystem::create_directories(certdns::acmeWebroot, ec);
        std::filesystem::permissions(certdns::acmeWebroot, std::filesystem::perms(0755), ec);
    }
    const std::string text = panelVhostText(in);

    // Under the web server's lock from the write to the reload: no transaction's rollback puts an
    // older panel file back meanwhile, and a refused vhost is put back before anything else runs.
    auto lock = lockWebserverChanges();
    const Snapshot before = snapshotFiles({panelVhostAvailable(), panelVhostEnabled(),
                                           panelVhostOldAvailable(), panelVhostOldEnabled()});
    if (auto written =
            fs::writeFile(panelVhostAvailable(), text, {.mode = 0644, .keepExisting = true});
        !written) {
        return wrapf(written.error(), "write panel vhost: {}");
    }
    ::unlink(panelVhostOldEnabled());
    ::unlink(panelVhostOldAvailable());
    if (::symlink(panelVhostAvailable(), panelVhostEnabled()) != 0 && errno != EEXIST) {
        logWarn("failed to symlink panel vhost into sites-enabled",
                {{"error", fs::sysError("symlink", panelVhostEnabled(), errno)}});
    }
    exec::CheckedRun test = runNginxTest();
    if (!test.ok()) {
        const std::string output(test.said());
        logError("panel nginx config test failed", {{"error", test.error()}, {"output", output}});
        restoreSnapshot(before);
        return failf("nginx -t failed: {}", output);
    }
    if (exec::CheckedRun reload = systemd::reload("nginx"); !reload.ok()) {
        logWarn("nginx reload failed after panel vhost update", {{"error", reload.error()}});
    }
    logInfo("panel nginx reconfigured", {{"hostname", host}, {"port", panelPort}});
    return {};
}

}  // namespace tamrel::mailsvc
