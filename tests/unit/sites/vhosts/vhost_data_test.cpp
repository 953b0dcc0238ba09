/*
 * Checks how a site's settings become the data the nginx templates read, and how that data comes
 * out as vhost text. buildSiteVhostData takes the settings, a function that finds a domain's
 * certificate and a flag for nginx's QUIC support; it fills in defaults, derives fields and leaves
 * out unusable subdomains. vhostTemplateData then turns the result into the keyed values that are
 * compared as JSON or handed to a template. certificateFor and settings() give the tests a common
 * starting point, which each one alters for its case.
 */
#include "sites/vhosts/vhost_data.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/tmpl/embedded.hpp"
#include "core/tmpl/template.hpp"
#include "core/tmpl/vhost_funcs.hpp"

namespace tamrel::sites {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The last member says whether the domain has a certificate of its own; false goes with the shared
// fall-back pair. The domain is part of the path, so a test can tell whose certificate was chosen.
SSLPaths certificateFor(std::string_view domain) {
    if (domain == "le.test" || domain == "own.le.test") {
        return {"/le/" + std::string(domain) + "/fullchain.pem",
                "/le/" + std::string(domain) + "/privkey.pem", true};
    }
    return {"/snake.pem", "/snake.key", false};
}

// plain.test has no certificate of its own, so a test that needs one changes Domain to le.test.
SiteVhostSettings settings() {
    return {.Username = "alice",
            .Domain = "plain.test",
            .DocumentRoot = "/var/www/customers/alice/public_html",
            .PHPVersion = "8.2"};
}

TEST(BuildSiteVhostData, DefaultsAndDerivedFields) {
    struct Case {
        const char* name;
        std::int64_t gzip, ttl, body, mbps;
        std::int64_t wantGzip, wantTTL, wantBody;
        const char* wantRate;
    } cases[] = {
        {"unset", 0, 0, 0, 0, 5, 365, 512, ""},
        {"out of range", 10, -1, -5, -3, 5, 365, 512, ""},
        {"given", 9, 30, 64, 10, 9, 30, 64, "1280k"},
        {"lowest level", 1, 1, 1, 1, 1, 1, 1, "128k"},
    };
    for (const Case& c : cases) {
        SiteVhostSettings s = settings();
        s.Performance.GzipLevel = c.gzip;
        s.Performance.BrowserCacheTTL = c.ttl;
        s.Performance.ClientMaxBodySize = c.body;
        s.Access.BandwidthLimitMbps = c.mbps;
        NginxVhostData d = buildSiteVhostData(s, certificateFor, false);
        EXPECT_EQ(d.GzipLevel, c.wantGzip) << c.name;
        EXPECT_EQ(d.BrowserCacheTTL, c.wantTTL) << c.name;
        EXPECT_EQ(d.ClientMaxBodySize, c.wantBody) << c.name;
        EXPECT_EQ(d.BandwidthLimitRate, c.wantRate) << c.name;
    }
}

// What the templates read: every key, in its order, with the values the settings give.
TEST(BuildSiteVhostData, TemplateDataKeys) {
    SiteVhostSettings s = settings();
    s.Aliases = {"www.plain.test"};
    s.PreviewDomain = "p.preview.test";
    s.AppType = "nodejs";
    s.AppPort = 3000;
    // HTTP3Enabled is not named, and its default lets HasQuic come out true below.
    s.Performance = {.GzipEnabled = true,
                     .GzipLevel = 6,
                     .BrowserCacheTTL = 30,
                     .XMLRPCBlocked = true,
                     .ClientMaxBodySize = 64,
                     .FastCGICache = true};
    s.Access = {.BandwidthLimitMbps = 2,
                .AllowIPs = {"203.0.113.0/24"},
                .DenyIPs = {"198.51.100.7"},
                .WafEnabled = true};
    // The empty PHP version is filled from the site, so 8.2 is expected, while the empty AppType
    // and the port 0 are passed on unchanged.
    s.Subdomains = {{"blog.plain.test", "/var/www/customers/alice/blog", "", "", 0}};
    EXPECT_EQ(
        dumpJson(vhostTemplateData(buildSiteVhostData(s, certificateFor, true))),
        R"({"Username":"alice","Domain":"plain.test","Aliases":["www.plain.test"],)"
        R"("PreviewDomain":"p.preview.test","DocumentRoot":"/var/www/customers/alice/public_html",)"
        R"("PHPVersion":"8.2","RedirectHTTPToHTTPS":false,"SSLCertificate":"/snake.pem",)"
        R"("SSLCertificateKey":"/snake.key","GzipEnabled":true,"GzipLevel":6,"BrowserCacheTTL":30,)"
        R"("XMLRPCBlocked":true,"ClientMaxBodySize":64,"FastCGICache":true,)"
        R"("BandwidthLimitMbps":2,"BandwidthLimitRate":"256k","AllowIPs":["203.0.113.0/24"],)"
        R"("DenyIPs":["198.51.100.7"],"WafEnabled":true,"AppType":"nodejs","AppPort":3000,)"
        R"("HasQuic":true,"Subdomains":[{"FullName":"blog.plain.test",)"
        R"("DocumentRoot":"/var/www/customers/alice/blog","PHPVersion":"8.2","AppType":"",)"
        R"("AppPort":0,"RedirectHTTPToHTTPS":false,"SSLCertificate":"/snake.pem",)"
        R"("SSLCertificateKey":"/snake.key","HasQuic":true}],)"
        R"("LogDir":"/var/log/tamrel-sites/alice"})");
}

TEST(BuildSiteVhostData, CertificateForcesRedirectAndQuicFollowsNginx) {
    SiteVhostSettings s = settings();
    NginxVhostData plain = buildSiteVhostData(s, certificateFor, true);
    EXPECT_FALSE(plain.RedirectHTTPToHTTPS);
    EXPECT_EQ(plain.SSLCertificate, "/snake.pem");
    // HasQuic does not depend on the certificate; it is true here although the site has only the
    // fall-back pair.
    EXPECT_TRUE(plain.HasQuic);

    s.Domain = "le.test";
    NginxVhostData le = buildSiteVhostData(s, certificateFor, true);
    // Nothing in the settings asks for the redirect; it follows from the certificate alone.
    EXPECT_TRUE(le.RedirectHTTPToHTTPS);
    EXPECT_EQ(le.SSLCertificateKey, "/le/le.test/privkey.pem");

    // QUIC needs both the site's setting and nginx's support, so each is switched off once with
    // the other left on.
    s.Performance.HTTP3Enabled = false;
    EXPECT_FALSE(buildSiteVhostData(s, certificateFor, true).HasQuic);
    s.Performance.HTTP3Enabled = true;
    EXPECT_FALSE(buildSiteVhostData(s, certificateFor, false).HasQuic);
}

TEST(BuildSiteVhostData, AppTypesAndSubdomains) {
    SiteVhostSettings s = settings();
    // For the site itself, nodejs and static are kept, while an empty or other type becomes php.
    for (auto [given, want] : std::initializer_list<std::pair<const char*, const char*>>{
             {"nodejs", "nodejs"}, {"static", "static"}, {"", "php"}, {"wordpress", "php"}}) {
        s.AppType = given;
        EXPECT_EQ(buildSiteVhostData(s, certificateFor, false).AppType, want) << given;
    }
    s.Domain = "le.test";
    s.AppType = "";
    // The first three are kept. port0 is dropped because a container needs a port, noroot because
    // a php subdomain needs a document root, and the last because it has no name. app.le.test
    // shows that a container with a port needs no document root.
    s.Subdomains = {
        {"own.le.test", "/var/www/customers/alice/own", "", "", 0},
        {"blog.le.test", "/var/www/customers/alice/blog", "8.3", "wordpress", 0},
        {"app.le.test", "", "", "container", 8080},
        {"port0.le.test", "", "", "container", 0},
        {"noroot.le.test", "", "", "php", 0},
        {"", "/var/www/customers/alice/x", "", "", 0},
    };
    NginxVhostData d = buildSiteVhostData(s, certificateFor, false);
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(d.Subdomains.size(), 3u);
    EXPECT_EQ(d.Subdomains[0].SSLCertificate, "/le/own.le.test/fullchain.pem");
    EXPECT_EQ(d.Subdomains[0].PHPVersion, "8.2");
    // blog.le.test has no certificate of its own and takes the site's, while own.le.test above
    // keeps its own.
    EXPECT_EQ(d.Subdomains[1].SSLCertificate, "/le/le.test/fullchain.pem");
    EXPECT_EQ(d.Subdomains[1].PHPVersion, "8.3");
    EXPECT_EQ(d.Subdomains[1].AppType, "wordpress");  // as requested
    // The redirect comes with the certificate taken from le.test, as app.le.test has none itself.
    EXPECT_TRUE(d.Subdomains[2].RedirectHTTPToHTTPS);
}

// The templates' text where its exact form matters to nginx or to other parts of the agent.
class VhostTemplateText : public ::testing::Test {
  protected:
    // The file must name an embedded template, as the lookup is dereferenced unchecked. The
    // directive flag chooses how HTTP/2 is written: true gives a separate `http2 on;`, false puts
    // http2 on the listen lines.
    static std::string render(const char* file, const NginxVhostData& data, bool directive) {
        auto t = tmpl::Template::parse(file, *tmpl::findEmbeddedTemplate(file),
                                       tmpl::vhostTemplateFuncs([=] { return directive; }));
        EXPECT_TRUE(t) << t.error().text();
        auto out = t->render(vhostTemplateData(data));
        EXPECT_TRUE(out) << out.error().text();
        return out.value_or("");
    }
};

TEST_F(VhostTemplateText, HTTPSHeadWithQuic) {
    SiteVhostSettings s = settings();
    s.Domain = "le.test";
    s.Aliases = {"www.le.test"};
    s.PreviewDomain = "p.preview.test";
    std::string text =
        render("nginx_vhost.tmpl", buildSiteVhostData(s, certificateFor, true), true);
    // Matched as one string, so the order of the lines counts as well as their presence. The
    // aliases and then the preview domain follow the main domain in server_name.
    EXPECT_THAT(text, HasSubstr("server {\n    listen 443 ssl;\n    listen [::]:443 ssl;\n"
                                "    http2 on;\n    listen 443 quic;\n    listen [::]:443 quic;\n"
                                "    http3 on;\n    server_name le.test www.le.test "
                                "p.preview.test;\n"));
    EXPECT_THAT(text, HasSubstr("    add_header Alt-Svc 'h3=\":443\"; ma=86400' always;\n"
                                "    add_header Strict-Transport-Security"));
    EXPECT_THAT(text, HasSubstr("    location / {\n        return 301 https://$host$request_uri;"));

    // Two things change for this render: HTTP/3 is off for the site and the directive flag is
    // false, so the older listen form is expected and Alt-Svc must be gone.
    s.Performance.HTTP3Enabled = false;
    std::string site =
        render("nginx_vhost.tmpl", buildSiteVhostData(s, certificateFor, true), false);
    EXPECT_THAT(site, HasSubstr("    listen 443 ssl http2;\n    listen [::]:443 ssl http2;\n"));
    EXPECT_THAT(site, Not(HasSubstr("Alt-Svc")));
    // The proxy vhost announces HTTP/3 whatever the site's setting.
    std::string proxy =
        render("nginx_proxy_vhost.tmpl", buildSiteVhostData(s, certificateFor, true), false);
    EXPECT_THAT(proxy, HasSubstr("    add_header Alt-Svc 'h3=\":443\"; ma=86400' always;\n"));
    // The proxy vhost only announces HTTP/3 and has no quic listen line itself.
    EXPECT_THAT(proxy, Not(HasSubstr("quic")));
}

TEST_F(VhostTemplateText, PlainSiteHasNoTLSAndAccessListsInOrder) {
    SiteVhostSettings s = settings();
    s.Access = {.AllowIPs = {"203.0.113.0/24"}, .DenyIPs = {"198.51.100.7"}, .WafEnabled = true};
    std::string text =
        render("nginx_vhost.tmpl", buildSiteVhostData(s, certificateFor, true), true);
    EXPECT_THAT(text, Not(HasSubstr("ssl")));
    EXPECT_THAT(text, Not(HasSubstr("quic")));
    // The customer's exclusions file has to come before the general rules include.
    EXPECT_THAT(text, HasSubstr("    modsecurity on;\n"
                                "    modsecurity_rules_file /etc/nginx/modsec.d/"
                                "alice_exclusions.conf;\n"
                                "    modsecurity_rules_file /etc/nginx/modsecurity_includes.conf;"
                                "\n"));
    EXPECT_THAT(text, HasSubstr("    deny 198.51.100.7;\n    allow 203.0.113.0/24;\n"
                                "    deny all;\n"));
    // The closing brace is part of the match, so these two includes must be the last lines of the
    // server block.
    EXPECT_THAT(text, HasSubstr("    include /etc/nginx/errordocs.d/alice.conf;\n"
                                "    include /etc/nginx/custom.d/alice.conf;\n}\n"));
}

}  // namespace
}  // namespace tamrel::sites
