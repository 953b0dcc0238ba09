// Log forwarding through the API: values that would break rsyslog's quoting are refused before
// anything is written, a configuration rsyslog refuses leaves the drop-in and the CA file as they
// were, switching off removes both, the install branch runs against the sandbox's apt-get, and the
// connection test talks TLS to openssl s_server with certificates of a test CA.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/exec/run.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/host/dpkg_installed.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

// Drives the log-forwarding routes of a running agent over HTTP, then looks at the two files those
// routes manage, at the recorded systemctl calls and at real TLS handshakes. The suite setup makes
// the certificates and starts the agent; body() gives a request that is acceptable as it stands,
// and the tests change the part they are about. The files under /etc/rsyslog.d outlive a test, so
// those that check them first clear or overwrite them. CollectorServer plays the remote end for
// the connection test and runs only as long as its scope.
const std::string confPath = "/etc/rsyslog.d/00-tamrel-forward.conf";
const std::string caPath = "/etc/rsyslog.d/tamrel-forward-ca.pem";
const std::string pki = "/root/log-forwarding-pki";

// A CA and certificates it signs, made with openssl: "<name>.pem" and "<name>.key" in pki.
void makeCA(const std::string& name) {
    // CA:TRUE with keyCertSign is what lets OpenSSL accept this certificate as an issuer, and
    // -nodes leaves the key unencrypted so that no later command stops for a passphrase.
    shell(
        fmt::format("cd {0} && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                    "-nodes -keyout {1}.key -out {1}.pem -days 30 -subj '/CN={1}' "
                    "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign "
                    ">/dev/null 2>&1",
                    pki, name));
}

// Makes a request with a new key of its own, then has the issuer sign it. The name is the file
// stem and cn goes into the subject, so the two may differ. The issuer's .pem and .key must
// already be in pki.
void makeSigned(const std::string& name, const std::string& issuer, const std::string& cn,
                const std::string& extensions) {
    // The extensions are the format string of printf, which turns the two characters \n into a
    // line break: "subjectAltName=DNS:collector.example\\n" plus serverExt becomes a file of two
    // lines for -extfile.
    shell(fmt::format(
        "cd {0} && printf '{4}\\n' > {1}.ext && openssl req -newkey ec -pkeyopt "
        "ec_paramgen_curve:P-256 -nodes -keyout {1}.key -out {1}.csr -subj '/CN={3}' >/dev/null "
        "2>&1 && openssl x509 -req -in {1}.csr -CA {2}.pem -CAkey {2}.key -CAcreateserial -days "
        "30 -extfile {1}.ext -out {1}.pem >/dev/null 2>&1",
        pki, name, issuer, cn, extensions));
}

const std::string serverExt = "extendedKeyUsage=serverAuth";

class LogForwarding : public AgentSuite {
  protected:
    // An issuer must exist before what it signs: ca before leaf and inter, otherca before foreign,
    // inter before chained.
    static void SetUpTestSuite() {
        std::filesystem::create_directories(pki);
        std::filesystem::create_directories("/etc/rsyslog.d");
        makeCA("ca");
        makeCA("otherca");
        // The peer name only as a DNS name; the common name differs.
        makeSigned("leaf", "ca", "cn-only.example",
                   "subjectAltName=DNS:collector.example\\n" + serverExt);
        // Carries the right name but comes from a CA the requests do not contain, so a refusal can
        // only be about the issuer.
        makeSigned("foreign", "otherca", "collector.example",
                   "subjectAltName=DNS:collector.example\\n" + serverExt);
        // Without CA:TRUE and keyCertSign the certificate named chained would not verify through
        // this one.
        makeSigned("inter", "ca", "intermediate",
                   "basicConstraints=critical,CA:TRUE\\nkeyUsage=keyCertSign");
        makeSigned("chained", "inter", "chained.example",
                   "subjectAltName=DNS:chained.example\\n" + serverExt);
        startAgent();
    }

    static std::string caText() { return fileText(pki + "/ca.pem"); }

