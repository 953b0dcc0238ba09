// Every variant of the nginx site and proxy vhosts rendered from the embedded templates and
// judged by the real "nginx -t", with the host-wide pieces they reference in place.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "core/nginx/nginx_probes.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "core/site_handler.hpp"
#include "core/tmpl/write_template.hpp"
#include "sites/vhosts/apache_backend_guard.hpp"
#include "sites/vhosts/vhost_data.hpp"
#include "sites/vhosts/vhost_settings_check.hpp"
#include "sites/vhosts/waf_exclusions.hpp"
#include "support/host_tools.hpp"
#include "support/web_globals.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Renders the two vhost templates with many different settings, lets the real nginx judge each
// result and compares the rendered text with expected pieces. Settings start from one common
// customer, are altered by a table entry, then pass the settings check, are turned into template
// data and written below sites-enabled, where nginx reads them. The suite set-up has to run first,
// because the rendered files name certificates, a rules file and a backend guard that must exist
// on disk. That directory is the state both tests share: the first empties it of .conf files
// before each render, the second only adds to it.
constexpr const char* user = "alice";

// The application type is left unset, and the first case shows that this renders as PHP. No
// certificate is laid down for alice.test, so a case gets HTTPS only by asking for the redirect or
// by switching to a domain that has a certificate.
sites::SiteVhostSettings baseSettings() {
    return {.Username = user,
            .Domain = "alice.test",
            .DocumentRoot = "/var/www/customers/alice/public_html",
            .PHPVersion = "8.2",
            .Performance = {.GzipEnabled = true,
                            .GzipLevel = 5,
                            .BrowserCacheTTL = 365,
                            .XMLRPCBlocked = true,
                            .ClientMaxBodySize = 2048}};
}

// One row of the table. The expected pieces are searched as exact substrings of the whole file, so
// a piece with line breaks also pins the order and the indentation of its directives.
struct Case {
    const char* name;
    bool proxy;  // the Apache proxy template instead of the site template
    // An empty function leaves the base settings as they are; renderAndTest checks for that before
    // calling it.
    std::function<void(sites::SiteVhostSettings&)> change;
    std::vector<std::string> want;  // pieces the rendered file must hold
    // Pieces that must appear nowhere in the file, comments included.
    std::vector<std::string> notWant;
};

class VhostTemplatesTest : public ::testing::Test {
  protected:
    // Runs once for the suite. The certificates are copies of the snakeoil pair under the names
    // the templates look for, so nginx can load a matching certificate and key for le.test,
    // custom.test and sub.le.test.
    static void SetUpTestSuite() {
        setUpWebGlobals();
        writeCustomerIncludes(user);
        // A Let's Encrypt pair for one domain and a custom pair for another.
        CommandResult r = runShell(
            "mkdir -p /etc/letsencrypt/live/le.test /etc/ssl/certs/custom/custom.test "
            "/etc/letsencrypt/live/sub.le.test && "
            "for d in /etc/letsencrypt/live/le.test /etc/ssl/certs/custom/custom.test "
            "/etc/letsencrypt/live/sub.le.test; do "
            "cp /etc/ssl/certs/ssl-cert-snakeoil.pem $d/fullchain.pem && "
            "cp /etc/ssl/private/ssl-cert-snakeoil.key $d/privkey.pem; done");
        ASSERT_EQ(r.status, 0) << r.output;
        // With the WAF on, the vhost names alice's exclusion file in a modsecurity_rules_file
        // directive, and nginx -t fails when such a file is missing.
        ASSERT_TRUE(sites::EnsureWafExclusionFile(user));
        // The proxy vhosts include the Apache backend's secret header.
        ASSERT_TRUE(sites::ensureApacheBackendGuard());
    }

    // Each test gets a freshly built handler, which holds the parsed site and proxy templates. A
    // failed build ends the test here, before anything dereferences the template pointers.
    void SetUp() override {
        auto handler = newSiteHandler(cfg_);
        ASSERT_TRUE(handler) << handler.error().text();
        handler_ = std::move(*handler);
    }

