// The start-up steps that keep nginx loadable when certificate files vanish and harden what the
// panel vhost sends, each judged by the real "nginx -t".
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/host/dpkg_installed.hpp"
#include "core/host/host_paths.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "startup/certs/customer_certs_loadable.hpp"
#include "startup/certs/snakeoil_pair.hpp"
#include "startup/panel/panel_cert_loadable.hpp"
#include "startup/panel/panel_fullchain.hpp"
#include "startup/panel/panel_security_headers.hpp"
#include "startup/vhosts/nginx_server_header.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/nginx_workers.hpp"
#include "support/test_certs.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Takes certificate files away or adds to them, calls one start-up step in the test process, and
// compares the vhost files with texts rendered here. The fixture stops nginx, clears the vhosts
// and certificates and builds a panel vhost on a fresh certificate, reached through a link. The
// snakeoil pair is made once for the suite and shared, so a test that moves it has to put it back.
// Several tests call a step a second time, to show that it settles and neither writes nor reloads
// again.
constexpr const char* panelFile = "/etc/nginx/sites-available/tamrel-sitedesk.conf";
// The first line has no indentation and the second has four blanks, so the text matches a swapped
// vhost once four blanks are put in front of it.
const std::string snakeoilLines = std::string("ssl_certificate ") + host::snakeoilCertPath +
                                  ";\n    ssl_certificate_key " + host::snakeoilKeyPath + ";";

// The panel vhost in the shape its renderer writes: a catch-all block, then the panel's own
// block on the panel certificate links.
std::string panelVhost() {
    // The catch-all block has no certificate lines, so a swap must leave it alone. The
    // Cache-Control line in the second block is where the security headers are expected to follow.
    return "server {\n    listen 127.0.0.1:8480;\n    server_name _;\n    return 444;\n}\n"
           "server {\n    listen 127.0.0.1:8443 ssl;\n    server_name panel.test;\n"
           "    ssl_certificate /etc/tamrel/ssl/panel.crt;\n"
           "    ssl_certificate_key /etc/tamrel/ssl/panel.key;\n"
           "    location / {\n"
           "        add_header Cache-Control \"no-cache, no-store, must-revalidate\";\n"
           "        return 200 \"panel\\n\";\n    }\n}\n";
}

std::string customerVhost(const std::string& name, int port, const std::string& cert,
                          const std::string& key) {
    // The key line is indented by a tab and the certificate line by four blanks. The expected
    // texts come from this same function with other paths, so a swap that changed the indentation
    // would fail.
    return "server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n    server_name " +
           name + ";\n    ssl_certificate " + cert + ";\n\tssl_certificate_key " + key +
           ";\n    return 200 \"" + name + "\\n\";\n}\n";
}

std::string httpsAnswer(int port) {
    // With -k curl takes self-signed certificates, so the answer tells which site replied and not
    // whether its certificate is valid.
    return runShell("curl -sk https://127.0.0.1:" + std::to_string(port) + "/").output;
}

class TLSFallbacks : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { startup::ensureSnakeoilPair(); }
    void SetUp() override {
        // The semicolon after the stop lets the removal go on even if systemctl fails.
        shell(
            "systemctl stop nginx; rm -rf /etc/nginx/sites-enabled/* /etc/nginx/sites-available/*"
            " /etc/tamrel/ssl /etc/letsencrypt/live /srv/certs");
        ASSERT_FALSE(
            makeTestCert("/etc/tamrel/ssl", "panel.test", {"panel.test"}).certPath.empty());
        // The test certificate comes with the file names of a full chain and its key; the panel
        // vhost refers to panel.crt and panel.key.
        shell(
            "mv /etc/tamrel/ssl/fullchain.pem /etc/tamrel/ssl/panel.crt && "
            "mv /etc/tamrel/ssl/privkey.pem /etc/tamrel/ssl/panel.key");
        put(panelFile, panelVhost());
        shell(std::string("ln -s ") + panelFile + " " + nginx::panelVhost());
    }
};

TEST_F(TLSFallbacks, APanelVhostWhoseCertificateVanishedIsSwappedToTheSnakeoilPairOnce) {
    // The certificate goes and the key stays, which is enough for nginx to refuse the
    // configuration.
    shell("rm /etc/tamrel/ssl/panel.crt");
    size_t before = systemctlCalls().size();
    startup::ensurePanelCertLoadable();

    EXPECT_THAT(fileText(panelFile), HasSubstr("    " + snakeoilLines));
    // The vhost is reached through a link in the enabled directory. A rewrite that replaced the
    // link by a plain file would cut it off from sites-available.
    EXPECT_TRUE(stdfs::is_symlink(nginx::panelVhost()));
    EXPECT_THAT(callsSince(before), Contains("reload nginx"));
    expectNginxAccepts();

    // The state is recorded after the first swap, so the second run is measured against the
    // repaired files.
    auto state = hostState({"/etc/nginx"});
    before = systemctlCalls().size();
    startup::ensurePanelCertLoadable();
    EXPECT_EQ(hostState({"/etc/nginx"}), state);
    EXPECT_THAT(callsSince(before), Not(Contains("reload nginx")));
}

