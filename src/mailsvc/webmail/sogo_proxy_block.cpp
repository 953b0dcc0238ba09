/*
 * Builds the nginx locations that put SOGo behind a server block, from one template with two
 * placeholders. ASSETS serves both static aliases and AGENT the single sign-on page, while SOGo's
 * own address is fixed in the template. nginx picks the longest matching prefix, so
 * /SOGo/WebServerResources/ is served from disk although /SOGo matches it as well.
 */
#include "mailsvc/webmail/sogo_proxy_block.hpp"

#include "mailsvc/webmail/fill_placeholders.hpp"

namespace tamrel::mailsvc {

namespace {

// The proxy's header buffer is 32k: SOGo's session cookie alone fills more than 4k of its login
// answer's headers, which nginx would answer with 502.
constexpr std::string_view sogoProxyBlockTemplate =
    R"TXT(    # Static SOGo assets (theme CSS/JS/images) served from disk — sogod does NOT
    # serve these, so without these aliases the whole UI loads blank/unstyled.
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

    # RFC 6764 service discovery → SOGo DAV base.
    location = /.well-known/caldav  { return 301 /SOGo/dav/; }
    location = /.well-known/carddav { return 301 /SOGo/dav/; }
    location = / { return 301 /SOGo; }

    # One-click webmail SSO auto-login page (served same-origin to SOGo so the
    # session cookie sticks) — proxied to the agent's public endpoint.
    location = /groupware-sso {
        proxy_pass {{AGENT}};
        proxy_ssl_verify off;
        proxy_set_header Host $host;
    }

    location ^~ /SOGo {
        proxy_pass http://127.0.0.1:20000;
        proxy_redirect http://127.0.0.1:20000 default;
        proxy_set_header Host $host;
        proxy_set_header X-Real-IP $remote_addr;
        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
        proxy_set_header X-Forwarded-Proto $scheme;
        proxy_set_header x-webobjects-server-protocol HTTP/1.0;
        proxy_set_header x-webobjects-remote-host $remote_addr;
        proxy_set_header x-webobjects-server-name $host;
        proxy_set_header x-webobjects-server-url $scheme://$http_host;
        proxy_set_header x-webobjects-server-port $server_port;
        proxy_connect_timeout 90;
        proxy_send_timeout 90;
        proxy_read_timeout 90;
        proxy_buffer_size 32k;
        proxy_buffers 4 32k;
        client_max_body_size 100m;
        client_body_buffer_size 128k;
    })TXT";

}  // namespace

// The template puts a slash after ASSETS, so `assets` comes without one: "/srv/sogo" gives "alias
// /srv/sogo/;". AGENT is the whole proxy_pass target, so `agentAddress` has to bring its scheme.
// When it has no path, nginx hands the request URI on unchanged, here /groupware-sso with its
// query string.
std::string sogoProxyBlock(std::string_view assets, std::string_view agentAddress) {
    return fillPlaceholders(sogoProxyBlockTemplate, {{"ASSETS", assets}, {"AGENT", agentAddress}});
}

}  // namespace tamrel::mailsvc