    // Renders the case alone into sites-enabled and runs nginx -t; returns the file text.
    std::string renderAndTest(const Case& c) {
        std::error_code ec;
        // Only this case's vhost may be loaded, otherwise an error left by an earlier case would
        // be reported under this case's name. Entries without the .conf extension stay.
        for (const auto& entry : std::filesystem::directory_iterator("/etc/nginx/sites-enabled")) {
            if (entry.path().extension() == ".conf") std::filesystem::remove(entry.path(), ec);
        }
        sites::SiteVhostSettings settings = baseSettings();
        if (c.change) c.change(settings);
        // The settings must also pass the check on their own, so the table holds no combination
        // that the check would turn away. A failure is recorded but rendering goes on, which still
        // shows what nginx says.
        EXPECT_TRUE(sites::checkSiteVhostSettings(settings, "/var/www/customers")) << c.name;
        // The domain is read after the change, so a case that sets le.test is written to
        // alice-le.test.conf and not to alice-alice.test.conf.
        std::string path =
            "/etc/nginx/sites-enabled/" + settings.Username + "-" + settings.Domain + ".conf";
        const tmpl::Template& t = c.proxy ? *handler_.nginxProxyTmpl : *handler_.nginxTmpl;
        auto written = tmpl::writeTemplate(
            t, path, sites::vhostTemplateData(sites::buildSiteVhostData(settings)));
        EXPECT_TRUE(written) << c.name << ": " << written.error().text();
        // nginx reads its whole configuration here, so the host-wide pieces are judged together
        // with the vhost.
        auto tested = nginx::test().check();
        EXPECT_TRUE(tested) << c.name << ": " << (tested ? "" : tested.error().text());
        // An unreadable file becomes an empty string, so the caller then reports each wanted piece
        // as missing.
        return fs::readFile(path).value_or("");
    }

    // Declared before the handler built from it, so it is also destroyed after it.
    Config cfg_;
    SiteHandlerState handler_;
};

