/*
 * Checks the decisions and texts behind the webmail, mail host, panel and groupware vhosts. Small
 * functions pick the engine, the PHP socket, the base domain and the host name; their results are
 * the kind of values a record carries into the vhost builders. The rendered texts are tested by
 * telling fragments and line counts, not as whole files. The last tests cover start-up helpers
 * that read or rewrite small configuration texts.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/tmpl/vhost_funcs.hpp"
#include "mailsvc/webmail/groupware_vhost.hpp"
#include "mailsvc/webmail/mail_templates.hpp"
#include "mailsvc/webmail/mail_vhost_record.hpp"
#include "mailsvc/webmail/mailhost_vhost.hpp"
#include "mailsvc/webmail/panel_hostname.hpp"
#include "mailsvc/webmail/panel_vhost.hpp"
#include "mailsvc/webmail/webmail_engine.hpp"
#include "mailsvc/webmail/webmail_startup_steps.hpp"
#include "mailsvc/webmail/webmail_vhost.hpp"

namespace tamrel::mailsvc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* defaultAgent = "https://127.0.0.1:50000";
constexpr const char* assets = "/usr/share/GNUstep/SOGo/WebServerResources";

// The shared SOGo proxy block, as an include places it.
std::string sogoProxyBlock(const std::string& assets, const std::string& agentAddress) {
    // Only the asset path and the agent address are set; the other record fields keep their
    // defaults.
    return renderMailTemplate("mail_sogo_proxy.tmpl",
                              mailTemplateData({.assets = assets, .agentAddress = agentAddress}))
        .value();
}

// Counts line feeds, so a last line without one is not included.
size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(WebmailEngine, MarkerDecidesAndAMissingMarkerFollowsRoundcube) {
    struct Case {
        std::optional<std::string> marker;
        bool roundcube;
        bool sogo;
    };
    // The marker is trimmed and compared without regard to case, but as a whole word: " SOGo \n"
    // counts and "sogo2" does not. An empty or unknown marker still counts as a marker and means
    // not SOGo, even when Roundcube is absent.
    for (const Case& c : {
             Case{std::nullopt, true, false},
             Case{std::nullopt, false, true},
             Case{" SOGo \n", true, true},
             Case{"sogo\n", false, true},
             Case{"roundcube\n", false, false},
             Case{"x", false, false},
             Case{"", false, false},
             Case{"sogo2\n", false, false},
         }) {
        EXPECT_EQ(engineIsSOGo(c.marker, c.roundcube), c.sogo)
            << c.marker.value_or("(none)") << " roundcube=" << c.roundcube;
    }
}

TEST(WebmailEngine, PanelSocketIsTheSharedPoolSocketSortingLast) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> branches;
        const char* socket;
    };
    // Sockets that were found win over the branch list: in the first case 8.4 is a known branch,
    // yet the 8.3 socket is chosen. Branches matter only when no name fits, as in the third case,
    // where one name has no version, one has letters in its place and one is a pid file. With
    // neither, 8.4 is the default.
    for (const Case& c : {
             // A customer's socket never counts, however it sorts.
             Case{{"php8.3-fpm.sock", "php8.4-fpm-fpm.sock"},
                  {"8.3", "8.4"},
                  "/run/php/php8.3-fpm.sock"},
             // Byte order: "8.10" ranks below "8.4".
             Case{{"php8.10-fpm.sock", "php8.4-fpm.sock"}, {}, "/run/php/php8.4-fpm.sock"},
             Case{{"php-fpm.sock", "phpx.y-fpm.sock", "php8.2-fpm.pid"},
                  {"8.1", "8.2"},
                  "/run/php/php8.2-fpm.sock"},
             Case{{}, {}, "/run/php/php8.4-fpm.sock"},
         }) {
        EXPECT_EQ(choosePanelSocket(c.names, c.branches), c.socket);
    }
}

TEST(SOGoProxyBlock, FortySixLinesProxyingSSOToTheAgentAddress) {
    const std::string block = sogoProxyBlock(assets, defaultAgent);
    // The block ends without a line feed, so one is added to make the count of line feeds equal
    // the count of lines.
    EXPECT_EQ(lineCount(block + "\n"), 46u);
    EXPECT_TRUE(block.starts_with("    # Static SOGo assets"));
    EXPECT_TRUE(block.ends_with("\n    }"));
    EXPECT_THAT(block, HasSubstr("    location = /groupware-sso {\n"
                                 "        proxy_pass https://127.0.0.1:50000;\n"
                                 "        proxy_ssl_verify off;\n"));
    // The slash at the end is supplied by the template, as the path passed in has none.
    EXPECT_THAT(block, HasSubstr("        alias /usr/share/GNUstep/SOGo/WebServerResources/;\n"));

    // A second address proves that the agent address is not fixed in the template: the default
    // port must vanish completely, while SOGo's own backend on port 20000 must stay.
    const std::string moved = sogoProxyBlock(assets, "https://10.0.0.5:8443");
    EXPECT_THAT(moved, HasSubstr("        proxy_pass https://10.0.0.5:8443;\n"));
    EXPECT_THAT(moved, Not(HasSubstr("50000")));
    EXPECT_THAT(moved, HasSubstr("proxy_pass http://127.0.0.1:20000;"));
}

// Every form of every vhost is filled completely and ends with a line feed.
TEST(WebmailVhosts, EveryFormIsFilledAndEndsWithALineFeed) {
    const std::string listen = tmpl::http2ListenLines("443", false);
    // Each text is kept with a label, so that a failure in the shared loop below tells which form
    // it came from.
    std::vector<std::pair<std::string, std::string>> texts;
    for (bool sogo : {false, true}) {
        for (bool cert : {false, true}) {
            const std::string form = fmt::format("webmail sogo={} cert={}", sogo, cert);
            texts.emplace_back(form, webmailVhostText({.host = "webmail.example.test",
                                                       .socket = "/run/php/php8.2-fpm.sock",
                                                       .certPath = "/c/fullchain.pem",
                                                       .keyPath = "/c/privkey.pem",
                                                       .hasCert = cert,
                                                       .sogo = sogo,
                                                       .listen = listen,
                                                       .assets = assets,
                                                       .agentAddress = defaultAgent})
                                         .value());
            texts.emplace_back(fmt::format("mailhost sogo={} cert={}", sogo, cert),
                               mailHostVhostText({.host = "mail.example.test",
                                                  .base = "example.test",
                                                  .certPath = "/c/fullchain.pem",
                                                  .keyPath = "/c/privkey.pem",
                                                  .hasCert = cert,
                                                  .sogo = sogo,
                                                  .listen = listen})
                                   .value());
        }
        texts.emplace_back(fmt::format("panel sogo={}", sogo),
                           panelVhostText({.host = "panel.example.test",
                                           .socket = "/run/php/php8.2-fpm.sock",
                                           .certPath = "/etc/tamrel/ssl/panel.crt",
                                           .keyPath = "/etc/tamrel/ssl/panel.key",

                                           .sogo = sogo,
                                           .expires = "2027-03-01T09:15:00Z",
                                           .listen = tmpl::http2ListenLines("3443", false),
                                           .assets = assets,
                                           .agentAddress = defaultAgent})
                               .value());
    }
    // From here on the texts exist in one form each, since neither engine nor certificate flag is
    // passed to them.
    texts.emplace_back(
        "groupware",
        groupwareHTTPSVhost("example.test", "/etc/letsencrypt/live/groupware.example.test", assets,
                            defaultAgent)
            .value());
    texts.emplace_back("groupware catch-all", groupwareHTTPCatchallText().value());
    texts.emplace_back("client config",
                       mailHostClientConfigText("mail.example.test", "example.test").value());
    texts.emplace_back("autodiscover", mailHostAutodiscoverText("mail.example.test").value());
    for (const auto& [form, text] : texts) {
        // Braces that survive rendering would mean a placeholder was left unfilled.
        EXPECT_THAT(text, Not(HasSubstr("{{"))) << form;
        EXPECT_THAT(text, Not(HasSubstr("}}"))) << form;
        // Exactly one line feed must close the text: none fails, and so does a blank line at the
        // end.
        EXPECT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n")) << form;
    }
}

TEST(WebmailVhosts, SOGoFormNeedsTheEngineAndTakesTheNewerListenForm) {
    MailVhostRecord in{.host = "webmail.example.test",
                       .socket = "/run/php/php8.2-fpm.sock",
                       .certPath = "/etc/letsencrypt/live/webmail.example.test/fullchain.pem",
                       .keyPath = "/etc/letsencrypt/live/webmail.example.test/privkey.pem",
                       .hasCert = true,
                       .sogo = true,
                       .listen = tmpl::http2ListenLines("443", true),
                       .assets = assets,
                       .agentAddress = defaultAgent};
    const std::string sogo = webmailVhostText(in).value();
    // The newer form keeps "ssl" on the listen lines and moves HTTP/2 to a directive of its own,
    // all at the indentation of the server block.
    EXPECT_THAT(sogo, HasSubstr("server {\n"
                                "    listen 443 ssl;\n"
                                "    listen [::]:443 ssl;\n"
                                "    http2 on;\n"
                                "    server_name webmail.example.test;\n"
                                "\n"
                                "    ssl_certificate     "
                                "/etc/letsencrypt/live/webmail.example.test/fullchain.pem;\n"));
    // The proxy block brings no final line feed, so the template has to supply the one after its
    // closing brace as well as the blank line.
    EXPECT_THAT(sogo, HasSubstr("client_body_buffer_size 128k;\n    }\n\n}\n"));
    // The form's 20 lines, the proxy block's 46 in place of its line, three listen lines in place
    // of one.
    EXPECT_EQ(lineCount(sogo), 20u - 1 + 46 + 2);

    // Only the engine flag changes, so every difference in the second text comes from the engine.
    in.sogo = false;
    const std::string roundcube = webmailVhostText(in).value();
    EXPECT_THAT(roundcube, HasSubstr("fastcgi_pass unix:/run/php/php8.2-fpm.sock;"));
    EXPECT_THAT(roundcube, Not(HasSubstr("SOGo")));
}

TEST(MailHostVhost, KeepsTheBaseDomainAndSendsVisitorsToAWebmailHost) {
    // The host deliberately does not start with "mail.", so its base domain cannot be worked out
    // from the name and has to come from the record.
    MailVhostRecord in{.host = "imap.example.test", .base = "example.test", .sogo = true};
    const std::string sogo = mailHostVhostText(in).value();
    // The base domain is read back out of the rendered vhost, so the file itself preserves it for
    // later runs. Changing the comment line that carries it would break this reading.
    EXPECT_EQ(keptBaseDomain(sogo), "example.test");
    // Visitors are sent to "webmail." plus the base domain, not plus the mail host; SOGo adds its
    // own path.
    EXPECT_THAT(
        sogo, HasSubstr("    location / { return 301 https://webmail.example.test/SOGo/; }\n}\n"));
    EXPECT_THAT(
        sogo,
        HasSubstr("alias /var/lib/tamrel/mail-autoconfig/imap.example.test/mail/config-v1.1.xml;"));

    in.sogo = false;
    EXPECT_THAT(mailHostVhostText(in).value(),
                HasSubstr("    location / { return 301 https://webmail.example.test/; }\n}\n"));

    // A vhost of an older agent keeps no base: it is worked out from the host.
    EXPECT_EQ(keptBaseDomain("# Mail host mail.a.test — managed by tamrel Sitedesk\nserver {\n"),
              std::nullopt);
    // A value that is not a plain domain name counts as no base at all, which keeps the ";" from
    // reaching a newly written vhost.
    EXPECT_EQ(keptBaseDomain("# Base domain: bad;name\n"), std::nullopt);
    // Only a leading "mail." is cut off. "imap.a.test" comes back whole, so for such hosts the
    // kept line is the only source of the right base.
    EXPECT_EQ(derivedBaseDomain("mail.a.test"), "a.test");
    EXPECT_EQ(derivedBaseDomain("imap.a.test"), "imap.a.test");

    const std::string config =
        mailHostClientConfigText("imap.example.test", "example.test").value();
    // The provider is identified by the base domain, which is the part after the @ in the users'
    // addresses.
    EXPECT_THAT(config, HasSubstr("<emailProvider id=\"example.test\">\n"
                                  "    <domain>example.test</domain>\n"
                                  "    <displayName>example.test</displayName>\n"));
    // The server name is the mail host, in contrast to the provider id; 587 is the standard
    // submission port.
    EXPECT_THAT(config,
                HasSubstr("<hostname>imap.example.test</hostname>\n      <port>587</port>"));
}

TEST(PanelVhost, SecurityTxtExpiresTwelveMonthsAheadInUTC) {
    using namespace std::chrono;
    struct Case {
        sys_days day;
        seconds time;
        const char* expires;
    };
    // Twelve calendar months are added, not 365 days: from 2027-12-31 that many days would end on
    // 2028-12-30, because 2028 is a leap year. February 29 has no counterpart in 2029 and moves
    // forward to March 1 instead of back to February 28.
    for (const Case& c : {
             Case{2028y / February / 29, 9h + 15min, "2029-03-01T09:15:00Z"},
             Case{2026y / March / 1, 0s, "2027-03-01T00:00:00Z"},
             Case{2027y / December / 31, 23h + 59min + 59s, "2028-12-31T23:59:59Z"},
         }) {
        EXPECT_EQ(securityTxtExpires(c.day + c.time), c.expires);
    }
}

TEST(PanelVhost, WebmailBlockFollowsTheEngine) {
    MailVhostRecord in{.host = "panel.example.test",
                       .socket = "/run/php/php8.2-fpm.sock",
                       .certPath = "/etc/tamrel/ssl/panel.crt",
                       .keyPath = "/etc/tamrel/ssl/panel.key",

                       .sogo = true,
                       .expires = "2027-03-01T09:15:00Z",
                       .listen = tmpl::http2ListenLines("3443", false),
                       .assets = assets,
                       .agentAddress = "https://127.0.0.1:8443"};
    const std::string sogo = panelVhostText(in).value();
    // An exact-match location is enough with SOGo, since /webmail only redirects to the engine's
    // own path.
    EXPECT_THAT(sogo, HasSubstr("\n    location = /webmail { return 301 /SOGo/; }\n"));
    EXPECT_THAT(sogo, HasSubstr("proxy_pass https://127.0.0.1:8443;"));
    EXPECT_THAT(sogo, Not(HasSubstr("alias /usr/share/roundcube;")));
    // The backslash and n are two literal characters in the vhost, inside a quoted nginx string,
    // and not a line break in the file.
    EXPECT_THAT(sogo, HasSubstr("Expires: 2027-03-01T09:15:00Z\\n"));
    EXPECT_THAT(
        sogo,
        HasSubstr("Canonical: https://panel.example.test:3443/.well-known/security.txt\\n\";"));
    EXPECT_THAT(sogo, HasSubstr("    location = /.well-known/security.txt {\n"));
    EXPECT_THAT(sogo, HasSubstr("gzip_types "));

    // With Roundcube the same path becomes a prefix location that serves the files directly.
    in.sogo = false;
    const std::string roundcube = panelVhostText(in).value();
    EXPECT_THAT(roundcube,
                HasSubstr("\n    location /webmail {\n        alias /usr/share/roundcube;\n"));
    // Neither the redirect nor any proxy location of the other engine may remain.
    EXPECT_THAT(roundcube, Not(HasSubstr("/SOGo")));
}

}  // namespace
}  // namespace tamrel::mailsvc

namespace tamrel::mailsvc {
namespace {

TEST(PanelHostname, ServerNameFirstThenTheCertificateLineage) {
    struct Case {
        const char* vhost;
        const char* host;
    };
    // The catch-all name "_" is skipped wherever it stands, within a line or on an earlier line.
    // Only then does the lineage directory of ssl_certificate count; the ssl_certificate_key line
    // is passed over although it comes first. A certificate outside a lineage leaves "_" as the
    // result, and a vhost without server_name gives an empty string.
    for (const Case& c : {
             Case{"server {\n  server_name panel.example.test _;\n}\n", "panel.example.test"},
             Case{"server_name _;\nserver_name _ panel.example.test;\n", "panel.example.test"},
             Case{
                 "server_name _;\n    ssl_certificate_key "
                 "/etc/letsencrypt/live/key.test/privkey.pem;\n"
                 "    ssl_certificate     /etc/letsencrypt/live/cert.example.test/fullchain.pem;\n",
                 "cert.example.test"},
             Case{"server_name _;\n    ssl_certificate /etc/tamrel/ssl/panel.crt;\n", "_"},
             Case{"listen 80;\n", ""},
         }) {
        EXPECT_EQ(panelHostnameFromVhost(c.vhost), c.host) << c.vhost;
    }
}

}  // namespace
}  // namespace tamrel::mailsvc

namespace tamrel::mailsvc {
namespace {

TEST(WebmailStartupSteps, PanelAddressForThePasswordDriver) {
    // Indentation and the surrounding quotes are removed, but the slash at the end of the address
    // is kept.
    EXPECT_EQ(apiEnvValueIn("DB_USER=x\n  PANEL_BASE_URL=\"https://panel.example.test/\"\n",
                            "PANEL_BASE_URL"),
              "https://panel.example.test/");
    // The key must match up to the equals sign; a longer key that merely begins with it gives an
    // empty value.
    EXPECT_EQ(apiEnvValueIn("PANEL_BASE_URL_OLD=x\n", "PANEL_BASE_URL"), "");
    struct Case {
        const char* url;
        bool safe;
    };
    for (const Case& c : {
             Case{"https://panel.example.test", true},
             Case{"https://panel.example.test:3443/base", true},
             Case{"http://127.0.0.1:3000", true},
             Case{"http://[::1]:3000", true},
             Case{"http://localhost", true},
             Case{"http://panel.example.test", false},
             Case{"http://10.0.0.1", false},
             Case{"https://panel.example.test/\";system('id');//", false},
             Case{"https://panel.example.test/$x", false},
             Case{"https://panel.example.test/a\\b", false},
             Case{"https://panel.example.test/\nphpinfo();", false},
             Case{"https://user@panel.example.test", false},
             Case{"ftp://panel.example.test", false},
             Case{"https://", false},
         }) {
        EXPECT_EQ(isSafePanelBaseURL(c.url), c.safe) << c.url;
    }
}

TEST(WebmailStartupSteps, SieveScriptAndAuthMechanismsFiles) {
    // The "sieve script:" heading is dropped only when it is there, so text without it passes
    // through unchanged.
    EXPECT_EQ(sieveScriptBody("sieve script:\nrequire \"fileinto\";\n"), "require \"fileinto\";\n");
    EXPECT_EQ(sieveScriptBody("require \"fileinto\";\n"), "require \"fileinto\";\n");

    const std::string listener = "# tamrel — Dovecot SASL for Postfix\nservice auth {\n}\n";
    EXPECT_EQ(authMechanismsConf(""), "auth_mechanisms = plain login\n");
    // The setting goes in front and the existing service block is kept as it was, so the Postfix
    // listener survives.
    EXPECT_EQ(authMechanismsConf(listener), "auth_mechanisms = plain login\n" + listener);
    // An older setting is replaced, not joined by a second line, and the result equals the one for
    // a file that never had it.
    EXPECT_EQ(authMechanismsConf("auth_mechanisms = plain\n" + listener),
              "auth_mechanisms = plain login\n" + listener);
    // No value means the file is already right and nothing has to be written, which differs from
    // an empty text.
    EXPECT_EQ(authMechanismsConf("auth_mechanisms = plain login\n"), std::nullopt);
}

}  // namespace
}  // namespace tamrel::mailsvc