    // An empty peer leaves the host itself as the name the collector must carry.
    static Json body(const std::string& host, int port, const std::string& peer = "") {
        return {{"enabled", true},     {"host", host},           {"port", port},
                {"ca_cert", caText()}, {"permitted_peer", peer}, {"src_auth", true}};
    }

    // Removing a path that does not exist is no error, so this also works before anything was
    // written.
    static void clearFiles() {
        std::filesystem::remove(confPath);
        std::filesystem::remove(caPath);
    }
};

TEST_F(LogForwarding, RefusesValuesThatWouldBreakTheConfigurationAndWritesNothing) {
    clearFiles();
    struct Case {
        // Merged over a valid request: {"port": 0} replaces 6514 and leaves the rest alone, so the
        // error can only come from that field.
        Json change;
        std::string error;
    };
    // The ports lie just outside 1 to 65535 on either side. The second CA case has correct PEM
    // markers with no certificate between them, so a check of the markers alone would let it
    // through.
    for (const Case& c :
         {Case{{{"host", "logs.example\n*.* /tmp/x"}}, "invalid_host"},
          Case{{{"host", "logs\"example"}}, "invalid_host"}, Case{{{"host", ""}}, "invalid_host"},
          Case{{{"host", "*.example"}}, "invalid_host"}, Case{{{"port", 0}}, "invalid_port"},
          Case{{{"port", 65536}}, "invalid_port"},
          Case{{{"ca_cert", "no certificate"}}, "invalid_ca"},
          Case{{{"ca_cert",
                 "-----BEGIN CERTIFICATE-----\nAAAA\n"
                 "-----END CERTIFICATE-----\n"}},
               "invalid_ca"},
          Case{{{"permitted_peer", "peer\"x"}}, "invalid_peer"},
          Case{{{"permitted_peer", "peer\nx"}}, "invalid_peer"}}) {
        Json request = body("logs.example", 6514);
        request.update(c.change);
        HttpResponse r = client->post("/api/v1/system/log-forwarding", request);
        EXPECT_EQ(r.status, 400) << c.change.dump();
        EXPECT_EQ(r.json()["error"], c.error) << c.change.dump();
        EXPECT_EQ(r.json()["data"], nullptr);
        EXPECT_FALSE(std::filesystem::exists(confPath)) << c.change.dump();
        EXPECT_FALSE(std::filesystem::exists(caPath)) << c.change.dump();
    }
}

// Two rounds meet the same refusal: first with earlier files, whose text must survive, then with
// none, where none may stay behind.
TEST_F(LogForwarding, ARefusedConfigurationLeavesBothFilesAsTheyWere) {
    // A broken file next to ours makes rsyslog refuse the whole configuration.
    ASSERT_TRUE(
        fs::writeFileAtomic("/etc/rsyslog.d/zz-broken.conf", "this is { not rsyslog\n", 0644));
    ASSERT_TRUE(fs::writeFileAtomic(confPath, "# the previous drop-in\n", 0644));
    ASSERT_TRUE(fs::writeFileAtomic(caPath, "the previous CA\n", 0640));
    // Marks the end of the calls recorded so far; callsSince() returns what came after it.
    size_t before = systemctlCalls().size();
    HttpResponse r = client->post("/api/v1/system/log-forwarding", body("logs.example", 6514));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], "rsyslog_validate_failed");
    EXPECT_EQ(fileText(confPath), "# the previous drop-in\n");
    EXPECT_EQ(fileText(caPath), "the previous CA\n");

    clearFiles();
    r = client->post("/api/v1/system/log-forwarding", body("logs.example", 6514));
    EXPECT_EQ(r.json()["error"], "rsyslog_validate_failed");
    EXPECT_FALSE(std::filesystem::exists(confPath));
    EXPECT_FALSE(std::filesystem::exists(caPath));
    // Covers both requests, as the mark was taken ahead of the first. After a refused check the
    // running rsyslog must be left alone.
    for (const std::string& call : callsSince(before)) {
        EXPECT_NE(call, "restart rsyslog");
    }
    // Left in place, it would make rsyslog refuse the drop-ins of later tests too.
    std::filesystem::remove("/etc/rsyslog.d/zz-broken.conf");
}