TEST_F(VhostTemplatesTest, EveryVariantPassesNginxTest) {
    const std::vector<Case> cases = {
        {"php over plain HTTP",
         false,
         nullptr,
         {"listen 80;", "fastcgi_pass unix:/run/php/php8.2-fpm-alice.sock;",
          "disable_symlinks if_not_owner;", "location = /xmlrpc.php"},
         {"ssl_certificate", "return 301", "modsecurity", "access lists"}},
        {"php with redirect but no certificate: snakeoil",
         false,
         [](sites::SiteVhostSettings& s) { s.RedirectHTTPToHTTPS = true; },
         {"return 301 https://$host$request_uri;",
          "ssl_certificate /etc/ssl/certs/ssl-cert-snakeoil.pem;", "ssl_stapling on;"},
         {}},
        {"php with a Let's Encrypt certificate is always HTTPS",
         false,
         [](sites::SiteVhostSettings& s) { s.Domain = "le.test"; },
         {"ssl_certificate /etc/letsencrypt/live/le.test/fullchain.pem;",
          "return 301 https://$host$request_uri;", "Strict-Transport-Security"},
         {}},
        {"php with a custom certificate",
         false,
         [](sites::SiteVhostSettings& s) { s.Domain = "custom.test"; },
         {"ssl_certificate_key /etc/ssl/certs/custom/custom.test/privkey.pem;"},
         {}},
        {"static site",
         false,
         [](sites::SiteVhostSettings& s) { s.AppType = "static"; },
         {"try_files $uri $uri/ =404;", "index index.php index.html;"},
         {"fastcgi_pass", "fastcgi_buffers"}},
        {"nodejs application",
         false,
         [](sites::SiteVhostSettings& s) {
             s.AppType = "nodejs";
             s.AppPort = 3000;
         },
         {"proxy_pass http://127.0.0.1:3000;", "location @app", "index index.html;"},
         {"fastcgi_pass"}},
        {"python application with HTTPS",
         false,
         [](sites::SiteVhostSettings& s) {
             s.AppType = "python";
             s.AppPort = 8000;
             s.RedirectHTTPToHTTPS = true;
         },
         {"proxy_pass http://127.0.0.1:8000;"},
         {}},
        {"container",
         false,
         [](sites::SiteVhostSettings& s) {
             s.AppType = "container";
             s.AppPort = 8080;
         },
         {"proxy_pass http://127.0.0.1:8080;"},
         {}},
        {"WAF on",
         false,
         [](sites::SiteVhostSettings& s) { s.Access.WafEnabled = true; },
         {"modsecurity on;\n    modsecurity_rules_file /etc/nginx/modsec.d/alice_exclusions.conf;"
          "\n    modsecurity_rules_file /etc/nginx/modsecurity_includes.conf;"},
         {}},
        {"allow and deny lists",
         false,
         [](sites::SiteVhostSettings& s) {
             s.Access.DenyIPs = {"198.51.100.7", "2001:db8::/32"};
             s.Access.AllowIPs = {"203.0.113.0/24", "127.0.0.1"};
         },
         {"    deny 198.51.100.7;\n    deny 2001:db8::/32;\n    allow 203.0.113.0/24;\n"
          "    allow 127.0.0.1;\n    deny all;\n"},
         {}},
        {"deny list alone",
         false,
         [](sites::SiteVhostSettings& s) { s.Access.DenyIPs = {"198.51.100.7"}; },
         {"    deny 198.51.100.7;\n"},
         {"deny all;\n\n    location ^~ /.well-known/acme-challenge/"}},
        {"micro-cache, bandwidth limit, no gzip, XML-RPC open, defaults",
         false,
         [](sites::SiteVhostSettings& s) {
             s.Performance.FastCGICache = true;
             // Megabits become the kilobytes per second that limit_rate takes: 10 * 1024 / 8 =
             // 1280, rendered as 1280k.
             s.Access.BandwidthLimitMbps = 10;
             s.Performance.GzipEnabled = false;
             s.Performance.XMLRPCBlocked = false;
             // Outside the range of 1 to 9 that nginx takes for gzip_comp_level; the settings
             // check must accept it all the same, and the rendered file must still load.
             s.Performance.GzipLevel = 10;
             // Zero stands for "not set" and renders as the default of 365 days.
             s.Performance.BrowserCacheTTL = 0;
             // Zero renders as 512m. Written out literally, a zero would switch nginx's body size
             // limit off.
             s.Performance.ClientMaxBodySize = 0;
         },
         {"fastcgi_cache tamrel_fcgi;", "limit_rate 1280k;", "expires 365d;",
          "client_max_body_size 512m;"},
         {"gzip on;", "location = /xmlrpc.php"}},
        {"HTTP/3 asked for",
         false,
         [](sites::SiteVhostSettings& s) {
             // The redirect is what brings HTTPS here, by way of the snakeoil certificate, since
             // alice.test has none of its own.
             s.RedirectHTTPToHTTPS = true;
             s.Performance.HTTP3Enabled = true;
         },
         {"ssl_early_data on;"},
         {}},
        {"HTTP/3 switched off",
         false,
         [](sites::SiteVhostSettings& s) {
             // HTTPS stays on, so the missing "quic" and "Alt-Svc" are due to the switch below and
             // not to a plain HTTP vhost.
             s.RedirectHTTPToHTTPS = true;
             s.Performance.HTTP3Enabled = false;
         },
         {},
         {"quic", "Alt-Svc"}},
        {"aliases, preview domain and subdomains",
         false,
         [](sites::SiteVhostSettings& s) {
             s.Domain = "le.test";
             // The aliases follow the domain in server_name in this order, and the preview domain
             // comes last.
             s.Aliases = {"www.le.test", "shop.le.test"};
             s.PreviewDomain = "alice.preview.test";
             s.Access.WafEnabled = true;
             s.Performance.FastCGICache = true;
             // The first three must be rendered: one with a certificate of its own, one on another
             // PHP version than the main site, one container that needs a port but no document
             // root. The last two must vanish entirely, as a PHP subdomain without a document root
             // and a container with port 0 have nothing to serve.
             s.Subdomains = {
                 {"sub.le.test", "/var/www/customers/alice/sub", "", "", 0},
                 {"blog.le.test", "/var/www/customers/alice/blog", "8.3", "php", 0},
                 {"app.le.test", "", "", "container", 9000},
                 {"skipped.le.test", "", "", "php", 0},
                 {"port0.le.test", "", "", "container", 0},
             };
         },
         {"server_name le.test www.le.test shop.le.test alice.preview.test;",
          "# Subdomain sub.le.test", "ssl_certificate /etc/letsencrypt/live/sub.le.test/",
          "ssl_certificate /etc/letsencrypt/live/le.test/fullchain.pem;\n"
          "    ssl_certificate_key /etc/letsencrypt/live/le.test/privkey.pem;\n"
          "    ssl_protocols TLSv1.2 TLSv1.3;\n    ssl_ciphers",
          "fastcgi_pass unix:/run/php/php8.3-fpm-alice.sock;",
          "access_log /var/log/tamrel-sites/alice/blog.le.test.access.log veltrax;",
          "proxy_pass http://127.0.0.1:9000;"},
         {"skipped.le.test", "port0.le.test"}},
        {"Apache proxy over plain HTTP",
         true,
         nullptr,
         {"proxy_pass http://127.0.0.1:7080;", "disable_symlinks if_not_owner"},
         {"fastcgi_pass", "ssl_certificate"}},
        {"Apache proxy with a certificate, lists and WAF asked for",
         true,
         [](sites::SiteVhostSettings& s) {
             s.Domain = "le.test";
             // The WAF is asked for on purpose: the proxy vhost must come out without any
             // modsecurity directive, while the allow and deny lists do appear in it.
             s.Access.WafEnabled = true;
             s.Access.AllowIPs = {"203.0.113.0/24"};
             s.Access.DenyIPs = {"198.51.100.7"};
         },
         {"add_header Alt-Svc 'h3=\":443\"; ma=86400' always;", "allow 203.0.113.0/24;",
          "deny 198.51.100.7;"},
         {"modsecurity"}},
    };
    for (const Case& c : cases) {
        std::string text = renderAndTest(c);
        // Non-fatal expectations, so one run reports every missing piece of every case.
        for (const std::string& piece : c.want) EXPECT_THAT(text, HasSubstr(piece)) << c.name;
        for (const std::string& piece : c.notWant) {
            EXPECT_THAT(text, Not(HasSubstr(piece))) << c.name;
        }
    }
}

