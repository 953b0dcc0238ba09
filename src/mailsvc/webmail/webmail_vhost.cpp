#include "mailsvc/webmail/webmail_vhost.hpp"

#include <optional>

#include "certdns/autoconfig/autoconfig_vhost.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/fs/file_exists.hpp"
#include "core/nginx/http2_listen.hpp"
#include "mailsvc/webmail/fill_placeholders.hpp"
#include "mailsvc/webmail/linked_vhost_changes.hpp"
#include "mailsvc/webmail/sogo_proxy_block.hpp"
#include "mailsvc/webmail/webmail_engine.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

namespace {

constexpr std::string_view webmailSOGoTLSTemplate =
    R"TXT(# Webmail {{HOST}} — SOGo — managed by tamrel Sitedesk
server {
    listen 80;
    listen [::]:80;
    server_name {{HOST}};
    location ^~ /.well-known/acme-challenge/ { root /var/lib/tamrel/acme-webroot; default_type "text/plain"; }
    location / { return 301 https://$host$request_uri; }
}
server {
{{LISTEN}}
    server_name {{HOST}};

    ssl_certificate     {{CERT}};
    ssl_certificate_key {{KEY}};
    ssl_protocols       TLSv1.2 TLSv1.3;
    ssl_ciphers         HIGH:!aNULL:!MD5;

{{SOGO_PROXY_BLOCK}}

}
)TXT";

constexpr std::string_view webmailSOGoPlainTemplate =
    R"TXT(# Webmail {{HOST}} — SOGo — managed by tamrel Sitedesk (pre-SSL)
server {
    listen 80;
    listen [::]:80;
    server_name {{HOST}};

    location ^~ /.well-known/acme-challenge/ {
        root /var/lib/tamrel/acme-webroot;
        default_type "text/plain";
    }
    location / { return 301 https://$host$request_uri; }
}
)TXT";

constexpr std::string_view webmailRoundcubeTLSTemplate =
    R"TXT(# Webmail {{HOST}} — managed by tamrel Sitedesk
server {
    listen 80;
    listen [::]:80;
    server_name {{HOST}};

    location ^~ /.well-known/acme-challenge/ {
        root /var/lib/tamrel/acme-webroot;
        default_type "text/plain";
    }
    location / { return 301 https://$host$request_uri; }
}
server {
{{LISTEN}}
    server_name {{HOST}};

    ssl_certificate     {{CERT}};
    ssl_certificate_key {{KEY}};
    ssl_protocols       TLSv1.2 TLSv1.3;
    ssl_ciphers         HIGH:!aNULL:!MD5;

    root /usr/share/roundcube;
    index index.php;
    client_max_body_size 2G;

    location ~ \.php$ {
        include fastcgi_params;
        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
        fastcgi_pass unix:{{SOCKET}};
        fastcgi_read_timeout 1800s;
    }
    location / { try_files $uri $uri/ /index.php?$query_string; }
}
)TXT";

constexpr std::string_view webmailRoundcubePlainTemplate =
    R"TXT(# Webmail {{HOST}} — managed by tamrel Sitedesk (pre-SSL)
server {
    listen 80;
    listen [::]:80;
    server_name {{HOST}};

    location ^~ /.well-known/acme-challenge/ {
        root /var/lib/tamrel/acme-webroot;
        default_type "text/plain";
    }

    root /usr/share/roundcube;
    index index.php;
    client_max_body_size 2G;

    location ~ \.php$ {
        include fastcgi_params;
        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
        fastcgi_pass unix:{{SOCKET}};
        fastcgi_read_timeout 1800s;
    }
    location / { try_files $uri $uri/ /index.php?$query_string; }
}
)TXT";

}  // namespace

std::string webmailVhostText(const WebmailVhostInputs& in) {
    std::string_view form;
    if (in.sogo) {
        form = in.hasCert ? webmailSOGoTLSTemplate : webmailSOGoPlainTemplate;
    } else {
        form = in.hasCert ? webmailRoundcubeTLSTemplate : webmailRoundcubePlainTemplate;
    }
    const std::string proxy = in.sogo ? sogoProxyBlock(in.assets, in.agentAddress) : "";
    return fillPlaceholders(form, {{"LISTEN", in.listen},
                                   {"SOGO_PROXY_BLOCK", proxy},
                                   {"HOST", in.host},
                                   {"CERT", in.certPath},
                                   {"KEY", in.keyPath},
                                   {"SOCKET", in.socket}});
}

Result<WebmailVhostInputs> webmailVhostInputs(const Config& cfg, std::string_view host,
                                              std::string_view socket) {
    auto agent = certdns::agentProxyAddress(cfg);
    if (!agent) return std::unexpected(agent.error());
    WebmailVhostInputs in{.host = std::string(host),
                          .socket = std::string(socket),
                          .certPath = letsencrypt::lineageChain(host),
                          .keyPath = letsencrypt::lineageKey(host)};
    in.hasCert = fs::fileExists(in.certPath) && fs::fileExists(in.keyPath);
    in.sogo = webmailEngineIsSOGo() && sogoConfigured();
    in.listen = http2ListenBlock("443");
    in.assets = sogoWebResourcesDir();
    in.agentAddress = std::move(*agent);
    return in;
}

std::string webmailVhostFileName(std::string_view host) {
    return linkedVhostFileName(webmailVhosts, host);
}

Result<WebmailVhostCreated> createWebmailVhost(const Config& cfg, std::string_view host) {
    auto in = webmailVhostInputs(cfg, host, panelPHPFPMSocket());
    if (!in) return std::unexpected(in.error());
    if (auto created = createLinkedVhost(cfg, webmailVhosts, host, webmailVhostText(*in));
        !created) {
        return std::unexpected(created.error());
    }
    return WebmailVhostCreated{.ssl = in->hasCert};
}

Result<void> removeWebmailVhost(const Config& cfg, std::string_view host) {
    return removeLinkedVhostOf(cfg, webmailVhosts, host);
}

void rerenderWebmailVhosts(const Config& cfg) {
    // The socket is looked up once for all hosts, and only when there is one.
    std::optional<std::string> socket;
    rerenderLinkedVhosts(cfg, webmailVhosts,
                         [&](const std::string& host, const std::string&) -> Result<std::string> {
                             if (!socket) socket = panelPHPFPMSocket();
                             auto in = webmailVhostInputs(cfg, host, *socket);
                             if (!in) return std::unexpected(in.error());
                             return webmailVhostText(*in);
                         });
}

}  // namespace tamrel::mailsvc