TEST_F(LogForwarding, SwitchingOffRemovesBothFilesAndRestartsOnlyWhenOneExisted) {
    clearFiles();
    size_t before = systemctlCalls().size();
    // A host with a line break is refused when switching on; the 200 here shows that switching off
    // does not depend on the other fields.
    HttpResponse r =
        client->post("/api/v1/system/log-forwarding", {{"enabled", false}, {"host", "bad\nhost"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["enabled"], false);
    EXPECT_EQ(r.json()["message"], "Log-Weiterleitung deaktiviert");
    for (const std::string& call : callsSince(before)) EXPECT_NE(call, "restart rsyslog");

    // Only the CA file is there, without a drop-in: one of the two is enough to call for a
    // restart.
    ASSERT_TRUE(fs::writeFileAtomic(caPath, "ca\n", 0640));
    before = systemctlCalls().size();
    r = client->post("/api/v1/system/log-forwarding", {{"enabled", false}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(std::filesystem::exists(caPath));
    std::vector<std::string> calls = callsSince(before);
    EXPECT_NE(std::ranges::find(calls, "restart rsyslog"), calls.end());
}

TEST_F(LogForwarding, AFailedInstallationIsReported) {
    // The install branch needs at least one of the two packages to be missing.
    if (host::isDpkgInstalled("rsyslog") && host::isDpkgInstalled("rsyslog-gnutls")) {
        GTEST_SKIP() << "rsyslog is installed: nothing to install";
    }
    clearFiles();
    // Makes the sandbox's apt-get fail for this package. It is removed right after the request so
    // that later tests do not inherit the failure.
    ASSERT_TRUE(fs::writeFileAtomic("/run/sandbox/apt-get.fail", "rsyslog-gnutls\n", 0644));
    HttpResponse r = client->post("/api/v1/system/log-forwarding", body("logs.example", 6514));
    std::filesystem::remove("/run/sandbox/apt-get.fail");
    // The request was valid and the host failed, hence 500 and not 400.
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["error"], "rsyslog_install_failed");
    EXPECT_TRUE(r.json()["message"].get<std::string>().starts_with("apt-get install ")) << r.body;
    EXPECT_FALSE(std::filesystem::exists(caPath));
}

TEST_F(LogForwarding, AcceptedDropInsPassRsyslogsCheck) {
    if (!exec::lookPath("rsyslogd")) GTEST_SKIP() << "rsyslogd is not installed";
    clearFiles();
    // body() already sets src_auth and update() only adds to it, so the second case checks auth,
    // nginx and fail2ban together. The files are not cleared in between, so later cases replace an
    // active configuration.
    for (const Json& flags :
         {Json{{"src_auth", true}}, Json{{"src_nginx", true}, {"src_fail2ban", true}},
          Json{{"src_journal", true}, {"src_mail", true}, {"src_panel_audit", true}}}) {
        Json request = body("logs.example", 6514);
        request.update(flags);
        HttpResponse r = client->post("/api/v1/system/log-forwarding", request);
        EXPECT_EQ(r.status, 200) << flags.dump() << ": " << r.body;
        EXPECT_EQ(r.json()["message"], "Log-Weiterleitung aktiv");
        // The host is the name the collector must carry.
        EXPECT_NE(fileText(confPath).find("StreamDriverPermittedPeers=\"logs.example\""),
                  std::string::npos);
        EXPECT_EQ(fileText(caPath), caText());
    }
}

class CollectorServer {
  public:
    // cert and chain are file stems in pki. An IPv6 address needs its brackets, since -accept
    // takes address and port as one string.
    CollectorServer(const std::string& address, const std::string& cert,
                    const std::string& chain = "") {
        port_ = freePort();
        // The redirections detach the server from the output runShell reads, so the call can
        // return while it runs. setsid gives it a session of its own, and echo $! prints the pid
        // the destructor needs.
        CommandResult started = runShell(fmt::format(
            "cd {} && (setsid openssl s_server -quiet -accept '{}:{}' -cert {}.pem -key {}.key {} "
            "</dev/null >/dev/null 2>&1 & echo $!)",
            pki, address, port_, cert, cert, chain.empty() ? "" : "-cert_chain " + chain + ".pem"));
        pid_ = std::stoi(started.output);
        // Wait until it listens.
        shell(fmt::format("until ss -ltnH 'sport = :{}' | grep -q LISTEN; do sleep 0.05; done",
                          port_));
    }
    ~CollectorServer() { runShell(fmt::format("kill {}", pid_)); }
    int port() const { return port_; }

  private:
    int port_ = 0;
    int pid_ = 0;
};

TEST_F(LogForwarding, ConnectionTestChecksTheCollectorsCertificate) {
    // A failed check is still a successful answer: the status is 200 and the message OK, and the
    // outcome stands in data.
    auto test = [](const Json& request) {
        HttpResponse r = client->post("/api/v1/system/log-forwarding/test", request);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["message"], "OK");
        return r.json()["data"];
    };
    {
        CollectorServer v4("127.0.0.1", "leaf");
        // The peer only as a DNS name.
        EXPECT_EQ(test(body("127.0.0.1", v4.port(), "collector.example")),
                  Json({{"ok", true}, {"server_cn", "cn-only.example"}}));
        // Differs from the certificate's DNS name in one capital letter: the comparison is exact.
        Json wrongCase = test(body("127.0.0.1", v4.port(), "Collector.example"));
        EXPECT_EQ(wrongCase["ok"], false);
        EXPECT_EQ(wrongCase["error"], "Peer-Name stimmt nicht (erwartet „Collector.example“)");
        EXPECT_EQ(wrongCase["server_cn"], "cn-only.example");
        // Without a peer, a host name must be carried by the certificate.
        Json byHost = test(body("localhost", v4.port()));
        EXPECT_EQ(byHost["error"], "Peer-Name stimmt nicht (erwartet „localhost“)");
    }
    {
        // The brackets are for openssl only; the request gives the bare address.
        CollectorServer v6("[::1]", "leaf");
        EXPECT_EQ(test(body("::1", v6.port(), "collector.example"))["ok"], true);
    }
    {
        CollectorServer foreign("127.0.0.1", "foreign");
        Json data = test(body("127.0.0.1", foreign.port(), "collector.example"));
        EXPECT_EQ(data["ok"], false);
        EXPECT_TRUE(data["error"].get<std::string>().starts_with(
            "Collector-Zertifikat wird von der CA nicht bestätigt: "))
            << data.dump();
        EXPECT_EQ(data["server_cn"], "collector.example");
    }
    {
        // The request holds only ca, so the path from chained over inter to ca can be built only
        // because the server sends inter along.
        CollectorServer chained("127.0.0.1", "chained", "inter");
        EXPECT_EQ(test(body("127.0.0.1", chained.port(), "chained.example")),
                  Json({{"ok", true}, {"server_cn", "chained.example"}}));
    }
    // Nobody listens on this port, so no certificate is ever received and server_cn stays empty.
    const int closed = freePort();
    Json refused = test(body("127.0.0.1", closed));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with(
        "Verbindung/TLS-Handshake fehlgeschlagen: "));
    EXPECT_EQ(refused["server_cn"], "");
    // The port is still closed, so getting the CA error instead of the connection error shows that
    // the CA is checked before connecting.
    Json badCA = body("127.0.0.1", closed);
    badCA["ca_cert"] = "junk";
    EXPECT_EQ(test(badCA),
              Json({{"ok", false}, {"error", "CA-Zertifikat (PEM) ungültig"}, {"server_cn", ""}}));
    // Bad values that the saving route answers with 400 come back here as text in data.
    EXPECT_EQ(test(body("a b", 1))["error"], "Ungültiger Collector-Host");
    EXPECT_EQ(test(body("logs.example", 0))["error"], "Ungültiger Port");
}

}  // namespace
}  // namespace tamrel::test