// All variants loaded at once, as on a server with many sites.
TEST_F(VhostTemplatesTest, SitesSideBySide) {
    // A mix that matters when loaded together: a site on the snakeoil certificate, an Apache proxy
    // and a site with its own certificate.
    std::vector<std::pair<std::string, bool>> sites = {
        {"one.test", false}, {"two.test", true}, {"le.test", false}};
    for (const auto& [domain, proxy] : sites) {
        sites::SiteVhostSettings s = baseSettings();
        s.Domain = domain;
        // All three belong to alice, so the site vhosts also refer to the same exclusion file.
        s.Access.WafEnabled = true;
        s.RedirectHTTPToHTTPS = true;
        const tmpl::Template& t = proxy ? *handler_.nginxProxyTmpl : *handler_.nginxTmpl;
        // The name follows the same pattern as in renderAndTest, so an alice-le.test.conf left by
        // the other test is replaced and not loaded twice.
        ASSERT_TRUE(tmpl::writeTemplate(t, "/etc/nginx/sites-enabled/alice-" + domain + ".conf",
                                        sites::vhostTemplateData(sites::buildSiteVhostData(s))));
    }
    // One run over all files, which finds clashes that a vhost tested alone cannot show, such as a
    // name declared twice at the http level.
    auto tested = nginx::test().check();
    EXPECT_TRUE(tested) << (tested ? "" : tested.error().text());
}

}  // namespace
}  // namespace tamrel::test
