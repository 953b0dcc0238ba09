// The exact texts of the mail vhosts and the mail clients' configuration files, compared with the
// files under webmail_texts/ byte for byte.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tmpl/vhost_funcs.hpp"
#include "mailsvc/webmail/groupware_vhost.hpp"
#include "mailsvc/webmail/mailhost_vhost.hpp"
#include "mailsvc/webmail/panel_vhost.hpp"
#include "mailsvc/webmail/webmail_vhost.hpp"

namespace tamrel::mailsvc {
namespace {

// Derived from the path of this source file as compiled, so the source tree has to be present and
// reachable when the test runs.
const std::filesystem::path expectedDir =
    std::filesystem::path(__FILE__).parent_path() / "webmail_texts";

// Binary mode keeps line endings untouched for the byte comparison. A missing file is not reported
// as such: it reads as an empty string and shows up as a mismatch against the rendered text.
std::string expectedText(const std::string& name) {
    std::ifstream in(expectedDir / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The name is both the file to compare with and the label printed on a mismatch.
struct RenderedText {
    std::string name;
    std::string text;
};

// Yields 14 texts: for each of the two engines two webmail forms, two mail host forms and one
// panel, which makes ten, plus four that do not depend on the engine. A form added here needs a
// file of the same name in the expected directory.
std::vector<RenderedText> renderedTexts() {
    std::vector<RenderedText> texts;
    const std::string assets = "/usr/share/GNUstep/SOGo/WebServerResources";
    for (bool sogo : {false, true}) {
        const char* engine = sogo ? "sogo" : "roundcube";
        for (bool cert : {false, true}) {
            const char* form = cert ? "tls" : "plain";
            // The newer listen form is tied to the certificate flag here, so webmail with TLS is
            // rendered with "http2 on".
            texts.push_back({fmt::format("webmail-{}-{}.conf", engine, form),
                             webmailVhostText({.host = "webmail.example.test",
                                               .socket = "/run/php/php8.2-fpm.sock",
                                               .certPath = "/c/webmail/fullchain.pem",
                                               .keyPath = "/c/webmail/privkey.pem",
                                               .hasCert = cert,
                                               .sogo = sogo,
                                               .listen = tmpl::http2ListenLines("443", cert),
                                               .assets = assets,
                                               .agentAddress = "https://127.0.0.1:50000"})
                                 .value()});
            // The listen flag is inverted compared with the webmail form, so the mail host with
            // TLS covers the older listen lines.
            texts.push_back({fmt::format("mailhost-{}-{}.conf", engine, form),
                             mailHostVhostText({.host = "imap.example.test",
                                                .base = "example.test",
                                                .certPath = "/c/imap/fullchain.pem",
                                                .keyPath = "/c/imap/privkey.pem",
                                                .hasCert = cert,
                                                .sogo = sogo,
                                                .listen = tmpl::http2ListenLines("443", !cert)})
                                 .value()});
        }
        // The panel has no plain form, so its listen form varies with the engine instead. The
        // expiry is a fixed string; one taken from the clock would change the text on every run.
        texts.push_back({fmt::format("panel-{}.conf", engine),
                         panelVhostText({.host = "panel.example.test",
                                         .socket = "/run/php/php8.3-fpm.sock",
                                         .certPath = "/etc/tamrel/ssl/panel.crt",
                                         .keyPath = "/etc/tamrel/ssl/panel.key",

                                         .sogo = sogo,
                                         .expires = "2027-03-01T09:15:00Z",
                                         .listen = tmpl::http2ListenLines("3443", sogo),
                                         .assets = "/srv/sogo-assets",
                                         .agentAddress = "https://10.0.0.5:8443"})
                             .value()});
    }
    texts.push_back({"groupware-https.conf",
                     groupwareHTTPSVhost("shop.test", "/etc/letsencrypt/live/groupware.shop.test",
                                         assets, "https://127.0.0.1:50000")
                         .value()});
    texts.push_back({"groupware-catchall.conf", groupwareHTTPCatchallText().value()});
    // Host and base domain differ on purpose, so a template that mixed them up would not match its
    // file.
    texts.push_back(
        {"config-v1.1.xml", mailHostClientConfigText("imap.example.test", "example.test").value()});
    texts.push_back({"autodiscover.xml", mailHostAutodiscoverText("imap.example.test").value()});
    return texts;
}

// Every mismatch is reported with its file name, and the loop goes on, so one run shows all the
// forms that changed.
TEST(MailVhostTexts, EveryFormRendersItsTextByteForByte) {
    for (const RenderedText& rendered : renderedTexts()) {
        EXPECT_EQ(rendered.text, expectedText(rendered.name)) << rendered.name;
    }
}

}  // namespace
}  // namespace tamrel::mailsvc