TEST_F(TLSFallbacks, CustomerVhostsAreSwappedLineByLineAndNginxServesEverySiteAfterward) {
    // Four sites, one for each situation: a loses its certificate, b its key, c keeps both, and d
    // is already on the snakeoil pair.
    TestCert a = makeTestCert("/srv/certs/a", "a.test", {"a.test"});
    TestCert b = makeTestCert("/srv/certs/b", "b.test", {"b.test"});
    TestCert c = makeTestCert("/srv/certs/c", "c.test", {"c.test"});
    const std::string on = "/etc/nginx/sites-enabled/";
    put(on + "u1-a.test.conf", customerVhost("a.test", 8501, a.certPath, a.keyPath));
    put(on + "u1-b.test.conf", customerVhost("b.test", 8502, b.certPath, b.keyPath));
    put(on + "u1-c.test.conf", customerVhost("c.test", 8503, c.certPath, c.keyPath));
    const std::string onPair =
        customerVhost("d.test", 8504, host::snakeoilCertPath, host::snakeoilKeyPath);
    put(on + "u1-d.test.conf", onPair);
    shell("rm " + a.certPath + " " + b.keyPath);  // a: certificate gone, key kept; b: key gone

    size_t before = systemctlCalls().size();
    startup::ensureCustomerCertsLoadable();

    EXPECT_EQ(fileText(on + "u1-a.test.conf"),
              customerVhost("a.test", 8501, host::snakeoilCertPath, host::snakeoilKeyPath));
    // Key gone alone: nginx takes no certificate with another key, so the pair goes too.
    EXPECT_EQ(fileText(on + "u1-b.test.conf"),
              customerVhost("b.test", 8502, host::snakeoilCertPath, host::snakeoilKeyPath));
    // A site with both files present keeps its own certificate, even though the same run swaps its
    // neighbours.
    EXPECT_EQ(fileText(on + "u1-c.test.conf"),
              customerVhost("c.test", 8503, c.certPath, c.keyPath));
    EXPECT_EQ(fileText(on + "u1-d.test.conf"), onPair);
    // The panel vhost is its own step's.
    EXPECT_EQ(fileText(panelFile), panelVhost());
    EXPECT_THAT(callsSince(before), Contains("reload nginx"));
    expectNginxAccepts();

    // An nginx started afterwards serves every site.
    shell("systemctl start nginx");
    // nginx loads its configuration as a whole, so one missing certificate would have kept all of
    // these ports from answering.
    EXPECT_EQ(httpsAnswer(8501), "a.test\n");
    EXPECT_EQ(httpsAnswer(8502), "b.test\n");
    EXPECT_EQ(httpsAnswer(8503), "c.test\n");
    EXPECT_EQ(httpsAnswer(8443), "panel\n");

    auto state = hostState({"/etc/nginx"});
    before = systemctlCalls().size();
    startup::ensureCustomerCertsLoadable();
    EXPECT_EQ(hostState({"/etc/nginx"}), state);
    EXPECT_THAT(callsSince(before), Not(Contains("reload nginx")));
    shell("systemctl stop nginx");
}

TEST_F(TLSFallbacks, WithoutTheSnakeoilPairNothingIsWrittenAndThePanelStepWarns) {
    // Moved and not deleted, because the suite makes the pair just once. The target lies outside
    // /srv/certs, which SetUp clears.
    shell(std::string("mv ") + host::snakeoilCertPath + " /srv/held.pem");
    TestCert a = makeTestCert("/srv/certs/a", "a.test", {"a.test"});
    put("/etc/nginx/sites-enabled/u1-a.test.conf",
        customerVhost("a.test", 8501, a.certPath, a.keyPath));
    // Both steps get something to repair, so unchanged files show that they held back and not that
    // there was nothing to do.
    shell("rm " + a.certPath + " /etc/tamrel/ssl/panel.crt");
    auto state = hostState({"/etc/nginx"});

    ::testing::internal::CaptureStdout();
    // Both steps run within one capture; the expectation below looks for the warning of the panel
    // step.
    startup::ensurePanelCertLoadable();
    startup::ensureCustomerCertsLoadable();
    std::string log = ::testing::internal::GetCapturedStdout();

    // Without the pair a swap would point the vhosts at files that do not exist either, so the old
    // paths stay.
    EXPECT_EQ(hostState({"/etc/nginx"}), state);
    EXPECT_THAT(log, HasSubstr("ensurePanelCertLoadable: panel cert missing AND no snakeoil "
                               "fallback present"));
    shell(std::string("mv /srv/held.pem ") + host::snakeoilCertPath);
}

