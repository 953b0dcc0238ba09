#include "certdns/server/server_certificate.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace tamrel::certdns {
namespace {

using Strings = std::vector<std::string>;
using test::modeOf;

// A listening socket on port 80 in the kernel's table of TCP sockets, and one on 8080.
constexpr const char* tcpHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";
constexpr const char* listensOn80 = "   0: 00000000:0050 00000000:0000 0A 00000000:00000000 0\n";
constexpr const char* listensOn8080 = "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 0\n";

// The server certificate under a temporary root: the pairs, certbot's lineages and the socket
// tables lie in `dir`, and the services record the pairs they are given instead of applying them.
class ServerCertificate : public ::testing::Test {
  protected:
    ServerCertificate() {
        dir.write("tcp", std::string(tcpHeading) + listensOn8080);
        dir.write("tcp6", tcpHeading);
        where.pairsDir = dir / "server";
        // "/" is a root-only directory that exists, so taking it as the webroot makes nothing.
        where.lineages = {.live = dir / "live/", .renewal = dir / "renewal/", .webroot = "/"};
        where.tcpTables = {dir / "tcp", dir / "tcp6"};
        where.applyPanel = [this](const Config&, const std::string& cert, const std::string& key) {
            applied.push_back("panel " + cert + " " + key);
            return panelResult;
        };
        where.applyMail = [this](const std::string& cert, const std::string& key) {
            applied.push_back("mail " + cert + " " + key);
            return mailResult;
        };
    }

    ServerSSLRequest custom(std::string service) const {
        return {.Service = std::move(service),
                .Hostname = "panel.example.test",
                .Mode = "custom",
                .CertPEM = pair.cert,
                .KeyPEM = pair.key};
    }
    static ServerSSLRequest letsEncrypt(std::string service) {
        return {.Service = std::move(service),
                .Hostname = "mail.example.test",
                .Mode = "letsencrypt",
                .Email = "ops@example.test"};
    }

    test::TempDir dir;
    test::TestPem pair = test::makeTestPem(dir / "made", "panel.example.test");
    Config cfg;
    ServerCertHost where;
    Strings applied;
    Result<void> panelResult{};
    Result<void> mailResult{};
};

TEST_F(ServerCertificate, ACustomPairIsWrittenAndAppliedToTheNamedServices) {
    const test::TestPem chain = test::makeTestPem(dir / "made", "intermediate.example.test");
    struct Case {
        std::string service;
        Strings applied;
    };
    const Case cases[] = {{"both", {"panel", "mail"}}, {"panel", {"panel"}}, {"mail", {"mail"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        applied.clear();
        exec::RecordingRunner recorder;
        ServerSSLRequest request = custom(c.service);
        request.ChainPEM = chain.cert;

        auto installed = installServerCertificate(cfg, request, where);

        ASSERT_TRUE(installed) << installed.error().error;
        const std::string cert = dir / ("server/" + c.service + "/fullchain.pem");
        const std::string key = dir / ("server/" + c.service + "/privkey.pem");
        EXPECT_EQ(installed->certPath, cert);
        EXPECT_EQ(installed->keyPath, key);
        EXPECT_EQ(installed->applied, c.applied);
        Strings expected;
        for (const std::string& service : c.applied)
            expected.push_back(service + " " + cert + " " + key);
        EXPECT_EQ(applied, expected);
        EXPECT_EQ(fs::readFile(cert).value_or(""), pair.cert + "\n" + chain.cert);
        EXPECT_EQ(fs::readFile(key).value_or(""), pair.key);
        EXPECT_EQ(modeOf(cert), 0644u);
        EXPECT_EQ(modeOf(key), 0600u);
        EXPECT_EQ(modeOf(dir / ("server/" + c.service)), 0700u);
        EXPECT_TRUE(recorder.calls().empty());
    }
    // Without a chain the certificate stands alone.
    ASSERT_TRUE(installServerCertificate(cfg, custom("mail"), where));
    EXPECT_EQ(fs::readFile(dir / "server/mail/fullchain.pem").value_or(""), pair.cert);
}

// certbot's own listener cannot bind beside a server on port 80, over IPv4 or IPv6; a socket
// that only talks to a port 80 elsewhere, or listens on another port, leaves port 80 free.
TEST_F(ServerCertificate, LetsEncryptAnswersThroughTheWebrootOnlyWhilePort80IsTaken) {
    const Strings webroot = {"--webroot", "-w", "/"};
    const Strings standalone = {"--standalone"};
    struct Case {
        const char* name;
        std::string tcp;
        std::string tcp6;
        Strings challenge;
    };
    const Case cases[] = {
        {"IPv4 listener", listensOn80, "", webroot},
        {"IPv6 listener", "",
         "   0: 00000000000000000000000000000000:0050 "
         "00000000000000000000000000000000:0000 0A 0\n",
         webroot},
        {"connection to a remote port 80", "   0: 0100007F:A2B4 0100007F:0050 01 0\n", "",
         standalone},
        {"established on port 80", "   0: 0100007F:0050 0100007F:A2B4 01 0\n", "", standalone},
        {"listener on 8080", listensOn8080, "", standalone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("tcp", tcpHeading + c.tcp);
        dir.write("tcp6", tcpHeading + c.tcp6);
        applied.clear();
        exec::RecordingRunner recorder;

        auto installed = installServerCertificate(cfg, letsEncrypt("mail"), where);

        ASSERT_TRUE(installed) << installed.error().error;
        Strings certonly = {"certbot", "certonly"};
        certonly.insert(certonly.end(), c.challenge.begin(), c.challenge.end());
        certonly.insert(certonly.end(),
                        {"-d", "mail.example.test", "--non-interactive", "--agree-tos", "--email",
                         "ops@example.test", "--preferred-challenges", "http", "--preferred-chain",
                         "ISRG Root X1"});
        EXPECT_EQ(recorder.calls(), std::vector<Strings>{certonly});
        const std::string lineage = dir / "live/mail.example.test";
        EXPECT_EQ(installed->certPath, lineage + "/fullchain.pem");
        EXPECT_EQ(installed->keyPath, lineage + "/privkey.pem");
        EXPECT_EQ(applied,
                  Strings{"mail " + lineage + "/fullchain.pem " + lineage + "/privkey.pem"});
    }
}

// A refusal stops where it is: nothing after the failed step runs, a pair refused is not
// written, and the services applied before the failed one keep the pair.
TEST_F(ServerCertificate, EachRefusalStopsAtItsStep) {
    const test::TestPem other = test::makeTestPem(dir / "made", "other.example.test");
    ServerSSLRequest noKey = custom("both");
    noKey.KeyPEM.clear();
    ServerSSLRequest strangersKey = custom("both");
    strangersKey.KeyPEM = other.key;
    ServerSSLRequest noEmail = letsEncrypt("both");
    noEmail.Email.clear();
    struct Case {
        ServerSSLRequest request;
        std::string failing;  // the step made to fail: "certbot", "webroot", "panel", "mail" or ""
        int status;
        std::string error;  // how the error begins
        std::string message;
        Strings asked;
    };
    const Case cases[] = {
        {noKey, "", 400, "cert_pem and key_pem required", "Zertifikat und Key erforderlich", {}},
        {strangersKey,
         "",
         400,
         "key_pem does not match cert_pem",
         "Private Key passt nicht zum Zertifikat",
         {}},
        {noEmail,
         "",
         400,
         "email required for Let's Encrypt",
         "E-Mail für Let's Encrypt erforderlich",
         {}},
        {letsEncrypt("both"),
         "certbot",
         500,
         "certbot: exit status 1: too many requests",
         "Let's Encrypt Zertifikat konnte nicht beantragt werden",
         {}},
        {letsEncrypt("both"),
         "webroot",
         500,
         "acme webroot: create",
         "Let's Encrypt Zertifikat konnte nicht beantragt werden",
         {}},
        {custom("both"),
         "panel",
         500,
         "nginx panel ssl: reload failed",
         "SSL-Zertifikat konnte nicht für das Panel übernommen werden",
         {"panel"}},
        {custom("both"),
         "mail",
         500,
         "postfix server ssl: reload failed",
         "SSL-Zertifikat konnte nicht für Mail übernommen werden",
         {"panel", "mail"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::filesystem::remove_all(dir / "server");
        applied.clear();
        panelResult = c.failing == "panel" ? Result<void>(fail("nginx panel ssl: reload failed"))
                                           : Result<void>{};
        mailResult = c.failing == "mail" ? Result<void>(fail("postfix server ssl: reload failed"))
                                         : Result<void>{};
        ServerCertHost at = where;
        if (c.failing == "webroot") {
            // Port 80 is taken and the webroot lies where others could create files.
            dir.write("tcp", std::string(tcpHeading) + listensOn80);
            at.lineages.webroot = dir / "webroot";
        }
        exec::RecordingRunner recorder;
        if (c.failing == "certbot") {
            recorder.answer({"certbot"},
                            exec::RunResult{.exitCode = 1, .out = "too many requests\n"});
        }

        auto installed = installServerCertificate(cfg, c.request, at);
        dir.write("tcp", std::string(tcpHeading) + listensOn8080);

        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().status, c.status);
        EXPECT_TRUE(installed.error().error.starts_with(c.error)) << installed.error().error;
        EXPECT_EQ(installed.error().message, c.message);
        Strings asked;
        for (const std::string& call : applied) asked.push_back(call.substr(0, call.find(' ')));
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(std::filesystem::exists(dir / "server"), !c.asked.empty());
    }
}

// The services may already use the pair's files: a key that cannot be written must not leave a
// new certificate beside the old key.
TEST_F(ServerCertificate, AKeyThatCannotBeWrittenPutsThePreviousCertificateBack) {
    const std::string cert = dir / "server/mail/fullchain.pem";
    for (bool hadCertificate : {true, false}) {
        SCOPED_TRACE(hadCertificate ? "a certificate before" : "none before");
        std::filesystem::remove_all(dir / "server");
        if (hadCertificate) dir.write("server/mail/fullchain.pem", "old certificate");
        // A directory where the key goes makes only the key's write fail.
        std::filesystem::create_directories(dir / "server/mail/privkey.pem");
        applied.clear();

        auto installed = installServerCertificate(cfg, custom("mail"), where);

        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().status, 500);
        EXPECT_EQ(installed.error().message, "Key konnte nicht geschrieben werden");
        EXPECT_EQ(fs::readFile(cert).value_or("<none>"),
                  hadCertificate ? "old certificate" : "<none>");
        EXPECT_TRUE(applied.empty());
    }
}

}  // namespace
}  // namespace tamrel::certdns