TEST_F(TLSFallbacks, ThePanelServesTheLetsEncryptFullChainOnlyWithAnIntermediate) {
    // One certificate: the panel stays on its links.
    TestCert leaf = makeTestCert("/etc/letsencrypt/live/panel.test", "panel.test", {"panel.test"});
    startup::ensurePanelFullchain();
    EXPECT_EQ(fileText(panelFile), panelVhost());

    TestCert other = makeTestCert("/srv/certs/intermediate", "Test Intermediate", {});
    // The file now holds two certificates, which is what sets this run apart from the one above.
    shell("cat " + other.certPath + " >>" + leaf.certPath);
    startup::ensurePanelFullchain();
    std::string expected = panelVhost();
    // Both panel paths are 25 characters long, so the same length serves for the certificate and
    // the key.
    expected.replace(expected.find("/etc/tamrel/ssl/panel.crt"), 25, leaf.certPath);
    expected.replace(expected.find("/etc/tamrel/ssl/panel.key"), 25, leaf.keyPath);
    EXPECT_EQ(fileText(panelFile), expected);
    expectNginxAccepts();
}

TEST_F(TLSFallbacks, ThePanelHeadersAreAddedOnce) {
    startup::ensurePanelSecurityHeaders();
    // The second call finds the headers already there and must not add them again.
    startup::ensurePanelSecurityHeaders();
    const std::string text = fileText(panelFile);
    // The headers have to stand beside Cache-Control in the location block: nginx passes
    // add_header down from the server level only to a location that has none of its own. Their
    // order and the indentation by eight blanks are part of the check.
    EXPECT_THAT(text, HasSubstr("must-revalidate\";\n"
                                "        add_header X-Frame-Options \"SAMEORIGIN\" always;\n"
                                "        add_header Content-Security-Policy \"frame-ancestors "
                                "'self'\" always;\n"
                                "        add_header X-Content-Type-Options \"nosniff\" always;\n"
                                "        return 200"));
    // The first and the last match are at the same place, so the header occurs once. The check
    // above has already shown that it occurs.
    EXPECT_EQ(text.find("X-Frame-Options"), text.rfind("X-Frame-Options"));
    expectNginxAccepts();
    shell("systemctl start nginx");
    // The file text shows what was written; this shows that nginx really sends the header.
    EXPECT_THAT(runShell("curl -skI https://127.0.0.1:8443/").output,
                HasSubstr("X-Frame-Options: SAMEORIGIN"));
    shell("systemctl stop nginx");
}

TEST_F(TLSFallbacks, TheServerHeaderDropInNeedsTheModule) {
    const std::string dropIn = nginx::serverHeaderConf();
    shell("rm -f " + dropIn);
    // The host decides which half runs: without the package the two failing installs are tried,
    // with it the drop-in itself is checked.
    if (!host::isDpkgInstalled(startup::headersMorePackage)) {
        // A failed install writes nothing.
        shell(std::string("echo ") + startup::headersMorePackage + " >/run/sandbox/apt-get.fail");
        startup::ensureNginxServerHeaderHidden();
        EXPECT_FALSE(stdfs::exists(dropIn));
        // The log shows that an install was tried, with up to 120 seconds of waiting for the dpkg
        // lock. Without this a step that did nothing would pass too.
        EXPECT_THAT(fileText("/run/sandbox/apt-get.log"),
                    HasSubstr(std::string("install -y -o DPkg::Lock::Timeout=120 ") +
                              startup::headersMorePackage));
        // An install that reports success without the module: nginx refuses the drop-in, which
        // goes again.
        shell("rm /run/sandbox/apt-get.fail");
        startup::ensureNginxServerHeaderHidden();
        EXPECT_FALSE(stdfs::exists(dropIn));
        // A drop-in left behind would name a directive nginx does not know without the module, and
        // nginx would refuse its whole configuration.
        expectNginxAccepts();
        // Ends the test here, so the lines below run just on a host with the module. A failed
        // expectation from above still counts as a failure.
        GTEST_SKIP() << startup::headersMorePackage << " is not installed on this host";
    }
    startup::ensureNginxServerHeaderHidden();
    EXPECT_EQ(fileText(dropIn), startup::serverHeaderDropInText);
    EXPECT_EQ(modeOf(dropIn), 0644);
    shell("systemctl start nginx");
    // nginx sends a Server header by default, and server_tokens merely shortens it, so taking it
    // away altogether needs the module.
    EXPECT_THAT(runShell("curl -skI https://127.0.0.1:8443/").output, Not(HasSubstr("Server:")));
    shell("systemctl stop nginx");
}

}  // namespace
}  // namespace tamrel::test
